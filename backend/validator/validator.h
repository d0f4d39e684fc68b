#pragma once
// Field rules of the decoded records and the English messages of their
// failures. Rules are written per field in the facility's notation
// ("required", "omitempty,oneof=light dark") in the records' field tables;
// every function here is safe to call from many request threads at once.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/fields.h"

namespace kestrova {

// One failing field: the record's field name (not its JSON key), the rule
// that failed (without parameter) and the rule's parameter.
struct FieldError {
  std::string field;
  std::string tag;
  std::string param;
};

std::string formatValidationError(const FieldError& failure);

// "LicensePlate" -> "license_plate": "_" before every ASCII capital but the
// first character, then full Unicode lower-casing; ill-formed UTF-8 becomes
// U+FFFD.
std::string toSnakeCase(std::string_view name);

// A text field as the checker sees it: absent only for an optional text that
// was not sent (or was null).
struct CheckedField {
  std::string_view name;
  std::string_view rules;
  const std::string* value;  // nullptr when absent
};

// Success when every rule holds; otherwise the messages of every failing
// field, in table order, joined by "; ".
Status checkFields(const std::vector<CheckedField>& fields);

// Checks a decoded record against the rules of its field table.
template <typename Record>
Status ValidateStruct(const Record& record) {
  std::vector<CheckedField> checked;
  forEachField<Record>([&](const auto& field) {
    const auto& value = record.*field.member;
    using Member = std::remove_cvref_t<decltype(value)>;
    if (field.rules.empty()) return;
    if constexpr (std::is_same_v<Member, std::string>) {
      checked.push_back({field.name, field.rules, &value});
    } else if constexpr (std::is_same_v<Member, OptionalText>) {
      checked.push_back({field.name, field.rules, value ? &*value : nullptr});
    }
  });
  return checkFields(checked);
}

}  // namespace kestrova
