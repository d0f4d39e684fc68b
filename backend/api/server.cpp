#include "api/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <system_error>

#include "api/access.h"
#include "api/cors.h"
#include "api/form_body.h"
#include "api/listener.h"
#include "api/request_target.h"
#include "api/routing.h"
#include "handlers/routes.h"
#include "log/log.h"
#include "metrics/program_metrics.h"

namespace kestrova {
namespace {

// No one client can take the connections the controller needs...
constexpr unsigned kConnectionsPerClient = 256;
// ...nor hold one that sends nothing: idle keep-alive connections and
// requests stalled mid-way are closed after this long without a byte. Longer
// than the usual clients' own idle time-out (90 s), so a client never sends on
// a connection the server is closing.
constexpr unsigned kIdleTimeoutSeconds = 120;
constexpr unsigned kPollingThreads = 2;
// The operator port serves people's browsers, a few at a time (a wall
// reading fifty gates keeps at most six connections to each): it gets one
// polling thread and few connections, so that it never takes the
// descriptors the controller's port, the downloads and the capture need.
constexpr unsigned kOperatorPollingThreads = 1;
constexpr unsigned kOperatorConnections = 128;
// Handlers that compute (decode, encode, emit) and handlers that wait on the
// network each have a pool, so that a hundred stuck picture hosts cannot hold
// up the screens.
// A waiting request holds only its connection and its body, which the body
// budget bounds: the compute queue is deep enough for many controllers and
// tools at once, as its handlers take milliseconds. A network handler may
// wait out a download's whole time limit, so few wait for one: beyond them a
// client hears at once that the display is busy rather than minutes later.
constexpr std::size_t kComputeWorkers = 8;
constexpr std::size_t kComputeWaiting = 512;
constexpr std::size_t kNetworkWorkers = 16;
constexpr std::size_t kNetworkWaiting = 64;

Reply plainReply(unsigned status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

// The server cannot take the request now; the client may send it again soon.
Reply busyReply(std::string error) {
  Reply reply = jsonReply(503, toJson(ErrorResponse{std::move(error)}));
  reply.headers.push_back({"Retry-After", "1"});
  return reply;
}

// What the server knows about one request, from its first line to its end.
struct Exchange {
  RequestCounts* counts = nullptr;  // where its reply is counted
  bool started = false;
  bool queued = false;
  bool refused = false;      // answered from the request line, connection shut
  bool allowOrigin = false;  // reply carries Access-Control-Allow-Origin: *
  bool varyOrigin = false;   // reply carries Vary: Origin
  const Route* route = nullptr;
  std::size_t countedAs = RequestCounts::kOtherRoute;  // the route its reply is counted under
  std::optional<Reply> early;                          // decided before the body: no handler runs
  std::optional<Reply> finished;                       // written by a worker
  std::size_t heldBodyBytes = 0;                       // taken from the server's body budget
  HttpRequest request;
};

MHD_Result queueReply(MHD_Connection* connection, Exchange& exchange, const Reply& reply) {
  if (exchange.queued) return MHD_YES;
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  if (!reply.contentType.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  }
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (exchange.varyOrigin) MHD_add_response_header(response, "Vary", "Origin");
  if (exchange.allowOrigin) MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  MHD_Result result = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  if (result == MHD_YES) {
    exchange.queued = true;
    exchange.counts->count(exchange.countedAs, reply.status);
  }
  return result;
}

MHD_Result answerPreflight(ApiServer& server, MHD_Connection* connection, Exchange& exchange) {
  MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  for (const auto& [name, value] : preflightHeaders(server.access().tokenSet())) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_NO_CONTENT, response);
  MHD_destroy_response(response);
  if (result == MHD_YES) {
    exchange.queued = true;
    exchange.counts->count(exchange.countedAs, MHD_HTTP_NO_CONTENT);
  }
  return result;
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

Reply tooLargeReply() { return plainReply(413, "Request Entity Too Large"); }

// The client's IPv4 address in host byte order (0 when unknown).
std::uint32_t clientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET) return 0;
  sockaddr_in address;
  std::memcpy(&address, info->client_addr, sizeof address);
  return ntohl(address.sin_addr.s_addr);
}

// The first call of a request: CORS, the route, the token, the declared body
// size.
MHD_Result beginExchange(ApiServer& server, MHD_Connection* connection, const char* url,
                         const char* method, Exchange& exchange) {
  exchange.started = true;
  exchange.request.host = header(connection, MHD_HTTP_HEADER_HOST);
  const std::string key = routeKey(url);
  exchange.countedAs = exchange.counts->slotOf(key);
  const CorsAnswer cors =
      corsFor(method, header(connection, "Origin"),
              MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                          "Access-Control-Request-Method") != nullptr);
  if (cors.preflight) return answerPreflight(server, connection, exchange);
  exchange.allowOrigin = cors.allowOrigin;
  exchange.varyOrigin = cors.varyOrigin;

