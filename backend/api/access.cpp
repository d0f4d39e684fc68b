/*
 * Decides whether a client may use the API, by its address and by the bearer token it sends. The
 * configured address entries become pairs of network and mask that a client's address is tested
 * against. A request first meets the block on its address, if one is running; then its token is
 * digested and compared with the two stored digests. Wrong tokens are counted per address, and
 * enough of them within one window start the block that the next request runs into. That table of
 * guesses is shared between calls and touched only under the mutex.
 */
#include "api/access.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>

#include <algorithm>
#include <charconv>

#include "log/log.h"
#include "metrics/program_metrics.h"
#include "records/json.h"

namespace kestrova {
namespace {

constexpr std::string_view kMissingToken =
    "missing token: this display needs the header Authorization: Bearer followed by its token";
constexpr std::string_view kWrongToken = "wrong token: the token sent is not this display's";
constexpr std::string_view kWatchOnly =
    "forbidden: this token may only watch the screen, not command or configure the display";
constexpr std::string_view kTooManyGuesses =
    "too many wrong tokens from this address: try again after the time in Retry-After";

// Yields host byte order, so that parseRange can apply its masks as plain integers. Four parts of
// three digits and three dots make the limit of 15 characters; the copy supplies the terminating
// zero that inet_pton needs and a view may lack.
std::optional<std::uint32_t> parseAddress(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  in_addr address{};
  const std::string copy(text);
  // inet_pton takes exactly four decimal parts, without leading zeros.
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::optional<ClientRange> parseRange(std::string_view entry) {
  unsigned bits = 32;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    std::string_view length = entry.substr(slash + 1);
    auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bits);
    // The whole suffix must be one or two digits: "/", "/024", "/+8" and "/8x" all make the entry
    // malformed.
    if (length.empty() || length.size() > 2 || error != std::errc() ||
        end != length.data() + length.size() || bits > 32) {
      return std::nullopt;
    }
    entry = entry.substr(0, slash);
  }
  auto address = parseAddress(entry);
  if (!address) return std::nullopt;
  // For /24 the ones are shifted left by 8, which clears the last part of the address. A length of
  // 0 has its own case because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  // allows() compares for equality, so the host bits must be cleared here: a /24 entry ending in
  // .77 is kept as ending in .0, and with the .77 left in it would match no address.
  return ClientRange{*address & mask, mask};
}

// The token of an "Authorization: Bearer <token>" header; empty when the
// header is missing or of another scheme. The scheme is case-insensitive.
std::string_view bearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "bearer";
  // At least one character must follow the scheme, or rest.front() below would read an empty view.
  if (header.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = header[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kScheme[i]) return {};
  }
  std::string_view rest = header.substr(kScheme.size());
  // Without a separating blank the word is another scheme: "Bearerabc" yields no token.
  if (rest.front() != ' ' && rest.front() != '\t') return {};
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  // A view into the caller's header, valid only as long as that text is; empty when nothing but
  // blanks followed the scheme.
  return rest;
}

// Tokens are compared as digests, so that neither the comparison's time nor
// its length gives away how much of a guess was right.
std::array<unsigned char, 32> digestOf(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest.data());
  return digest;
}

// Gathers the differing bits of all bytes without an early exit, so the time taken does not show
// where the first difference lies.
bool sameDigest(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

Reply errorReply(unsigned status, std::string_view error) {
  return jsonReply(status, toJson(ErrorResponse{std::string(error)}));
}

Reply unauthorized(std::string_view error, std::string_view challenge) {
  Reply reply = errorReply(401, error);
  reply.headers.push_back({"WWW-Authenticate", std::string(challenge)});
  return reply;
}

}  // namespace

bool ClientList::allows(std::uint32_t address) const {
  if (!restricted) return true;
  return std::any_of(ranges.begin(), ranges.end(), [address](const ClientRange& range) {
    return (address & range.mask) == range.network;
  });
}

ClientList parseAllowedClients(const std::vector<std::string>& entries) {
  ClientList list;
  // Taken from the entries given, not from the ranges parsed: a list with nothing but malformed
  // entries then refuses every address instead of admitting them all.
  list.restricted = !entries.empty();
  for (const std::string& entry : entries) {
    if (auto range = parseRange(entry)) {
      list.ranges.push_back(*range);
    } else {
      list.malformed.push_back(entry);
    }
  }
  return list;
}

