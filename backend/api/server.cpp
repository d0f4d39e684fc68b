#include "server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "api_server.h"
#include "body_decoding.h"
#include "handlers.h"
#include "log.h"

namespace kestrova {
namespace {

struct Route {
  const char* method;
  const char* path;
  Handler handler;
  bool runsOnWorker;  // may block: downloads, ICE gathering
  bool readsForm;     // looks up form values in the body
};

constexpr Route kRoutes[] = {
    {"GET", "/swagger", SwaggerUI, false, false},
    {"GET", "/swagger/doc.json", SwaggerJSON, false, false},
    {"GET", "/health", HealthCheck, false, false},
    {"GET", "/config", GetConfig, false, false},
    {"POST", "/config", UpdateConfig, true, false},
    {"POST", "/standby", Standby, false, false},
    {"POST", "/wait", Wait, false, false},
    {"POST", "/payment", Payment, false, false},
    {"POST", "/gate_in", GateIn, false, false},
    {"POST", "/gate_out", GateOut, false, false},
    {"POST", "/alert", Alert, true, false},
    {"POST", "/indicator", Indicator, false, true},
    {"POST", "/restart-service", RestartService, false, false},
    {"POST", "/signaling", Signaling, true, true},
    {"GET", "/swagger/swagger-ui.css", SwaggerUIStyle, false, false},
    {"GET", "/swagger/swagger-ui-bundle.js", SwaggerUIBundle, false, false},
    {"GET", "/swagger/swagger-ui-standalone-preset.js", SwaggerUIStandalonePreset, false, false},
    {"GET", "/viewer", Viewer, false, false},
};

constexpr const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
constexpr const char* kAllowedHeaders =
    "Origin,Content-Type,Accept,Content-Length,Accept-Language,Accept-Encoding,Connection,"
    "Access-Control-Allow-Origin";
constexpr unsigned kListenBacklog = 4096;
constexpr unsigned kConnectionLimit = 16384;
constexpr unsigned kPollingThreads = 2;

Reply plainReply(unsigned status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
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

// What the server knows about one request, from its first line to its end.
struct Exchange {
  bool started = false;
  bool queued = false;
  bool allowOrigin = false;  // reply carries Access-Control-Allow-Origin: *
  bool varyOrigin = false;   // reply carries Vary: Origin
  const Route* route = nullptr;
  std::optional<Reply> early;     // decided before the body: no handler runs
  std::optional<Reply> finished;  // written by a worker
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
  if (exchange.varyOrigin) MHD_add_response_header(response, "Vary", "Origin");
  if (exchange.allowOrigin) MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  MHD_Result result = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  if (result == MHD_YES) exchange.queued = true;
  return result;
}

MHD_Result answerPreflight(MHD_Connection* connection, Exchange& exchange) {
  MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Vary", "Access-Control-Request-Method");
  MHD_add_response_header(response, "Vary", "Access-Control-Request-Headers");
  MHD_add_response_header(response, "Vary", "Origin");
  MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  MHD_add_response_header(response, "Access-Control-Allow-Methods", kAllowedMethods);
  MHD_add_response_header(response, "Access-Control-Allow-Headers", kAllowedHeaders);
  MHD_Result result = MHD_queue_response(connection, MHD_HTTP_NO_CONTENT, response);
  MHD_destroy_response(response);
  if (result == MHD_YES) exchange.queued = true;
  return result;
}

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

Reply tooLargeReply() { return plainReply(413, "Request Entity Too Large"); }

// The first call of a request: CORS, the declared body size, the route.
MHD_Result beginExchange(MHD_Connection* connection, const char* url, const char* method,
                         Exchange& exchange) {
  exchange.started = true;
  std::string_view verb = method;
  if (!header(connection, "Origin").empty()) {
    if (verb == "OPTIONS") {
      if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                      "Access-Control-Request-Method")) {
        return answerPreflight(connection, exchange);
      }
      exchange.varyOrigin = true;
    } else {
      exchange.allowOrigin = true;
    }
  }

  std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxBodyBytes) {
    exchange.early = tooLargeReply();
    return queueReply(connection, exchange, *exchange.early);
  }

