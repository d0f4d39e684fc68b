/*
 * Reads the text of config.yaml in two separate passes of different strictness. decodeConfig
 * writes over whatever the given Config holds, key by key, and hands back the first failure while
 * keeping all that decoded. checkAccessSettings parses the same text again and stops at the first
 * mistake in an access key, including a nested or misspelt one that decodeConfig would pass over
 * in silence. Neither calls the other, so a caller that needs both has to run both on the same
 * text.
 */
#include "app/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

namespace kestrova {

// Takes the errno value as a parameter, so that a caller can save it before a cleanup call changes
// it.
std::string systemErrorText(int err) {
  std::string text = std::strerror(err);
  // tolower is undefined for a negative char, hence the step through unsigned char.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

std::string where(const YAML::Node& node) { return "line " + std::to_string(node.Mark().line + 1); }

// A quoted scalar carries the non-specific tag "!" and is text, never a
// number; a plain scalar ("?") is resolved by its form.
bool isQuoted(const YAML::Node& node) { return node.Tag() == "!"; }

// A null value ("title:" with nothing after it) leaves the field as it was, and so it does in the
// three decoders below. A scalar is taken as written, so title: 123 gives the text "123".
Status decodeText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar())
    return Error{"yaml: " + where(node) + ": cannot decode a collection into a text"};
  out = node.Scalar();
  return {};
}

Status decodeInt(const YAML::Node& node, std::int64_t& out) {
  if (node.IsNull()) return {};
  // Decoded into a local, so that a failure leaves `out` alone: port: 6000 is taken, while port:
  // "6000" is refused for its quotes and port: 6000x for its form, and the earlier port stays.
  std::int64_t value = 0;
  if (!node.IsScalar() || isQuoted(node) || !YAML::convert<std::int64_t>::decode(node, value)) {
    const std::string shown = node.IsScalar() ? "`" + node.Scalar() + "`" : "a collection";
    return Error{"yaml: " + where(node) + ": cannot decode " + shown +
                 " into a signed 64-bit integer"};
  }
  out = value;
  return {};
}

Status decodeBool(const YAML::Node& node, bool& out) {
  if (node.IsNull()) return {};
  bool value = false;
  if (!node.IsScalar() || isQuoted(node) || !YAML::convert<bool>::decode(node, value)) {
    const std::string shown = node.IsScalar() ? "`" + node.Scalar() + "`" : "a collection";
    return Error{"yaml: " + where(node) + ": cannot decode " + shown + " into a boolean"};
  }
  out = value;
  return {};
}

// A sequence of scalars; a lone scalar is a list of one. Entries that are
// not scalars are kept as their YAML text, so the server can name them.
Status decodeTextList(const YAML::Node& node, std::vector<std::string>& out) {
  if (node.IsNull()) return {};
  if (node.IsMap()) return Error{"yaml: " + where(node) + ": cannot decode a mapping into a list"};
  std::vector<std::string> items;
  if (node.IsScalar()) {
    items.push_back(node.Scalar());
  } else {
    for (const auto& item : node)
      items.push_back(item.IsScalar() ? item.Scalar() : YAML::Dump(item));
  }
  // Replaces the list instead of adding to it: allowed_clients: [] empties whatever was there.
  out = std::move(items);
  return {};
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{"open " + path + ": " + systemErrorText(errno)};
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal came before any byte was read; nothing is lost, so the read is repeated.
      if (errno == EINTR) continue;
      // close may set errno itself, so the cause of the failed read is saved first.
      const int err = errno;
      ::close(fd);
      return Error{"read " + path + ": " + systemErrorText(err)};
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

Status decodeConfig(const std::string& yaml, Config& config) {
  YAML::Node root;
  try {
    root = YAML::Load(yaml);
  } catch (const YAML::Exception& e) {
    return Error{"yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg};
  }
  if (!root || root.IsNull()) return {};  // empty document
  if (!root.IsMap()) return Error{"yaml: " + where(root) + ": the top level is not a mapping"};

  // Pointers to members tie a key to its field, so a new text, integer or boolean setting needs
  // one row in the table of its type.
  struct TextKey {
    const char* key;
    std::string Config::*field;
  };
  struct IntKey {
    const char* key;
    std::int64_t Config::*field;
  };
  struct BoolKey {
    const char* key;
    bool Config::*field;
  };
  static const TextKey kTextKeys[] = {
      {"host", &Config::Host},
      {"admin_url", &Config::AdminURL},
      {"interface", &Config::Interface},
      {"title", &Config::Title},
      {"turn_url", &Config::TurnURL},
      {"turn_username", &Config::TurnUsername},
      {"turn_password", &Config::TurnPassword},
      {"api_token", &Config::ApiToken},
      {"viewer_token", &Config::ViewerToken},
      {"tls_cert", &Config::TlsCert},
      {"tls_key", &Config::TlsKey},
  };
  static const IntKey kIntKeys[] = {
      {"port", &Config::Port},
      {"window_height", &Config::WindowHeight},
      {"window_width", &Config::WindowWidth},
      {"max_viewers", &Config::MaxViewers},
      {"operator_port", &Config::OperatorPort},
  };
  static const BoolKey kBoolKeys[] = {
      {"keep_config", &Config::KeepConfig},
  };

  // Every key is decoded on its own, so that a bad value leaves the others.
  Status firstFailure;
  // Entries come in file order, so when a key is written twice, the later value that decodes
  // replaces the earlier one.
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    // Starts as a success and stays one when no table has the key, which is how unknown keys are
    // ignored.
    Status decoded;
    for (const auto& text : kTextKeys)
      if (key == text.key) decoded = decodeText(entry.second, config.*(text.field));
    for (const auto& number : kIntKeys)
      if (key == number.key) decoded = decodeInt(entry.second, config.*(number.field));
    for (const auto& flag : kBoolKeys)
      if (key == flag.key) decoded = decodeBool(entry.second, config.*(flag.field));
    if (key == "allowed_clients") decoded = decodeTextList(entry.second, config.AllowedClients);
    // A Status is true on success, so a failure is stored only while firstFailure is still a
    // success; later failures do not replace it.
    if (!decoded && firstFailure) firstFailure = decoded;
  }
  return firstFailure;
}

namespace {

// A new access setting needs its name here and in the pattern of accessKeysWritten, and
// checkAccessValue must send it to the right check: a name it does not single out is checked as a
// token.
constexpr std::string_view kAccessKeys[] = {"api_token", "viewer_token", "allowed_clients",
                                            "tls_cert", "tls_key"};

bool isAccessKey(std::string_view key) {
  return std::find(std::begin(kAccessKeys), std::end(kAccessKeys), key) != std::end(kAccessKeys);
}

// A key as it may have been meant: "API-Token" was meant as "api_token".
std::string meantKey(std::string key) {
  for (char& c : key) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '-') c = '_';
  }
  return key;
}