std::string addressText(std::uint32_t address) {
  in_addr raw{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}

// Keeps digests instead of the tokens. An unset token gets a digest too, that of an empty text, so
// the two flags tell whether a token is set. `metrics` is held by reference and must outlive the
// guard.
AccessGuard::AccessGuard(std::string_view apiToken, std::string_view viewerToken,
                         ProgramMetrics& metrics)
    : metrics_(metrics),
      hasApiToken_(!apiToken.empty()),
      hasViewerToken_(!viewerToken.empty()),
      apiDigest_(digestOf(apiToken)),
      viewerDigest_(digestOf(viewerToken)) {}

std::optional<Reply> AccessGuard::check(RouteAccess access, std::string_view authorization,
                                        std::uint32_t client, Clock::time_point now) {
  // kAlways routes pass ahead of the block test, so they answer a blocked address too.
  if (!tokenSet() || access == RouteAccess::kAlways) return std::nullopt;
  if (auto until = blockedUntil(client, now)) {
    Reply reply = errorReply(429, kTooManyGuesses);
    // Rounded up, so that a client obeying it does not come back early: 12.3 s left gives 13.
    const auto left = std::chrono::ceil<std::chrono::seconds>(*until - now).count();
    reply.headers.push_back({"Retry-After", std::to_string(std::max<long long>(left, 1))});
    return reply;
  }
  // Pages need no token, but they come after the block test, so a blocked address is refused them
  // as well.
  if (access == RouteAccess::kPage) return std::nullopt;
  // A route is guarded when a token that grants it is set: with only a
  // viewer token, the commands stay as open as without any.
  const bool commands = access == RouteAccess::kCommand;
  if (commands && !hasApiToken_) return std::nullopt;

  const std::string_view token = bearerToken(authorization);
  // A missing token returns ahead of the counting: it is not a guess and cannot lead to a block.
  if (token.empty()) return unauthorized(kMissingToken, "Bearer");
  const auto digest = digestOf(token);
  // Both comparisons always run, so the time taken does not tell which matched.
  const bool isApi = hasApiToken_ && sameDigest(digest, apiDigest_);
  const bool isViewer = hasViewerToken_ && sameDigest(digest, viewerDigest_);
  // Tested before the viewer token, so that one text set as both keeps the right to command.
  if (isApi) return std::nullopt;
  if (isViewer) {
    if (commands) return errorReply(403, kWatchOnly);
    return std::nullopt;
  }
  metrics_.wrongTokens.fetch_add(1, std::memory_order_relaxed);
  // The wrong token that starts a block is itself answered with 429 and the full window, not with
  // 401.
  if (countWrongToken(client, now)) {
    Reply reply = errorReply(429, kTooManyGuesses);
    reply.headers.push_back({"Retry-After", std::to_string(kGuessingWindow.count())});
    return reply;
  }
  return unauthorized(kWrongToken, "Bearer error=\"invalid_token\"");
}

std::optional<AccessGuard::Clock::time_point> AccessGuard::blockedUntil(std::uint32_t client,
                                                                        Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto found = guesses_.find(client);
  // A zero blockedUntil marks an address that is still collecting guesses. Without this test it
  // would pass for an expired block, and the erase below would restart its count at each request.
  if (found == guesses_.end() || found->second.blockedUntil == Clock::time_point{}) {
    return std::nullopt;
  }
  if (found->second.blockedUntil <= now) {
    guesses_.erase(found);  // served its time: a fresh start
    return std::nullopt;
  }
  return found->second.blockedUntil;
}

bool AccessGuard::countWrongToken(std::uint32_t client, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto found = guesses_.find(client);
  if (found == guesses_.end()) {
    // Only a new address makes the table grow, so room is sought just here: first by dropping
    // entries with neither a running block nor a wrong token in the last window, then, if the
    // table is still full, by dropping a single one.
    if (guesses_.size() >= kTrackedAddresses) {
      std::erase_if(guesses_, [now](const auto& entry) {
        return entry.second.blockedUntil <= now && now - entry.second.last >= kGuessingWindow;
      });
    }
    if (guesses_.size() >= kTrackedAddresses) {
      // Ranks an entry by the later of its last guess and the end of its block, so a blocked
      // address, whose end lies ahead of now, outlasts those merely guessing.
      auto stalest = std::min_element(guesses_.begin(), guesses_.end(), [](auto& a, auto& b) {
        return std::max(a.second.last, a.second.blockedUntil) <
               std::max(b.second.last, b.second.blockedUntil);
      });
      guesses_.erase(stalest);
    }
    found = guesses_.emplace(client, Guesses{}).first;
  }
  Guesses& guesses = found->second;
  guesses.last = now;
  // The ring holds the latest wrong tokens; the one it overwrites is the
  // tenth before this one.
  Clock::time_point& slot = guesses.times[guesses.count % kWrongTokensAllowed];
  // At the tenth wrong token count is 9: its time goes into slot 9 and is measured against slot 0,
  // the first. At the eleventh, count 10 writes slot 0 and reads slot 1. With fewer than ten there
  // is no such span to measure.
  const bool full = guesses.count >= kWrongTokensAllowed - 1;
  const Clock::time_point tenthBefore = guesses.times[(guesses.count + 1) % kWrongTokensAllowed];
  slot = now;
  ++guesses.count;
  if (!full || now - tenthBefore >= kGuessingWindow) return false;
  guesses.blockedUntil = now + kGuessingWindow;
  metrics_.clientsBlocked.fetch_add(1, std::memory_order_relaxed);
  logf("Access: {} sent {} wrong tokens within {} s: its requests are refused for the next {} s",
       addressText(client), kWrongTokensAllowed, kGuessingWindow.count(), kGuessingWindow.count());
  return true;
}

// Only reports, changing nothing. The tokens appear in the log as "set" or "not set", not as text.
void logAccessSettings(std::string_view apiToken, std::string_view viewerToken,
                       const ClientList& clients, bool tls) {
  for (const std::string& entry : clients.malformed) {
    logf("Warning: allowed_clients: skipping \"{}\": not an IPv4 address or CIDR range", entry);
  }
  if (clients.restricted && clients.ranges.empty()) {
    logLine("Warning: allowed_clients has no valid entry: every connection is refused");
  }
  // Two unset tokens are equal as well, hence the test for an empty one.
  if (!viewerToken.empty() && viewerToken == apiToken) {
    logLine("Warning: viewer_token is the same as api_token: whoever watches may also command");
  }
  if (!viewerToken.empty() && apiToken.empty()) {
    logLine(
        "Warning: viewer_token is set without api_token: the display commands stay open to "
        "anyone");
  }
  if (apiToken.empty() && viewerToken.empty() && !clients.restricted && !tls) return;
  logf(
      "API access: api_token {}, viewer_token {}, allowed_clients {}, {}",
      apiToken.empty() ? "not set" : "set", viewerToken.empty() ? "not set" : "set",
      clients.restricted ? std::to_string(clients.ranges.size()) + " valid entries" : "any address",
      tls ? "HTTPS only" : "plain HTTP");
}

}  // namespace kestrova
