/*
 * Opens the IPv4 listening socket step by step, turning each failure into an error text, and works
 * out how many connections the descriptor limit leaves room for. The Listener owns the socket from
 * its creation, so a failed bind or listen closes it on return.
 */
#include "api/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kestrova {
namespace {

constexpr unsigned kConnectionLimit = 16384;
// Descriptors kept for everything else the program opens: picture downloads,
// the capture program's pipes, the web view's sockets.
constexpr unsigned kDescriptorsKeptForOthers = 512;

}  // namespace

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

std::uint16_t Listener::port() const {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // Asks the system, since with port 0 the number is known only after binding; 0 when there is no
  // socket to ask.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.sin_port);
}

int Listener::release() { return std::exchange(fd_, -1); }

std::string listenAddress(const std::string& host, std::int64_t port) {
  return host + ":" + std::to_string(port);
}

Result<Listener> openListener(const std::string& host, std::int64_t port) {
  std::string address = listenAddress(host, port);
  // A colon in the host would make "host:port" ambiguous, and IPv6 hosts are not served.
  if (host.find(':') != std::string::npos) {
    return Error{"listen tcp4: address " + address + ": too many colons in address"};
  }
  if (port < 0 || port > 65535) {
    return Error{"listen tcp4: address " + std::to_string(port) + ": invalid port"};
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // A null host together with AI_PASSIVE resolves to the wildcard address, which listens on every
  // interface.
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    return Error{"listen tcp4: lookup " + host + ": " + gai_strerror(rc)};
  }
  sockaddr_in socketAddress;
  // Takes the first result and copies it, because the list is freed before the bind.
  std::memcpy(&socketAddress, found->ai_addr, sizeof socketAddress);
  freeaddrinfo(found);

  Listener listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd() < 0) {
    return Error{"listen tcp4 " + address + ": socket: " + std::strerror(errno)};
  }
  int on = 1;
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
  setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener.fd(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
    return Error{"listen tcp4 " + address + ": bind: " + std::strerror(errno)};
  }
  if (listen(listener.fd(), kListenBacklog) != 0) {
    return Error{"listen tcp4 " + address + ": listen: " + std::strerror(errno)};
  }
  return listener;
}

unsigned connectionLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kConnectionLimit;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read again because raising the limit may have failed; what follows must count on the limit
    // really in force.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Small limits are split in half, as the subtraction below would leave little or wrap below
  // zero: 1024 gives 512 connections, 4096 gives 3584, and 20000 is capped at 16384.
  if (limit.rlim_cur <= 2 * kDescriptorsKeptForOthers) {
    return static_cast<unsigned>(limit.rlim_cur / 2);
  }
  return static_cast<unsigned>(
      std::min<rlim_t>(kConnectionLimit, limit.rlim_cur - kDescriptorsKeptForOthers));
}

}  // namespace kestrova