  std::string key = routeKey(url);
  bool pathKnown = false;
  for (const Route& route : kRoutes) {
    if (key != route.path) continue;
    pathKnown = true;
    if (verb == route.method) {
      exchange.route = &route;
      return MHD_YES;
    }
  }
  exchange.early = pathKnown ? plainReply(405, "405 method not allowed")
                             : plainReply(404, "404 page not found");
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

MHD_Result runHandler(ApiServer& server, MHD_Connection* connection, Exchange& exchange) {
  HttpRequest& request = exchange.request;
  request.contentType = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (exchange.route->readsForm) readFormBody(connection, request);
  if (!exchange.route->runsOnWorker) {
    Reply reply = exchange.route->handler(server.app(), request);
    return queueReply(connection, exchange, reply);
  }
  MHD_suspend_connection(connection);
  server.workerStarted();
  std::thread([&server, connection, &exchange] {
    exchange.finished = exchange.route->handler(server.app(), exchange.request);
    MHD_resume_connection(connection);
    server.workerFinished();
  }).detach();
  return MHD_YES;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* upload, size_t* uploadSize, void** context) {
  auto& server = *static_cast<ApiServer*>(cls);
  auto& exchange = *static_cast<Exchange*>(*context);
  if (!exchange.started) return beginExchange(connection, url, method, exchange);

  if (*uploadSize > 0) {
    std::size_t size = *uploadSize;
    *uploadSize = 0;
    if (exchange.early) return MHD_YES;  // the reply is decided: drop the rest
    std::string& body = exchange.request.body;
    if (body.size() + size > kMaxBodyBytes) {
      // A body without a declared length, counted as it arrives.
      std::string().swap(body);
      exchange.early = tooLargeReply();
      queueReply(connection, exchange, *exchange.early);
      return MHD_YES;
    }
    if (body.empty()) {
      std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
      // Room for the JSON parser to read past the end without a copy.
      if (!length.empty()) body.reserve(std::strtoull(length.c_str(), nullptr, 10) + kJsonPadding);
    }
    body.append(upload, size);
    return MHD_YES;
  }

  if (exchange.queued) return MHD_YES;
  if (exchange.early) return queueReply(connection, exchange, *exchange.early);
  if (exchange.finished) return queueReply(connection, exchange, *exchange.finished);
  return runHandler(server, connection, exchange);
}

// Takes the raw first-line URI: the query string is decoded here with the
// form rules, the path is left for the router as sent.
void* onRequestLine(void*, const char* uri, MHD_Connection*) {
  auto* exchange = new Exchange;
  if (const char* query = std::strchr(uri, '?')) {
    exchange->request.query = parseUrlEncoded(query + 1);
  }
  return exchange;
}

void onRequestDone(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*context);
  *context = nullptr;
}

size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

void onServerMessage(void*, const char* format, va_list args) {
  char message[1024];
  std::vsnprintf(message, sizeof message, format, args);
  std::string_view line = message;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  logLine(line);
}

// Thousands of held connections need as many descriptors.
void raiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

Result<int> openListener(const std::string& host, std::int64_t port) {
  std::string address = listenAddress(host, port);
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
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    return Error{"listen tcp4: lookup " + host + ": " + gai_strerror(rc)};
  }
  sockaddr_in socketAddress;
  std::memcpy(&socketAddress, found->ai_addr, sizeof socketAddress);
  freeaddrinfo(found);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error{"listen tcp4 " + address + ": socket: " + std::strerror(errno)};
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
    std::string error = "listen tcp4 " + address + ": bind: " + std::strerror(errno);
    close(fd);
    return Error{error};
  }
  if (listen(fd, kListenBacklog) != 0) {
    std::string error = "listen tcp4 " + address + ": listen: " + std::strerror(errno);
    close(fd);
    return Error{error};
  }
  return fd;
}

}  // namespace

std::string listenAddress(const std::string& host, std::int64_t port) {
  return host + ":" + std::to_string(port);
}

Result<std::unique_ptr<ApiServer>> ApiServer::Start(App& app, const std::string& host,
                                                    std::int64_t port) {
  auto listener = openListener(host, port);
  if (!listener) return Error{listener.error()};
  raiseDescriptorLimit();

  std::unique_ptr<ApiServer> server(new ApiServer(app));
  server->listenFd_ = *listener;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(server->listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
  server->port_ = ntohs(bound.sin_port);

  server->daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
          MHD_USE_ERROR_LOG,
      0, nullptr, nullptr, onRequest, server.get(),  //
      MHD_OPTION_EXTERNAL_LOGGER, onServerMessage, nullptr, //
      MHD_OPTION_LISTEN_SOCKET, server->listenFd_,   //
      MHD_OPTION_THREAD_POOL_SIZE, kPollingThreads,  //
      MHD_OPTION_CONNECTION_TIMEOUT, 0u,             //
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, //
      MHD_OPTION_LISTEN_BACKLOG_SIZE, kListenBacklog, //
      MHD_OPTION_UNESCAPE_CALLBACK, keepEscapes, nullptr,  //
      MHD_OPTION_URI_LOG_CALLBACK, onRequestLine, nullptr, //
      MHD_OPTION_NOTIFY_COMPLETED, onRequestDone, nullptr, //
      MHD_OPTION_END);
  if (!server->daemon_) {
    close(server->listenFd_);
    return Error{"listen tcp4 " + listenAddress(host, port) + ": the HTTP server did not start"};
  }
  return server;
}

ApiServer::~ApiServer() {
  {
    std::unique_lock lock(workersMu_);
    workersDone_.wait(lock, [this] { return workers_ == 0; });
  }
  MHD_stop_daemon(daemon_);
}

void ApiServer::workerStarted() {
  std::lock_guard lock(workersMu_);
  ++workers_;
}

void ApiServer::workerFinished() {
  std::lock_guard lock(workersMu_);
  if (--workers_ == 0) workersDone_.notify_all();
}

void StartAPIServer(App& app, const std::string& host, std::int64_t port) {
  std::string address = listenAddress(host, port);
  logf("Starting API server on {}", address);
  auto server = ApiServer::Start(app, host, port);
  if (!server) fatalf("Failed to start API server: {}", server.error());
  // Serves until the process ends; the server is never stopped.
  (void)server->release();
  while (true) pause();
}

}  // namespace kestrova
