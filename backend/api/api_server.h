#pragma once
// The controller API server on libmicrohttpd: IPv4 only, no time-outs, CORS
// for any origin, the route table, a 50 MiB body limit. Long handlers run on
// worker threads while their connection is suspended, so the polling thread
// keeps serving.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app.h"
#include "result.h"

struct MHD_Daemon;

namespace kestrova {

inline constexpr std::uint64_t kMaxBodyBytes = 50ull * 1024 * 1024;

class ApiServer {
 public:
  // Opens the listener on "host:port" (port 0: any free port) and serves at
  // once. The error text says why the listener could not be opened.
  static Result<std::unique_ptr<ApiServer>> Start(App& app, const std::string& host,
                                                  std::int64_t port);
  ~ApiServer();  // waits for running handlers, then stops serving

  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Internal: worker bookkeeping of the request handling.
  void workerStarted();
  void workerFinished();
  App& app() { return app_; }

 private:
  explicit ApiServer(App& app) : app_(app) {}

  App& app_;
  MHD_Daemon* daemon_ = nullptr;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex workersMu_;
  std::condition_variable workersDone_;
  int workers_ = 0;
};

// The listen address "%s:%d" of a host and port.
std::string listenAddress(const std::string& host, std::int64_t port);

}  // namespace kestrova
