#include "api/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <system_error>

#include "api/access.h"
#include "api/api_server.h"
#include "api/listener.h"
#include "handlers/routes.h"
#include "http/body_decoding.h"
#include "log/log.h"
#include "metrics/program_metrics.h"

namespace kestrova {
namespace {

// A path outside the table, or a method the path does not take, needs a
// token that may at least watch, so that who has none cannot map the API.
constexpr RouteAccess kUnroutedAccess = RouteAccess::kWatch;

constexpr const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr const char* kAllowedHeaders =
    "Origin,Content-Type,Accept,Content-Length,Accept-Language,Accept-Encoding,Connection,"
    "Access-Control-Allow-Origin";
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
// libmicrohttpd 0.9.75 keeps a record (56 bytes) per query parameter in the
// connection's 32 KiB of memory, half of which holds the request as read;
// when the records do not fit it queues an error reply that it then never
// sends, and the connection hangs. Request targets within these bounds always
// fit; longer ones are refused before the library parses them, as servers
// commonly do beyond 8 KiB.
constexpr std::size_t kMaxRequestTargetBytes = 8192;
constexpr std::size_t kMaxQueryParameters = 200;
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

// Route paths match in lower case and without trailing slashes; escapes are
// left as sent.
std::string routeKey(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c += 32;
  }
  return key;
}

// The route table's paths, each once, for the request counts.
void countRequestsByRoute(RequestCounts& requests) {
  std::vector<std::string_view> paths;
  for (const Route& route : routeTable()) {
    if (std::find(paths.begin(), paths.end(), route.path) == paths.end()) {
      paths.push_back(route.path);
    }
  }
  requests.setRoutes(paths);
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
  MHD_add_response_header(response, "Vary", "Access-Control-Request-Method");
  MHD_add_response_header(response, "Vary", "Access-Control-Request-Headers");
  MHD_add_response_header(response, "Vary", "Origin");
  MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  MHD_add_response_header(response, "Access-Control-Allow-Methods", kAllowedMethods);
  // With a token set, browsers must also be allowed to send it.
  static const std::string withToken = std::string(kAllowedHeaders) + ",Authorization";
  MHD_add_response_header(response, "Access-Control-Allow-Headers",
                          server.access().tokenSet() ? withToken.c_str() : kAllowedHeaders);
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
  std::string_view verb = method;
  if (!header(connection, "Origin").empty()) {
    if (verb == "OPTIONS") {
      if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                      "Access-Control-Request-Method")) {
        return answerPreflight(server, connection, exchange);
      }
      exchange.varyOrigin = true;
    } else {
      exchange.allowOrigin = true;
    }
  }

  bool pathKnown = false;
  for (const Route& route : routeTable()) {
    if (key != route.path) continue;
    pathKnown = true;
    if (verb == route.method) {
      exchange.route = &route;
      break;
    }
  }

  if (auto refusal =
          server.access().check(exchange.route ? exchange.route->access : kUnroutedAccess,
                                header(connection, MHD_HTTP_HEADER_AUTHORIZATION),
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
  exchange.early =
      pathKnown ? plainReply(405, "405 method not allowed") : plainReply(404, "404 page not found");
  return queueReply(connection, exchange, *exchange.early);
}

MHD_Result onMultipartField(void* cls, MHD_ValueKind, const char* key, const char* filename,
                            const char*, const char*, const char* data, uint64_t offset,
                            size_t size) {
  auto* fields = static_cast<std::vector<FormField>*>(cls);
  if (filename) return MHD_YES;  // file parts are not form values
  if (offset == 0 || fields->empty() || fields->back().name != key) {
    fields->push_back({key, {}});
  }
  fields->back().value.append(data, size);
  return MHD_YES;
}

void readFormBody(MHD_Connection* connection, HttpRequest& request) {
  switch (bodyForm(request.contentType)) {
    case BodyForm::UrlEncoded:
      request.urlEncodedBody = parseUrlEncoded(request.body);
      break;
    case BodyForm::Multipart:
      if (MHD_PostProcessor* parser = MHD_create_post_processor(
              connection, 64 * 1024, onMultipartField, &request.multipartBody)) {
        MHD_post_process(parser, request.body.data(), request.body.size());
        MHD_destroy_post_processor(parser);
      }
      break;
    default:
      break;
  }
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

bool fitsConnectionMemory(std::string_view target) {
  if (target.size() > kMaxRequestTargetBytes) return false;
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return true;
  // The library splits the query at each '&' into one record.
  return static_cast<std::size_t>(std::count(target.begin() + query, target.end(), '&')) <
         kMaxQueryParameters;
}

// Answers 414 on the connection's socket before the library reads the request
// line any further, then shuts the socket both ways: the library sees the
// hang-up and closes the connection. Over TLS the reply would have to be
// encrypted by the library, which has not got that far: the socket is only
// shut.
void refuseRequestTarget(MHD_Connection* connection, bool tls) {
  static constexpr std::string_view kReply =
      "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n\r\nURI Too Long";
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (!info) return;
  // Nothing else has been written for this request: a fresh send buffer
  // takes the whole reply.
  if (!tls) (void)send(info->connect_fd, kReply.data(), kReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(info->connect_fd, SHUT_RDWR);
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

// What config.yaml asks of access: warnings for what cannot work as written,
// and one line saying what is on (nothing when all is off, as before).
void logAccessSettings(const ServerSettings& config, const ClientList& clients, bool tls) {
  for (const std::string& entry : clients.malformed) {
    logf("Warning: allowed_clients: skipping \"{}\": not an IPv4 address or CIDR range", entry);
  }
  if (clients.restricted && clients.ranges.empty()) {
    logLine("Warning: allowed_clients has no valid entry: every connection is refused");
  }
  if (!config.viewerToken.empty() && config.viewerToken == config.apiToken) {
    logLine("Warning: viewer_token is the same as api_token: whoever watches may also command");
  }
  if (!config.viewerToken.empty() && config.apiToken.empty()) {
    logLine(
        "Warning: viewer_token is set without api_token: the display commands stay open to "
        "anyone");
  }
  if (config.apiToken.empty() && config.viewerToken.empty() && !clients.restricted && !tls) return;
  logf(
      "API access: api_token {}, viewer_token {}, allowed_clients {}, {}",
      config.apiToken.empty() ? "not set" : "set", config.viewerToken.empty() ? "not set" : "set",
      clients.restricted ? std::to_string(clients.ranges.size()) + " valid entries" : "any address",
      tls ? "HTTPS only" : "plain HTTP");
}

// Where an operator's browser finds the live view: the configured address,
// or for every address each of the machine's own (loopback only when there
// is no other).
std::string liveViewAddresses(const std::string& host, std::uint16_t port, bool tls) {
  std::vector<std::string> hosts;
  if (!host.empty() && host != "0.0.0.0") {
    hosts.push_back(host);
  } else if (ifaddrs* interfaces = nullptr; getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
      sockaddr_in address;
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      std::string text = addressText(ntohl(address.sin_addr.s_addr));
      if (std::find(hosts.begin(), hosts.end(), text) == hosts.end()) hosts.push_back(text);
    }
    freeifaddrs(interfaces);
  }
  if (hosts.empty()) hosts.push_back("127.0.0.1");
  std::string urls;
  for (const std::string& name : hosts) {
    if (!urls.empty()) urls += ", ";
    urls += fmt::format("{}://{}:{}/viewer", tls ? "https" : "http", name, port);
  }
  return urls;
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
  logAccessSettings(settings, clients, tls->enabled());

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

std::unique_ptr<ApiServer> StartAPIServer(const Services& services,
                                          const ServerSettings& settings) {
  const std::string& host = settings.host;
  std::string address = listenAddress(host, settings.port);
  const bool https = !settings.tlsCert.empty() || !settings.tlsKey.empty();
  logf("Starting API server on {}{}", address, https ? " (HTTPS)" : "");
  auto server = ApiServer::Start(services, settings);
  if (!server) fatalf("Failed to start API server: {}", server.error());
  if ((*server)->operatorPort() != 0) {
    logf("Operator port on {}: live view at {}", listenAddress(host, (*server)->operatorPort()),
         liveViewAddresses(host, (*server)->operatorPort(), (*server)->servesTls()));
  } else if (!(*server)->operatorProblem().empty()) {
    logf("Warning: No operator port: {}; the pages are served on the API's port alone",
         (*server)->operatorProblem());
  }
  return std::move(*server);
}

}  // namespace kestrova