  const RouteMatch match = matchRoute(key, method);
  exchange.route = match.route;
  if (auto refusal = server.access().check(
          match.accessNeeded(), header(connection, MHD_HTTP_HEADER_AUTHORIZATION),
          clientAddress(connection), std::chrono::steady_clock::now())) {
    exchange.early = std::move(*refusal);
    return queueReply(connection, exchange, *exchange.early);
  }

  std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxBodyBytes) {
    exchange.early = tooLargeReply();
    return queueReply(connection, exchange, *exchange.early);
  }

  if (exchange.route) return MHD_YES;
  exchange.early = match.pathKnown ? plainReply(405, "405 method not allowed")
                                   : plainReply(404, "404 page not found");
  return queueReply(connection, exchange, *exchange.early);
}

// The handler's reply; what it throws (a thread or buffer it could not get)
// becomes the reply of this request alone.
Reply callHandler(const Route& route, const Services& services, const HttpRequest& request) {
  try {
    return route.handler(services, request);
  } catch (const std::system_error& error) {
    return busyReply(std::string("cannot start a thread: ") + error.what());
  } catch (const std::bad_alloc&) {
    return busyReply("out of memory");
  } catch (const std::exception& error) {
    return plainReply(500, error.what());
  }
}

// Runs on a worker while the connection is suspended.
void handleOnWorker(ApiServer& server, MHD_Connection* connection, Exchange& exchange) {
  HttpRequest& request = exchange.request;
  try {
    if (exchange.route->readsForm) readFormBody(connection, request);
    exchange.finished = callHandler(*exchange.route, server.services(), request);
  } catch (const std::bad_alloc&) {
    exchange.finished = busyReply("out of memory");
  }
  server.bodies().release(exchange.request.body, exchange.heldBodyBytes);
  // The exchange may be gone as soon as the connection runs again.
  MHD_resume_connection(connection);
}

MHD_Result runHandler(ApiServer& server, MHD_Connection* connection, Exchange& exchange) {
  if (exchange.route->answersAtOnce) {
    exchange.finished = callHandler(*exchange.route, server.services(), exchange.request);
    return queueReply(connection, exchange, *exchange.finished);
  }
  exchange.request.contentType = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
  MHD_suspend_connection(connection);
  Status queued =
      server.pool(exchange.route->waitsOnNetwork).submit([&server, connection, &exchange] {
        handleOnWorker(server, connection, exchange);
      });
  if (!queued) {
    exchange.early = busyReply(queued.error());
    MHD_resume_connection(connection);
  }
  return MHD_YES;
}

MHD_Result answer(ApiServer& server, MHD_Connection* connection, const char* url,
                  const char* method, const char* upload, size_t* uploadSize, Exchange& exchange) {
  if (exchange.refused) return MHD_NO;
  if (!exchange.started) return beginExchange(server, connection, url, method, exchange);

  if (*uploadSize > 0) {
    std::size_t size = *uploadSize;
    *uploadSize = 0;
    if (exchange.early) return MHD_YES;  // the reply is decided: drop the rest
    RequestBody& body = exchange.request.body;
    if (body.size() + size > kMaxBodyBytes) {
      // A body without a declared length, counted as it arrives.
      exchange.early = tooLargeReply();
    } else if (!server.bodies().append(body, exchange.heldBodyBytes, {upload, size})) {
      exchange.early =
          busyReply("busy: the request bodies being received fill the server's " +
                    std::to_string(server.bodies().capacity()) + " bytes; retry shortly");
    } else {
      return MHD_YES;
    }
    server.bodies().release(body, exchange.heldBodyBytes);
    queueReply(connection, exchange, *exchange.early);
    return MHD_YES;
  }

  if (exchange.queued) return MHD_YES;
  if (exchange.early) return queueReply(connection, exchange, *exchange.early);
  if (exchange.finished) return queueReply(connection, exchange, *exchange.finished);
  return runHandler(server, connection, exchange);
}

