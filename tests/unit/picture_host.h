#pragma once
// A small picture host for the inlining tests: a real HTTP/1.1 server on a
// loopback address serving real bytes, errors, redirects, slow and endless
// bodies, and pictures held back until the test lets them go; or, with
// `answer` false, a host that takes connections and never replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::testing {

class PictureHost {
 public:
  explicit PictureHost(const std::string& address, bool answer = true) : answer_(answer) {
    bool v6 = address.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Binds, listens and reads back the chosen port the same way for either
    // family.
    auto listenOn = [this](auto& a) {
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listen(fd_, 64);
      socklen_t len = sizeof a;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    };
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
      listenOn(a);
      port_ = ntohs(a.sin6_port);
      origin_ = "http://[" + address + "]:" + std::to_string(port_);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      inet_pton(AF_INET, address.c_str(), &a.sin_addr);
      listenOn(a);
      port_ = ntohs(a.sin_port);
      origin_ = "http://" + address + ":" + std::to_string(port_);
    }
    if (answer_) acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~PictureHost() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    letGo_.notify_all();
    shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : workers_) t.join();
    close(fd_);
  }

  const std::string& origin() const { return origin_; }
  std::string url(const std::string& path) const { return origin_ + path; }
  int requests(const std::string& path) {
    std::lock_guard lock(mu_);
    return counts_[path];
  }
  // Waits until `path` has been asked for; false if that takes over `limit`.
  bool waitForRequest(const std::string& path,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return asked_.wait_for(lock, limit, [&] { return counts_[path] > 0; });
  }

  // Lets the requests for /held* have their picture.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    letGo_.notify_all();
  }

  // The bytes served for /picture*, /typed* and /held*: a GIF by its leading bytes.
  static const std::string& picture() {
    static const std::string bytes = [] {
      std::string b = "GIF89a";
      for (int i = 0; i < 5000; ++i) b += static_cast<char>((i * 7919) % 256);
      return b;
    }();
    return bytes;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  void serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      request.append(buffer, n);
    }
    std::size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mu_);
      ++counts_[path];
    }
    asked_.notify_all();
    auto reply = [&](const std::string& status, const std::string& headers,
                     const std::string& body) {
      sendAll(fd, "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    };
    std::string name = path.substr(0, path.find('?'));
    if (name.rfind("/picture", 0) == 0) {
      reply("200 OK", "", picture());
    } else if (name.rfind("/held", 0) == 0) {
      {
        std::unique_lock lock(mu_);
        letGo_.wait(lock, [&] { return released_ || stopping_; });
      }
      reply("200 OK", "", picture());
    } else if (name.rfind("/typed", 0) == 0) {
      reply("200 OK", "Content-Type: image/svg+xml; charset=utf-8\r\n", picture());
    } else if (name.rfind("/mistyped", 0) == 0) {
      // A header that would break out of the data URL's media type.
      reply("200 OK", "Content-Type: image/png;x=\"a,b\"\r\n", picture());
    } else if (name.rfind("/large", 0) == 0) {
      reply("200 OK", "Content-Type: image/gif\r\n", picture() + std::string(20 << 20, '\0'));
    } else if (name.rfind("/page", 0) == 0) {
      reply("200 OK", "Content-Type: image/png\r\n", "<html><body>private</body></html>");
    } else if (name.rfind("/missing", 0) == 0) {
      reply("404 Not Found", "Content-Type: text/plain\r\n", "not here");
    } else if (name == "/moved") {
      reply("302 Found", "Location: /picture.png\r\n", "");
    } else if (name == "/loop") {
      reply("302 Found", "Location: /loop\r\n", "");
    } else if (name == "/slow") {
      // Headers at once, then a byte every half second: outlasts the time limit.
      sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 100000\r\n\r\n");
      for (int i = 0; i < 40 && !stopping_; ++i) {
        if (!sendAll(fd, "x")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    } else if (name == "/endless") {
      sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + picture());
      std::string chunk(1 << 20, 'e');
      for (int i = 0; i < 200 && !stopping_; ++i) {
        if (!sendAll(fd, chunk)) break;
      }
    } else {
      reply("500 Internal Server Error", "", "");
    }
    close(fd);
  }

  bool answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string origin_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::map<std::string, int> counts_;
  std::condition_variable asked_;
  bool released_ = false;
  std::condition_variable letGo_;
};

}  // namespace kestrova::testing
