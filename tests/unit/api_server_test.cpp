// The server over real HTTP: routing, CORS, body limits, health and restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "unit/api_test_support.h"

namespace kestrova::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct RouteCase {
  const char* method;
  const char* path;
  long status;
};

TEST_F(ApiServerTest, RoutesMatchCaseInsensitiveWithoutTrailingSlashOrDecoding) {
  const RouteCase cases[] = {
      {"GET", "/health", 200},
      {"GET", "/Health", 200},
      {"GET", "/HEALTH", 200},
      {"GET", "/health/", 200},
      {"GET", "/health//", 200},
      {"GET", "/%68ealth", 404},  // escapes are not decoded before matching
      {"GET", "/health/x", 404},
      {"GET", "//health", 404},
      {"GET", "/", 404},
      {"POST", "/health", 405},
      {"HEAD", "/health", 405},
      {"DELETE", "/config", 405},
      {"OPTIONS", "/health", 405},
      {"GET", "/standby", 405},
      {"GET", "/restart", 404},
      {"GET", "/swagger", 200},
      {"GET", "/SWAGGER/doc.json/", 200},
      {"GET", "/config", 200},
  };
  for (const auto& c : cases) {
    auto r = httpCall({c.method, base_ + c.path});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
  }
  EXPECT_TRUE(host_.events().empty());
}

TEST_F(ApiServerTest, HealthReplyIsCompactJsonWithoutServerHeader) {
  auto r = get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"API server is running"})");
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_FALSE(r.has("server"));
  EXPECT_FALSE(r.has("access-control-allow-origin"));
  EXPECT_FALSE(r.has("vary"));
}

TEST_F(ApiServerTest, PreflightAnswersEveryPathWithTheFourHeaders) {
  for (const char* path : {"/health", "/gate_in", "/nowhere"}) {
    auto r = httpCall({"OPTIONS",
                       base_ + path,
                       "",
                       {"Origin: http://controller.local", "Access-Control-Request-Method: POST",
                        "Access-Control-Request-Headers: content-type"}});
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.all("vary"),
              (std::vector<std::string>{"Access-Control-Request-Method",
                                        "Access-Control-Request-Headers", "Origin"}));
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(r.header("access-control-allow-headers"),
              "Origin,Content-Type,Accept,Content-Length,Accept-Language,Accept-Encoding,"
              "Connection,Access-Control-Allow-Origin");
    EXPECT_FALSE(r.has("access-control-allow-credentials"));
    EXPECT_FALSE(r.has("access-control-max-age"));
  }
}

struct CorsCase {
  const char* name;
  const char* method;
  const char* path;
  std::vector<std::string> headers;
  long status;
  const char* allowOrigin;  // nullptr: header absent
  std::vector<std::string> vary;
};

TEST_F(ApiServerTest, CorsHeadersOnOrdinaryReplies) {
  const CorsCase cases[] = {
      {"no origin", "GET", "/health", {}, 200, nullptr, {}},
      {"empty origin", "GET", "/health", {"Origin:"}, 200, nullptr, {}},
      {"origin on success", "GET", "/health", {"Origin: http://a"}, 200, "*", {}},
      {"origin on 400",
       "POST",
       "/gate_in",
       {"Origin: http://a", "Content-Type: application/json"},
       400,
       "*",
       {}},
      {"origin on 404", "GET", "/missing", {"Origin: http://a"}, 404, "*", {}},
      {"options without request method",
       "OPTIONS",
       "/health",
       {"Origin: http://a"},
       405,
       nullptr,
       {"Origin"}},
      {"preflight needs an origin",
       "OPTIONS",
       "/health",
       {"Access-Control-Request-Method: POST"},
       405,
       nullptr,
       {}},
  };
  for (const auto& c : cases) {
    std::string body = std::string(c.method) == "POST" ? "{}" : "";
    auto r = httpCall({c.method, base_ + c.path, body, c.headers});
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.allowOrigin) {
      EXPECT_EQ(r.header("access-control-allow-origin"), c.allowOrigin) << c.name;
    } else {
      EXPECT_FALSE(r.has("access-control-allow-origin")) << c.name;
    }
    EXPECT_EQ(r.all("vary"), c.vary) << c.name;
  }
}

// What came back on a raw connection after sending `request`: the bytes, and
// whether the server closed the connection within `wait`.
struct RawExchange {
  std::string received;
  bool closed = false;

  long status() const {
    if (received.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::strtol(received.c_str() + 9, nullptr, 10);
  }
};

RawExchange sendRaw(int port, const std::string& request, milliseconds wait) {
  RawExchange exchange;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return exchange;
  }
  // The server may answer and close before reading all of it.
  (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = steady_clock::now() + wait;
  char buffer[4096];
  while (steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      exchange.closed = true;
      break;
    }
    exchange.received.append(buffer, n);
  }
  close(fd);
  return exchange;
}