// A reply that needs no memory of its own, for when there is none.
MHD_Result answerOutOfMemory(ApiServer& server, MHD_Connection* connection) {
  static constexpr std::string_view kText = "{\"error\":\"out of memory\"}";
  MHD_Response* response = MHD_create_response_from_buffer(
      kText.size(), const_cast<char*>(kText.data()), MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kJsonType);
  MHD_add_response_header(response, "Retry-After", "1");
  MHD_Result result = MHD_queue_response(connection, 503, response);
  MHD_destroy_response(response);
  if (result == MHD_YES) server.metrics().requests.count(RequestCounts::kOtherRoute, 503);
  return result;
}

// Nothing may be thrown back into the server library: a request that could
// not get its memory is answered 503, or at worst its connection closed.
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* upload, size_t* uploadSize, void** context) {
  auto& server = *static_cast<ApiServer*>(cls);
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) {
    *uploadSize = 0;
    return answerOutOfMemory(server, connection);
  }
  try {
    return answer(server, connection, url, method, upload, uploadSize, *exchange);
  } catch (const std::exception&) {
    return MHD_NO;
  }
}

// Takes the raw first-line URI: the query string is decoded here with the
// form rules, the path is left for the router as sent.
void* onRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
  try {
    const auto& door = *static_cast<const ApiServer::Door*>(cls);
    auto exchange = std::make_unique<Exchange>();
    exchange->counts = &door.server->metrics().requests;
    exchange->request.forOperators = door.forOperators;
    if (!fitsConnectionMemory(uri)) {
      refuseRequestTarget(connection, door.server->servesTls());
      exchange->refused = true;
      return exchange.release();
    }
    if (const char* query = std::strchr(uri, '?')) {
      exchange->request.query = parseUrlEncoded(query + 1);
    }
    return exchange.release();
  } catch (const std::bad_alloc&) {
    return nullptr;  // answered as out of memory
  }
}

void onRequestDone(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) return;
  static_cast<ApiServer*>(cls)->bodies().release(exchange->request.body, exchange->heldBodyBytes);
  delete exchange;
  *context = nullptr;
}

size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// Runs on accepting a connection, before anything is read from it.
MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t length) {
  auto& server = *static_cast<ApiServer*>(cls);
  const ClientList& clients = server.clients();
  if (!clients.restricted) return MHD_YES;
  sockaddr_in client{};
  if (address && address->sa_family == AF_INET && length >= sizeof client) {
    std::memcpy(&client, address, sizeof client);
    if (clients.allows(ntohl(client.sin_addr.s_addr))) return MHD_YES;
  }
  server.metrics().connectionsRefused.fetch_add(1, std::memory_order_relaxed);
  return MHD_NO;
}

void onServerMessage(void*, const char* format, va_list args) {
  char message[1024];
  std::vsnprintf(message, sizeof message, format, args);
  std::string_view line = message;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  logLine(line);
}

}  // namespace