const char* kindOf(const YAML::Node& node) {
  if (node.IsSequence()) return "a list";
  if (node.IsMap()) return "a mapping";
  if (node.IsNull()) return "nothing";
  return "a text";
}

Error accessError(std::string_view key, const YAML::Node& node, std::string_view why) {
  return Error{fmt::format("{} ({}): {}", key, where(node), why)};
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Status checkToken(std::string_view key, const YAML::Node& value) {
  if (!value.IsScalar()) {
    return accessError(key, value, fmt::format("{} where a text is expected", kindOf(value)));
  }
  const std::string& token = value.Scalar();
  if (token.empty()) return accessError(key, value, "empty; remove the key to leave it unset");
  // front and back need a non-empty text, so the test for empty has to come first. A block scalar
  // (api_token: |) normally keeps its final line break and is caught here.
  if (isBlank(token.front()) || isBlank(token.back())) {
    return accessError(key, value,
                       "leading or trailing blanks, which no client's token carries, so it "
                       "could never match");
  }
  // Where char is signed, bytes from 0x80 up are negative and meet the first comparison; where it
  // is unsigned, they meet the second. A space inside the token (0x20) passes.
  if (std::any_of(token.begin(), token.end(), [](char c) { return c < 0x20 || c > 0x7e; })) {
    return accessError(key, value,
                       "characters other than printable ASCII, which clients cannot send in a "
                       "header");
  }
  if (token.size() < kMinTokenLength) {
    return accessError(
        key, value,
        fmt::format("{} characters; a token needs at least {}", token.size(), kMinTokenLength));
  }
  return {};
}

// Looks at the form of the value alone; the file it names is not opened here.
Status checkPath(std::string_view key, const YAML::Node& value) {
  if (!value.IsScalar()) {
    return accessError(key, value, fmt::format("{} where a file name is expected", kindOf(value)));
  }
  if (value.Scalar().empty())
    return accessError(key, value, "empty; remove the key to leave it unset");
  return {};
}

Status checkClients(std::string_view key, const YAML::Node& value) {
  // A key without a value is not read as an empty list: an empty list admits every address, so it
  // has to be written out as [].
  if (value.IsNull() || value.IsMap()) {
    return accessError(key, value,
                       fmt::format("{} where a list of addresses is expected (write [] to allow "
                                   "every address)",
                                   kindOf(value)));
  }
  // A lone scalar passes, since decodeTextList makes a list of one from it. Entries are checked
  // for being scalars, not for being well-formed addresses.
  if (value.IsSequence()) {
    for (const auto& entry : value) {
      if (!entry.IsScalar()) {
        return accessError(
            key, entry, fmt::format("an entry is {} where an address is expected", kindOf(entry)));
      }
    }
  }
  return {};
}

Status checkAccessValue(std::string_view key, const YAML::Node& value) {
  // Comes before the null test because checkClients words that case itself, with the hint about
  // []. The other four keys share the message below.
  if (key == "allowed_clients") return checkClients(key, value);
  if (value.IsNull()) return accessError(key, value, "no value; remove the key to leave it unset");
  if (key == "tls_cert" || key == "tls_key") return checkPath(key, value);
  return checkToken(key, value);
}

// An access key anywhere but at the top level, or spelt otherwise, would be
// ignored, leaving the gate open.
Status checkNested(const YAML::Node& node, bool topLevel) {
  if (node.IsSequence()) {
    for (const auto& item : node)
      if (auto checked = checkNested(item, false); !checked) return checked;
  }
  if (!node.IsMap()) return {};
  for (const auto& entry : node) {
    if (entry.first.IsScalar()) {
      const std::string& key = entry.first.Scalar();
      const std::string meant = meantKey(key);
      // At the top level "API-Token" is refused because it differs from "api_token"; under another
      // key even "api_token" is refused. Only the exact spelling at the top level gets through.
      if (isAccessKey(meant) && (!topLevel || key != meant)) {
        return accessError(meant, entry.first,
                           topLevel ? fmt::format("written as \"{}\"; keys are lower case with "
                                                  "underscores",
                                                  key)
                                    : "inside another key; access keys belong at the top level");
      }
    }
    // Whatever lies below a mapping's value is nested, so topLevel is true for the root alone.
    if (auto checked = checkNested(entry.second, false); !checked) return checked;
  }
  return {};
}

// The access keys that a text sets, found without parsing it: a key at the
// start of a line or after "{" or ",", outside comments.
std::vector<std::string> accessKeysWritten(const std::string& yaml) {
  static const std::regex kKey(
      R"((?:^|[\s{,\[?-])["']?(api[_-]token|viewer[_-]token|allowed[_-]clients|tls[_-]cert|tls[_-]key)["']?[ \t]*:)",
      std::regex::icase);
  std::vector<std::string> keys;
  std::size_t start = 0;
  // The last line has no line break after it: end becomes the size, start then size + 1, and the
  // loop ends. An empty text takes one pass.
  while (start <= yaml.size()) {
    std::size_t end = yaml.find('\n', start);
    if (end == std::string::npos) end = yaml.size();
    std::string line = yaml.substr(start, end - start);
    for (std::size_t hash = line.find('#'); hash != std::string::npos;
         hash = line.find('#', hash + 1)) {
      // "#" opens a comment only at the start of a line or after a blank: "title: a#b" stays
      // whole, while "port: 1 # api_token: x" is cut before the "#" and yields no key.
      if (hash == 0 || isBlank(line[hash - 1])) {
        line.resize(hash);
        break;
      }
    }
    // One line may set several keys: "{api_token: a, tls-key: b}" yields api_token and tls_key,
    // each listed once however often it is written.
    for (std::sregex_iterator it(line.begin(), line.end(), kKey), done; it != done; ++it) {
      std::string key = meantKey((*it)[1].str());
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace

Status checkAccessSettings(const std::string& yaml) {
  YAML::Node root;
  std::string unreadable;
  try {
    root = YAML::Load(yaml);
    if (root && !root.IsNull() && !root.IsMap()) {
      unreadable = "yaml: " + where(root) + ": the top level is not a mapping";
    }
  } catch (const YAML::Exception& e) {
    unreadable = "yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
  }
  // Without a usable tree the raw text decides. A broken file that sets no access key passes here,
  // and decodeConfig still reports the same fault.
  if (!unreadable.empty()) {
    const auto keys = accessKeysWritten(yaml);
    if (keys.empty()) return {};
    return Error{fmt::format("the file does not parse ({}) and it sets {}", unreadable,
                             fmt::join(keys, ", "))};
  }
  if (!root || root.IsNull()) return {};
  // Runs before the loop, which compares exact names and would skip a misspelt key.
  if (auto checked = checkNested(root, true); !checked) return checked;
  std::vector<std::string> seen;
  for (const auto& entry : root) {
    if (!entry.first.IsScalar() || !isAccessKey(entry.first.Scalar())) continue;
    const std::string& key = entry.first.Scalar();
    // decodeConfig would let the later of the two win, so the setting in force would hang on their
    // order in the file.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return accessError(key, entry.first, "written twice");
    }
    seen.push_back(key);
    if (auto checked = checkAccessValue(key, entry.second); !checked) return checked;
  }
  return {};
}

// Sets the window's fields alone; the rest keep Config's initial values, so Port is 0 here and
// MaxViewers 8.
Config windowDefaults() {
  Config config;
  config.WindowHeight = 768;
  config.WindowWidth = 1368;
  config.Title = "KESTROVA MANLESS";
  return config;
}

// The service's counterpart: the window's height and width stay 0 and the title stays empty.
Config serviceDefaults() {
  Config config;
  config.Host = "0.0.0.0";
  config.Port = 6000;
  config.AdminURL = "http://localhost:3333";
  config.Interface = "eth0";
  return config;
}

}  // namespace kestrova
