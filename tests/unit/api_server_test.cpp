// The server over real HTTP: routing, CORS, body limits, health and restart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The status of a raw reply; 0 when none came.
long statusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::strtol(reply.c_str() + 9, nullptr, 10);
}

// Where the first reply in `bytes` ends once all of it has come: its head and
// the body its Content-Length declares. A reply that declares no length ends
// with the connection.
std::optional<std::size_t> replyEnd(const std::string& bytes) {
  const auto headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  const std::string head = lowered(bytes.substr(0, headEnd + 2));
  const std::string field = "\r\ncontent-length:";
  const auto length = head.find(field);
  if (length == std::string::npos) return std::nullopt;
  const std::size_t end = headEnd + 4 + std::stoul(head.substr(length + field.size()));
  if (bytes.size() < end) return std::nullopt;
  return end;
}

// A connection of the test's own, for requests curl would not send as they
// are. Every read ends on an event, a whole reply or the server's close; the
// limit only keeps a broken server from hanging the test.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    closed_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // The server may answer and close before it has read all of `request`.
  void send(const std::string& request) {
    (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }

  // The next whole reply; what came before the server closed, if it closed
  // first (empty when nothing came).
  std::string readReply() {
    while (true) {
      if (auto end = replyEnd(received_)) {
        std::string reply = received_.substr(0, *end);
        received_.erase(0, *end);
        return reply;
      }
      if (!receive()) return std::exchange(received_, {});
    }
  }

  // True once the server has closed the connection, reading whatever else
  // it sends before.
  bool closedByServer() {
    while (receive()) {
    }
    return closed_;
  }

 private:
  // Appends the next bytes; false once the server has closed, or at the limit.
  bool receive() {
    if (closed_) return false;
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline_ - steady_clock::now()).count();
    pollfd ready{fd_, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, n);
    return true;
  }

  int fd_;
  bool closed_ = false;
  std::string received_;
  const steady_clock::time_point deadline_ = steady_clock::now() + std::chrono::seconds(30);
};

TEST_F(ApiServerTest, BodiesOverFiftyMebibytesAreRefusedAndTheServerGoesOn) {
  const std::string limitBody(kMaxBodyBytes, 'x');
  // Declared length over the limit: refused before the body is read.
  // Only the headers are sent: a client that went on sending the body could
  // find the connection reset, by the close that follows the reply, before it
  // read the reply.
  std::string over = limitBody + "x";
  RawConnection connection(server_->port());
  connection.send(
      "POST /standby HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(over.size()) + "\r\n\r\n");
  const std::string declared = connection.readReply();
  EXPECT_EQ(statusOf(declared), 413) << declared.substr(0, 200);
  const std::string head = lowered(declared.substr(0, declared.find("\r\n\r\n")));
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
// are answered and the connection closed, never left hanging. Those it serves
// leave the connection open: a second request on it is answered too.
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
    RawConnection connection(port);
    connection.send(c.request);
    const std::string reply = connection.readReply();
    EXPECT_EQ(statusOf(reply), c.status) << c.name << ": " << reply.substr(0, 200);
    if (c.closed) {
      EXPECT_TRUE(connection.closedByServer()) << c.name;
    } else {
      connection.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      const std::string again = connection.readReply();
      EXPECT_EQ(statusOf(again), 200) << c.name << ", then /health: " << again.substr(0, 200);
    }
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