TEST_F(ApiServerTest, BodiesOverFiftyMebibytesAreRefusedAndTheServerGoesOn) {
  const std::string limitBody(kMaxBodyBytes, 'x');
  // Declared length over the limit: refused before the body is read.
  // Only the headers are sent: a client that went on sending the body could
  // find the connection reset, by the close that follows the reply, before it
  // read the reply.
  std::string over = limitBody + "x";
  auto declared = sendRaw(server_->port(),
                          "POST /standby HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: " +
                              std::to_string(over.size()) + "\r\n\r\n",
                          milliseconds(5000));
  EXPECT_EQ(declared.status(), 413) << declared.received.substr(0, 200);
  std::string head = declared.received.substr(0, declared.received.find("\r\n\r\n"));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(head.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos)
      << head;

  // Without a declared length the body is counted as it arrives.
  auto chunked = httpCall({"POST",
                           base_ + "/standby",
                           over,
                           {"Content-Type: application/json"},
                           /*chunked=*/true});
  EXPECT_EQ(chunked.status, 413) << chunked.error;

  // Exactly at the limit the handler runs (and refuses the non-JSON body).
  auto atLimit = post("/standby", limitBody);
  EXPECT_EQ(atLimit.status, 400);
  EXPECT_TRUE(host_.events().empty());

  EXPECT_EQ(get("/health").status, 200);
}

std::string queryOf(int parameters) {
  std::string query;
  for (int i = 0; i < parameters; ++i) {
    query += (i ? "&p" : "p") + std::to_string(i) + "=v";
  }
  return query;
}

// Request lines and header sets beyond what the server keeps per connection
// are answered and the connection closed, never left hanging.
TEST_F(ApiServerTest, OversizedRequestLinesAndHeadersAreAnsweredAndClosed) {
  const int port = server_->port();
  struct Case {
    const char* name;
    std::string request;
    long status;
    bool closed;
  } cases[] = {
      {"500 query parameters", "POST /indicator?" + queryOf(500) + " HTTP/1.1\r\nHost: x\r\n\r\n",
       414, true},
      {"201 query parameters", "POST /indicator?" + queryOf(201) + " HTTP/1.1\r\nHost: x\r\n\r\n",
       414, true},
      {"a target one byte over 8 KiB", "GET /" + std::string(8192, 'a') + " HTTP/1.1\r\n\r\n", 414,
       true},
      {"a 40 KB path", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
       true},
      {"600 headers",
       [] {
         std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 600; ++i) request += "X-H" + std::to_string(i) + ": value\r\n";
         return request + "\r\n";
       }(),
       431, true},
      {"one 40 KB header",
       "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n", 431,
       true},
      {"the longest target served: 200 parameters in 8 KiB",
       [] {
         std::string target = "/indicator?" + queryOf(200);
         target += std::string(8192 - target.size(), 'v');
         return "POST " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
       }(),
       200, false},
      {"a usual query", "POST /indicator?" + queryOf(20) + " HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       false},
      {"a usual request", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
  };
  for (const auto& c : cases) {
    auto exchange = sendRaw(port, c.request, milliseconds(c.closed ? 5000 : 500));
    EXPECT_EQ(exchange.status(), c.status) << c.name << ": " << exchange.received.substr(0, 200);
    EXPECT_EQ(exchange.closed, c.closed) << c.name;
  }
  EXPECT_EQ(get("/health").status, 200);
}

TEST_F(ApiServerTest, RestartRepliesAndHasTheHostQuitTenMillisecondsLater) {
  auto r = post("/restart-service", "anything", "text/plain");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"Restart service event received"})");
  EXPECT_EQ(host_.quitDelays(), std::vector{milliseconds(10)});
  EXPECT_TRUE(host_.events().empty());
}

class ApiServerStart : public ::testing::Test, protected TestComponents {};

TEST_F(ApiServerStart, ListenerFailuresNameTheCause) {
  auto first = ApiServer::Start(services(), {.host = "127.0.0.1"});
  ASSERT_TRUE(first.ok());
  std::int64_t taken = (*first)->port();

  struct Case {
    const char* host;
    std::int64_t port;
    const char* fragment;
  } cases[] = {
      {"127.0.0.1", taken, "address already in use"},
      {"::1", 6000, "too many colons"},
      {"127.0.0.1", 70000, "invalid port"},
      {"no-such-host.invalid", 6000, "lookup"},
  };
  for (const auto& c : cases) {
    auto started = ApiServer::Start(services(), {.host = c.host, .port = c.port});
    ASSERT_FALSE(started.ok()) << c.host;
    std::string error = started.error();
    for (char& ch : error) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
  }
  EXPECT_EQ(listenAddress("0.0.0.0", 6000), "0.0.0.0:6000");
  EXPECT_EQ(listenAddress("", 6000), ":6000");
}

TEST_F(ApiServerStart, EmptyHostListensOnEveryIPv4Address) {
  auto server = ApiServer::Start(services(), {});
  ASSERT_TRUE(server.ok()) << server.error();
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    auto r = httpCall({"GET", "http://" + std::string(address) + ":" +
                                  std::to_string((*server)->port()) + "/health"});
    EXPECT_EQ(r.status, 200) << address;
  }
}

}  // namespace
}  // namespace kestrova::testing
