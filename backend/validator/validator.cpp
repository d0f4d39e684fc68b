/*
 * Checks text fields against their rule strings and words the failures. checkFields runs
 * checkField over the fields in the order given, and formatValidationError builds a sentence
 * around the snake_case name of each failing one. A field stops at its first failing rule, so it
 * adds at most one message. No state is kept between calls.
 */
#include "validator/validator.h"

#include <glib.h>

#include "base/utf8.h"

namespace kestrova {
namespace {

// Checks one field's comma-separated rules; the first rule that fails is the
// field's failure.
std::optional<FieldError> checkField(const CheckedField& field) {
  // Rules run from left to right, so "omitempty" spares an absent text only the rules behind it:
  // "omitempty,oneof=light dark" passes an absent text but fails a present empty one.
  std::string_view rules = field.rules;
  while (!rules.empty()) {
    std::size_t comma = rules.find(',');
    std::string_view rule = rules.substr(0, comma);
    // The last rule needs its own branch: npos + 1 wraps to 0, which would yield the same rules
    // again without end.
    rules = comma == std::string_view::npos ? std::string_view{} : rules.substr(comma + 1);

    std::size_t equals = rule.find('=');
    std::string_view tag = rule.substr(0, equals);
    std::string_view param =
        equals == std::string_view::npos ? std::string_view{} : rule.substr(equals + 1);
    bool holds = true;
    if (tag == "omitempty") {
      // Only an absent text skips the rest; a present one, even empty, goes on.
      if (field.value == nullptr) return std::nullopt;
      continue;
    }
    if (tag == "required") {
      holds = field.value != nullptr && !field.value->empty();
    } else if (tag == "oneof") {
      holds = false;
      std::string_view words = param;
      while (!holds && !words.empty()) {
        std::size_t blank = words.find(' ');
        holds = field.value != nullptr && *field.value == words.substr(0, blank);
        words = blank == std::string_view::npos ? std::string_view{} : words.substr(blank + 1);
      }
    } else {
      holds = false;  // a rule this checker does not know never holds
    }
    if (!holds) return FieldError{std::string(field.name), std::string(tag), std::string(param)};
  }
  return std::nullopt;
}

}  // namespace

Status checkFields(const std::vector<CheckedField>& fields) {
  std::string joined;
  for (const CheckedField& field : fields) {
    auto failure = checkField(field);
    if (!failure) continue;
    if (!joined.empty()) joined += "; ";
    joined += formatValidationError(*failure);
  }
  // Every message has fixed words even when the name is empty, so an empty text here means that no
  // field failed.
  if (joined.empty()) return {};
  return Error{std::move(joined)};
}

std::string formatValidationError(const FieldError& failure) {
  std::string name = toSnakeCase(failure.field);
  const std::string& tag = failure.tag;
  if (tag == "required") return name + " is required";
  if (tag == "oneof") return name + " must be one of: " + failure.param;
  if (tag == "max") return name + " must be at most " + failure.param + " characters";
  if (tag == "min") return name + " must be at least " + failure.param + " characters";
  if (tag == "url") return name + " must be a valid URL";
  if (tag == "email") return name + " must be a valid email";
  return name + " is invalid";
}

std::string toSnakeCase(std::string_view name) {
  std::string spaced;
  spaced.reserve(name.size() + 8);
  for (std::size_t pos = 0; pos < name.size();) {
    utf8::Decoded d = utf8::decodeAt(name, pos);
    // The capitals must still be there to place the underscores, so lower-casing comes last: "ID"
    // becomes "I_D", then "i_d".
    if (d.rune >= 'A' && d.rune <= 'Z' && pos > 0) spaced += '_';
    utf8::append(spaced, d.rune);
    pos += d.length;
  }
  g_autofree char* lower = g_utf8_strdown(spaced.data(), static_cast<gssize>(spaced.size()));
  return lower;
}

}  // namespace kestrova
