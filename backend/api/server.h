#pragma once
// The controller API server on libmicrohttpd: IPv4 only, CORS for any origin,
// the route table, a 50 MiB body limit, a budget for the bodies held at once,
// a connection cap per client and an idle time-out. Every handler runs on a
// worker pool while its connection is suspended, so the polling threads only
// move bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/access.h"
#include "api/body_budget.h"
#include "api/listener.h"
#include "api/tls.h"
#include "api/worker_pool.h"
#include "base/result.h"
#include "handlers/handlers.h"
#include "http/http.h"

struct MHD_Daemon;

namespace kestrova {

// Request bodies held at once, by all connections together: four bodies of
// the largest size, and room for their buffers' growth. Beyond it a request
// is answered 503 with Retry-After.
inline constexpr std::size_t kBodyBudgetBytes = 4 * kMaxBodyBytes + (1u << 20);

// Where the server listens and who may use it, as config.yaml gives them.
struct ServerSettings {
  std::string host;
  std::int64_t port = 0;          // 0: any free port
  std::int64_t operatorPort = 0;  // 0: none
  // Empty tokens are unset; no allowed clients: any address may connect.
  std::string apiToken;
  std::string viewerToken;
  std::vector<std::string> allowedClients;
  // PEM files; with both, HTTPS only.
  std::string tlsCert;
  std::string tlsKey;
};

class ApiServer {
 public:
  // Opens the listener on "host:port" and serves at once the routes, whose
  // handlers act on `services`, under the access settings (tokens, allowed
  // clients, HTTPS). The error text says why the listener could not be
  // opened, or which TLS file is at fault. With an operator port, the same
  // routes under the same rules are also served on "host:operatorPort" for
  // operators' browsers; that one not opening is no error: the server then
  // serves the controller's port alone and operatorProblem() says why.
  static Result<std::unique_ptr<ApiServer>> Start(const Services& services,
                                                  const ServerSettings& settings);
  ~ApiServer();  // lets queued and running handlers finish, then stops serving

  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  std::uint16_t port() const { return port_; }
  // 0 when there is no operator port.
  std::uint16_t operatorPort() const { return operatorPort_; }
  const std::string& operatorProblem() const { return operatorProblem_; }

  // Internal, for the request handling: what the handlers act on, the worker
  // pools and the body budget.
  const Services& services() const { return services_; }
  ProgramMetrics& metrics() const { return services_.metrics; }
  WorkerPool& pool(bool waitsOnNetwork);
  BodyBudget& bodies() { return bodies_; }
  AccessGuard& access() { return *access_; }
  const ClientList& clients() const { return clients_; }
  bool servesTls() const { return tls_.enabled(); }

  // One listening port and the daemon serving it.
  struct Door {
    ApiServer* server = nullptr;
    bool forOperators = false;
    Listener listener;
    MHD_Daemon* daemon = nullptr;
  };

 private:
  explicit ApiServer(const Services& services);
  Status open(Door& door);

  const Services services_;
  Door controllers_;
  Door operators_;
  std::uint16_t port_ = 0;
  std::uint16_t operatorPort_ = 0;
  std::string operatorProblem_;
  std::unique_ptr<WorkerPool> computePool_;
  std::unique_ptr<WorkerPool> networkPool_;
  std::unique_ptr<AccessGuard> access_;
  ClientList clients_;
  TlsFiles tls_;
  BodyBudget bodies_;
};

// Starts serving the controller API on "host:port" (IPv4) and, when set, the
// operator port, with the start-up lines. When the listener cannot be opened
// it writes the fatal line, which ends the process with exit status 1.
std::unique_ptr<ApiServer> StartAPIServer(const Services& services, const ServerSettings& settings);

}  // namespace kestrova