Result<std::unique_ptr<ApiServer>> ApiServer::Start(const Services& services,
                                                    const ServerSettings& settings) {
  const std::string& host = settings.host;
  const std::int64_t port = settings.port;
  const std::int64_t operatorPort = settings.operatorPort;
  auto tls = loadTlsFiles(settings.tlsCert, settings.tlsKey);
  if (!tls) return Error{tls.error()};
  if (tls->enabled() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    return Error{"HTTPS: this build of libmicrohttpd has no TLS support"};
  }
  ClientList clients = parseAllowedClients(settings.allowedClients);
  logAccessSettings(settings.apiToken, settings.viewerToken, clients, tls->enabled());

  auto listener = openListener(host, port);
  if (!listener) return Error{listener.error()};
  countRequestsByRoute(services.metrics.requests);

  std::unique_ptr<ApiServer> server(new ApiServer(services));
  server->tls_ = std::move(*tls);
  server->clients_ = std::move(clients);
  server->access_ =
      std::make_unique<AccessGuard>(settings.apiToken, settings.viewerToken, services.metrics);
  if (server->access_->tokenSet() || server->clients_.restricted) {
    services.metrics.accessControlled = true;
  }
  server->port_ = listener->port();
  server->controllers_.server = server.get();
  server->controllers_.listener = std::move(*listener);
  if (auto opened = server->open(server->controllers_); !opened) {
    return Error{"listen tcp4 " + listenAddress(host, port) + ": the HTTP server did not start"};
  }

  if (operatorPort != 0) {
    auto operators = operatorPort == port
                         ? Result<Listener>(Error{fmt::format(
                               "operator_port {} is the controller API's port", operatorPort)})
                         : openListener(host, operatorPort);
    if (!operators) {
      server->operatorProblem_ = operators.error();
    } else {
      server->operators_.server = server.get();
      server->operators_.forOperators = true;
      server->operatorPort_ = operators->port();
      server->operators_.listener = std::move(*operators);
      if (auto opened = server->open(server->operators_); !opened) {
        server->operatorProblem_ =
            "listen tcp4 " + listenAddress(host, operatorPort) + ": the HTTP server did not start";
        server->operatorPort_ = 0;
      }
    }
  }
  return server;
}

Status ApiServer::open(Door& door) {
  std::vector<MHD_OptionItem> options;
  if (tls_.enabled()) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tls_.certPem.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tls_.keyPem.data()});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  // A pool of one is the daemon's own polling thread, asked for by giving no
  // pool size at all: libmicrohttpd logs a size of 0 or 1 as ignored.
  const unsigned pollingThreads = door.forOperators ? kOperatorPollingThreads : kPollingThreads;
  if (pollingThreads > 1) options.push_back({MHD_OPTION_THREAD_POOL_SIZE, pollingThreads, nullptr});
  options.push_back({MHD_OPTION_END, 0, nullptr});
  const unsigned tlsFlag = tls_.enabled() ? MHD_USE_TLS : 0;
  // The controller's port keeps all the connections the program allows; the
  // operator port's few come on top, within the descriptors kept spare.
  const unsigned connections =
      door.forOperators ? std::min(kOperatorConnections, connectionLimit()) : connectionLimit();

  door.daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                                     MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | tlsFlag,
                                 0, onAccept, this, onRequest, this,                         //
                                 MHD_OPTION_EXTERNAL_LOGGER, onServerMessage, nullptr,       //
                                 MHD_OPTION_LISTEN_SOCKET, door.listener.fd(),               //
                                 MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,         //
                                 MHD_OPTION_CONNECTION_LIMIT, connections,                   //
                                 MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerClient,  //
                                 MHD_OPTION_LISTEN_BACKLOG_SIZE, kListenBacklog,             //
                                 MHD_OPTION_UNESCAPE_CALLBACK, keepEscapes, nullptr,         //
                                 MHD_OPTION_URI_LOG_CALLBACK, onRequestLine, &door,          //
                                 MHD_OPTION_NOTIFY_COMPLETED, onRequestDone, this,           //
                                 MHD_OPTION_ARRAY, options.data(),                           //
                                 MHD_OPTION_END);
  if (!door.daemon) return Error{"the HTTP server did not start"};
  return {};
}

ApiServer::ApiServer(const Services& services)
    : services_(services),
      computePool_(std::make_unique<WorkerPool>(kComputeWorkers, kComputeWaiting)),
      networkPool_(std::make_unique<WorkerPool>(kNetworkWorkers, kNetworkWaiting)),
      bodies_(kBodyBudgetBytes, kMaxBodyBytes) {}

ApiServer::~ApiServer() {
  // No new connections; the handlers queued or running finish and resume
  // their connections before the server stops. A quiesced server leaves its
  // listening socket to us; one that could not be quiesced closes it itself.
  for (Door* door : {&controllers_, &operators_}) {
    if (door->daemon && MHD_quiesce_daemon(door->daemon) == MHD_INVALID_SOCKET) {
      (void)door->listener.release();
    }
  }
  computePool_.reset();
  networkPool_.reset();
  for (Door* door : {&controllers_, &operators_}) {
    if (door->daemon) MHD_stop_daemon(door->daemon);
  }
}

WorkerPool& ApiServer::pool(bool waitsOnNetwork) {
  return waitsOnNetwork ? *networkPool_ : *computePool_;
}

}  // namespace kestrova
