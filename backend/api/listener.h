#pragma once
// The server's listening socket: IPv4 only, opened before the HTTP library
// starts so that the reasons it cannot be opened read like the controller
// tools' own ("listen tcp4 ...").
#include <cstdint>
#include <string>

#include "base/result.h"

namespace kestrova {

// Connections waiting to be accepted: a burst of thousands of clients at
// once is queued rather than refused.
inline constexpr unsigned kListenBacklog = 4096;

// A listening socket, closed once by its owner.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(other.release()) {}
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The port it listens on (the one chosen when opened with port 0).
  std::uint16_t port() const;
  // Gives the socket to someone else to close.
  int release();

 private:
  int fd_ = -1;
};

// Opens the listener on "host:port" (port 0: any free port, an empty host:
// every IPv4 address). The error text says why it could not be opened.
Result<Listener> openListener(const std::string& host, std::int64_t port);

// The listen address "%s:%d" of a host and port.
std::string listenAddress(const std::string& host, std::int64_t port);

// How many connections the server may hold: the descriptor limit is raised
// as far as allowed, and the connections kept below it so that downloads,
// the capture and the web view always find a descriptor.
unsigned connectionLimit();

}  // namespace kestrova
