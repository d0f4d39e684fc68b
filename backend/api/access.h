#pragma once
// Who may use the API. All of it is off unless config.yaml turns it on, since
// controllers rely on the open API: bearer tokens (one that may do
// everything, one that may only watch), a limit on guessing them per client
// address, and the client addresses that may connect at all.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "handlers/routes.h"
#include "http/http.h"
#include "metrics/program_metrics.h"

namespace kestrova {

// One entry of allowed_clients, in host byte order.
struct ClientRange {
  std::uint32_t network = 0;
  std::uint32_t mask = 0;
};

struct ClientList {
  bool restricted = false;  // entries were given: only their addresses may connect
  std::vector<ClientRange> ranges;
  std::vector<std::string> malformed;  // entries skipped, as written

  bool allows(std::uint32_t address) const;
};

// "a.b.c.d" or "a.b.c.d/n" (0 <= n <= 32), with the host bits of a range
// ignored; anything else is malformed.
ClientList parseAllowedClients(const std::vector<std::string>& entries);

class AccessGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // An address that sends this many wrong tokens within the window is
  // refused for the next window, on every route but the health check.
  static constexpr unsigned kWrongTokensAllowed = 10;
  static constexpr std::chrono::seconds kGuessingWindow{60};
  // Addresses whose wrong tokens are remembered at once; the stalest is
  // forgotten first.
  static constexpr std::size_t kTrackedAddresses = 4096;

  // Empty tokens are unset; with neither set every request passes. Wrong
  // tokens and blocked clients are counted in `metrics`.
  AccessGuard(std::string_view apiToken, std::string_view viewerToken, ProgramMetrics& metrics);

  bool tokenSet() const { return hasApiToken_ || hasViewerToken_; }

  // The refusal for a request from `client` (IPv4, host byte order) carrying
  // the Authorization header `authorization` (empty when missing), or
  // nothing when it may go on.
  std::optional<Reply> check(RouteAccess access, std::string_view authorization,
                             std::uint32_t client, Clock::time_point now);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Guesses {
    std::array<Clock::time_point, kWrongTokensAllowed> times{};  // ring of the latest
    unsigned count = 0;
    Clock::time_point last{};
    Clock::time_point blockedUntil{};
  };

  // Remembers a wrong token; true when it starts a block.
  bool countWrongToken(std::uint32_t client, Clock::time_point now);
  std::optional<Clock::time_point> blockedUntil(std::uint32_t client, Clock::time_point now);

  ProgramMetrics& metrics_;
  bool hasApiToken_ = false;
  bool hasViewerToken_ = false;
  Digest apiDigest_{};
  Digest viewerDigest_{};
  std::mutex mu_;
  std::unordered_map<std::uint32_t, Guesses> guesses_;
};

// What config.yaml asks of access, as the server starts: warnings for what
// cannot work as written, and one line saying what is on (nothing when all is
// off, as before).
void logAccessSettings(std::string_view apiToken, std::string_view viewerToken,
                       const ClientList& clients, bool tls);

// The dotted form of an IPv4 address in host byte order.
std::string addressText(std::uint32_t address);

}  // namespace kestrova
