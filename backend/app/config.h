#pragma once
// config.yaml: the service and window settings.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrova {

struct Config {
  std::string Host;               // "host"
  std::int64_t Port = 0;          // "port"
  std::string AdminURL;           // "admin_url"
  std::string Interface;          // "interface"
  std::int64_t WindowHeight = 0;  // "window_height"
  std::int64_t WindowWidth = 0;   // "window_width"
  std::string Title;              // "title"
  // Screen streaming relay (TURN); empty means no ICE server.
  std::string TurnURL;       // "turn_url"
  std::string TurnUsername;  // "turn_username"
  std::string TurnPassword;  // "turn_password"
  // Screen streaming viewers at once; a further offer is refused with 503.
  std::int64_t MaxViewers = 8;  // "max_viewers"
  // Keeps every accepted display configuration in the state folder and shows
  // it again from the start after a restart.
  bool KeepConfig = false;  // "keep_config"
  // Who may use the API; all empty means open to everyone, as controllers
  // expect by default. Never logged.
  std::string ApiToken;                     // "api_token": everything
  std::string ViewerToken;                  // "viewer_token": watching only
  std::vector<std::string> AllowedClients;  // "allowed_clients": IPv4 addresses, CIDR ranges
  std::string TlsCert;                      // "tls_cert": PEM file; with tls_key, HTTPS only
  std::string TlsKey;                       // "tls_key"
  // A second listener for operators' browsers (the pages, and every route
  // under the same access rules), on a port that browsers do not refuse as
  // they refuse 6000; 0: none.
  std::int64_t OperatorPort = 6080;  // "operator_port"

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr const char* kConfigFileName = "config.yaml";

// The system's text for an errno value, starting in lower case
// ("no such file or directory").
std::string systemErrorText(int err);

// Reads a whole file; the error text names the cause (as the system call
// reports it).
Result<std::string> readWholeFile(const std::string& path);

// Decodes YAML text into `config`. Keys that decode are kept even when another
// fails; unknown keys are ignored; an empty document decodes without error.
// The error is the first failure's text.
Status decodeConfig(const std::string& yaml, Config& config);

// The access settings (api_token, viewer_token, allowed_clients, tls_cert,
// tls_key) as written in config.yaml, checked so that a mistake in them stops
// the program instead of leaving the gate open: a value that does not decode
// to its type, a token that no client could send, an access key in the wrong
// place or spelling, or a file that does not parse while it sets one. The
// error names the key or line and why; every other key is left to
// decodeConfig's own rules.
Status checkAccessSettings(const std::string& yaml);

// A token shorter than this is refused: it could be guessed.
inline constexpr std::size_t kMinTokenLength = 16;

Config windowDefaults();
Config serviceDefaults();

}  // namespace kestrova
