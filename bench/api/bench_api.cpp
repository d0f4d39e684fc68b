// The controller API server with a stand-in window host, for the benchmarks.
//
//   bench_api serve             serves on 127.0.0.1 at a free port, prints the
//                               port, serves until standard input closes
//   bench_api gate_in [rounds]  POST /gate_in with three 2 MiB pictures as data
//                               URLs over loopback: time from the request's
//                               last byte handed to the socket to the event
//                               handed to the host
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "api/server.h"
#include "app/allocator.h"
#include "app/app.h"
#include "base64/base64.h"
#include "support/loopback_server.h"

using Clock = std::chrono::steady_clock;

namespace {

// Takes each event and notes when it arrived; keeps nothing else.
class TimingHost : public kestrova::HostContext {
 public:
  void emitEvent(std::string_view, std::string payloadJson) override {
    auto now = Clock::now();
    std::lock_guard lock(mu_);
    last_ = now;
    lastSize_ = payloadJson.size();
    ++events_;
    arrived_.notify_all();
  }
  void openURL(const std::string&) override {}
  void quit(std::chrono::milliseconds) override {}

  // Waits for event number `n` (counted from 1) and gives its arrival time.
  Clock::time_point waitFor(long n, std::size_t* size) {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return events_ >= n; });
    *size = lastSize_;
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  long events_ = 0;
  Clock::time_point last_;
  std::size_t lastSize_ = 0;
};

int serve() {
  kestrova::keepLargeBuffersInHeap();  // as the program does
  TimingHost host;
  kestrova::testing::ServedComponents components(&host);
  auto server = kestrova::testing::startOnLoopback(components.services);
  kestrova::testing::announcePortAndServe(*server);
  return 0;
}

std::string pictureDataUrl(int seed) {
  std::string bytes(2 << 20, '\0');
  std::uint32_t x = 2463534242u + seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return "data:image/jpeg;base64," + kestrova::encodeBase64(bytes);
}

bool sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool readReply(int fd, std::string& reply) {
  reply.clear();
  char buffer[4096];
  while (true) {
    auto end = reply.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto at = reply.find("Content-Length: ");
      if (at == std::string::npos) return false;
      std::size_t length = std::strtoul(reply.c_str() + at + 16, nullptr, 10);
      if (reply.size() >= end + 4 + length) return true;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t at = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
  return values[at];
}

int gateIn(int rounds) {
  TimingHost host;
  kestrova::testing::ServedComponents components(&host);
  auto server = kestrova::testing::startOnLoopback(components.services);
  std::string body = R"({"message":"Selamat Datang","license_plate":"B1234XYZ",)"
                     R"("time_in":"30 Oktober 2025 06:40:55","image_1":")" +
                     pictureDataUrl(1) + R"(","image_2":")" + pictureDataUrl(2) +
                     R"(","image_3":")" + pictureDataUrl(3) + R"("})";
  std::string head =
      "POST /gate_in HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::vector<double> fromLastByte, fromFirstByte;
  std::string reply;
  std::size_t payloadSize = 0;
  for (int round = 0; round <= rounds; ++round) {
    auto first = Clock::now();
    if (!sendAll(fd, head) || !sendAll(fd, body)) {
      std::fprintf(stderr, "send failed\n");
      return 1;
    }
    auto last = Clock::now();
    auto emitted = host.waitFor(round + 1, &payloadSize);
    if (!readReply(fd, reply) || reply.rfind("HTTP/1.1 200", 0) != 0) {
      std::fprintf(stderr, "unexpected reply: %.200s\n", reply.c_str());
      return 1;
    }
    if (round == 0) continue;  // warm-up
    using ms = std::chrono::duration<double, std::milli>;
    fromLastByte.push_back(ms(emitted - last).count());
    fromFirstByte.push_back(ms(emitted - first).count());
  }
  close(fd);
  std::printf(
      "gate_in body %.2f MB (three pictures of 2 MiB as data URLs), payload %.2f MB, "
      "%d rounds\n",
      body.size() / 1e6, payloadSize / 1e6, rounds);
  std::printf("last byte sent -> event at host: p50 %.2f ms  p90 %.2f ms  max %.2f ms\n",
              percentile(fromLastByte, 0.5), percentile(fromLastByte, 0.9),
              percentile(fromLastByte, 1.0));
  std::printf("first byte sent -> event at host: p50 %.2f ms  p90 %.2f ms  max %.2f ms\n",
              percentile(fromFirstByte, 0.5), percentile(fromFirstByte, 0.9),
              percentile(fromFirstByte, 1.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return serve();
  if (mode == "gate_in") return gateIn(argc > 2 ? std::atoi(argv[2]) : 50);
  std::fprintf(stderr, "usage: bench_api serve | bench_api gate_in [rounds]\n");
  return 2;
}
