#include "app/config.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>

namespace kestrova {

std::string systemErrorText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

std::string where(const YAML::Node& node) { return "line " + std::to_string(node.Mark().line + 1); }

// A quoted scalar carries the non-specific tag "!" and is text, never a
// number; a plain scalar ("?") is resolved by its form.
bool isQuoted(const YAML::Node& node) { return node.Tag() == "!"; }

Status decodeText(const YAML::Node& node, std::string& out) {
  if (node.IsNull()) return {};
  if (!node.IsScalar())
    return Error{"yaml: " + where(node) + ": cannot decode a collection into a text"};
  out = node.Scalar();
  return {};
}

Status decodeInt(const YAML::Node& node, std::int64_t& out) {
  if (node.IsNull()) return {};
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
      if (errno == EINTR) continue;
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
  };
  static const BoolKey kBoolKeys[] = {
      {"keep_config", &Config::KeepConfig},
  };

  // Every key is decoded on its own, so that a bad value leaves the others.
  Status firstFailure;
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    Status decoded;
    for (const auto& text : kTextKeys)
      if (key == text.key) decoded = decodeText(entry.second, config.*(text.field));
    for (const auto& number : kIntKeys)
      if (key == number.key) decoded = decodeInt(entry.second, config.*(number.field));
    for (const auto& flag : kBoolKeys)
      if (key == flag.key) decoded = decodeBool(entry.second, config.*(flag.field));
    if (key == "allowed_clients") decoded = decodeTextList(entry.second, config.AllowedClients);
    if (!decoded && firstFailure) firstFailure = decoded;
  }
  return firstFailure;
}

Config windowDefaults() {
  Config config;
  config.WindowHeight = 768;
  config.WindowWidth = 1368;
  config.Title = "KESTROVA MANLESS";
  return config;
}

Config serviceDefaults() {
  Config config;
  config.Host = "0.0.0.0";
  config.Port = 6000;
  config.AdminURL = "http://localhost:3333";
  config.Interface = "eth0";
  return config;
}

}  // namespace kestrova
