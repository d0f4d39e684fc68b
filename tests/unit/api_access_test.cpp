// Who may use the API, over real HTTP(S) on loopback: tokens by route, the
// limit on guessing them, the client allow-list from several 127.0.0.x
// addresses, and HTTPS with a certificate made by openssl.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "api/server.h"
#include "handlers/routes.h"
#include "program/settings.h"
#include "unit/api_test_support.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using Clock = AccessGuard::Clock;

// Each server test builds a Config, lets AccessTest::start bring up a real server from it, and
// sends requests through call with a chosen credential and source address. It then compares
// status, headers and body, the events that reached the host, the metrics and the captured log.
// Tests that read the log begin the capture before start and destroy the server before taking it,
// so that start-up lines are included. The timing of the guessing limit and the parsing of the
// client list are tested directly on AccessGuard and parseAllowedClients, without a server.
// TlsTest adds a temporary folder with a certificate and key to the same fixture.
constexpr const char* kApiToken = "api-7Qx2rVb9LmT4wZ8cK1sN";
constexpr const char* kViewerToken = "view-3Hd6pYf0GjR5uE9aW2tB";

// The refusal bodies are compared whole, so any change of wording or JSON form fails these tests.
// The first two go with status 401, the third with 403 and the last with 429.
constexpr const char* kMissingTokenJson =
    R"({"error":"missing token: this display needs the header Authorization: Bearer followed by its token"})";
constexpr const char* kWrongTokenJson =
    R"({"error":"wrong token: the token sent is not this display's"})";
constexpr const char* kWatchOnlyJson =
    R"({"error":"forbidden: this token may only watch the screen, not command or configure the display"})";
constexpr const char* kTooManyGuessesJson =
    R"({"error":"too many wrong tokens from this address: try again after the time in Retry-After"})";

// What each route needs, written out here rather than read from the server,
// so that a route added without a decision fails the route table test.
const std::map<std::string, RouteAccess> kExpectedAccess = {
    {"GET /health", RouteAccess::kAlways},
    {"GET /swagger", RouteAccess::kPage},
    {"GET /swagger/doc.json", RouteAccess::kPage},
    {"GET /swagger/swagger-ui.css", RouteAccess::kPage},
    {"GET /swagger/swagger-ui-bundle.js", RouteAccess::kPage},
    {"GET /swagger/swagger-ui-standalone-preset.js", RouteAccess::kPage},
    {"GET /viewer", RouteAccess::kPage},
    {"GET /wall", RouteAccess::kPage},
    {"GET /config", RouteAccess::kWatch},
    {"GET /metrics", RouteAccess::kWatch},
    {"GET /screenshot", RouteAccess::kWatch},
    {"POST /signaling", RouteAccess::kWatch},
    {"POST /config", RouteAccess::kCommand},
    {"POST /standby", RouteAccess::kCommand},
    {"POST /wait", RouteAccess::kCommand},
    {"POST /payment", RouteAccess::kCommand},
    {"POST /gate_in", RouteAccess::kCommand},
    {"POST /gate_out", RouteAccess::kCommand},
    {"POST /alert", RouteAccess::kCommand},
    {"POST /indicator", RouteAccess::kCommand},
    {"POST /restart-service", RouteAccess::kCommand},
};

// The values name what the client sends, not what the server accepts: where no viewer token is
// configured, kViewer is just another wrong token. The route test prints them as numbers in its
// trace, 0 for kNone to 3 for kApi.
enum class Credential { kNone, kWrong, kViewer, kApi };

// Returns whole header lines ready to append to a request; kNone gives no Authorization header at
// all rather than an empty one.
std::vector<std::string> authorization(Credential credential) {
  switch (credential) {
    case Credential::kNone:
      return {};
    case Credential::kWrong:
      return {"Authorization: Bearer not-the-token"};
    case Credential::kViewer:
      return {std::string("Authorization: Bearer ") + kViewerToken};
    case Credential::kApi:
      return {std::string("Authorization: Bearer ") + kApiToken};
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of a function that must return something.
  return {};
}

// The value of an unlabelled sample in a /metrics text; -1 when absent.
double metricValue(const std::string& text, const std::string& name) {
  // The pattern wants a line break right before the name and a space right after it, so comment
  // lines and samples with labels do not match. A line such as "kestrova_clients_blocked_total 3"
  // between two line breaks yields 3. The name goes into the pattern unescaped and so must hold no
  // regex characters.
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("\n" + name + " ([0-9.e+]+)\n"))) return -1;
  return std::stod(match[1]);
}

// GoogleTest makes a new fixture for each test, so no server or recorded event carries over. start
// must run before call, because base_ is empty until then.
class AccessTest : public ::testing::Test, protected TestComponents {
 protected:
  // Stops the server while the components it was started with still exist. Tests that read the log
  // have already reset the pointer; resetting it again does nothing.
  void TearDown() override { server_.reset(); }

  // Takes the settings by value because it overwrites the host and the operator port. ASSERT_TRUE
  // can only be used in a function returning void, so a failed start is reported through
  // GoogleTest and not by a return value.
  void start(Config config) {
    config.Host = "127.0.0.1";
    config.OperatorPort = 0;
    auto started = ApiServer::Start(services(documentSettings(config)), serverSettings(config));
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
    // Plain http even when the settings turn on TLS: the HTTPS tests build their own address and
    // use this one to show that plain HTTP gets no reply on the same port.
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  HttpResponse call(const std::string& method, const std::string& path, Credential credential,
                    const std::string& source = "127.0.0.1") {
    HttpRequestSpec spec{method, base_ + path, "", authorization(credential)};
    if (method == "POST") {
      spec.body = "{}";
      spec.headers.push_back("Content-Type: application/json");
    }
    spec.source = source;
    return httpCall(spec);
  }

  std::unique_ptr<ApiServer> server_;
  std::string base_;
};

// Every route with each credential, both tokens set: the status class it
// gets, and neither token anywhere in the replies or the log.
TEST_F(AccessTest, EveryRouteByCredentialWithBothTokens) {
  StderrCapture captured;
  Config config;
  config.ApiToken = kApiToken;
  config.ViewerToken = kViewerToken;
  start(config);

  std::string everything;  // every reply, headers and body
  int wrongFrom = 1;
  for (const Route& rule : routeTable()) {
    const std::string route = std::string(rule.method) + " " + std::string(rule.path);
    auto expected = kExpectedAccess.find(route);
    // Must stop the test here, since the next line reads through the iterator and end() has no
    // entry to read.
    ASSERT_NE(expected, kExpectedAccess.end()) << route << " has no expected access";
    EXPECT_EQ(rule.access, expected->second) << route;

    for (Credential credential :
         {Credential::kNone, Credential::kWrong, Credential::kViewer, Credential::kApi}) {
      // Wrong tokens each come from an address of their own: this table is
      // not about the guessing limit.
      const std::string source =
          credential == Credential::kWrong ? "127.0.1." + std::to_string(wrongFrom++) : "127.0.0.1";
      HttpResponse r = call(std::string(rule.method), std::string(rule.path), credential, source);
      SCOPED_TRACE(route + " with credential " + std::to_string(static_cast<int>(credential)));
      ASSERT_EQ(r.error, "");
      for (const auto& [name, value] : r.headers) everything += name + ": " + value + "\n";
      everything += r.body + "\n";

      // Routes of the other two kinds fall to the last branch with every credential, so even a
      // wrong token sent to GET /viewer must not be refused.
      const bool guarded =
          rule.access == RouteAccess::kWatch || rule.access == RouteAccess::kCommand;
      if (guarded && credential == Credential::kNone) {
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kMissingTokenJson);
        EXPECT_EQ(r.header("www-authenticate"), "Bearer");
      } else if (guarded && credential == Credential::kWrong) {
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kWrongTokenJson);
        // The challenge tells the two 401 cases apart for a client: bare when no token came, with
        // invalid_token when one came and did not match.
        EXPECT_EQ(r.header("www-authenticate"), "Bearer error=\"invalid_token\"");
      } else if (rule.access == RouteAccess::kCommand && credential == Credential::kViewer) {
        // The viewer token is known but not enough, hence 403 and not 401. On a watching route the
        // same token falls to the last branch and passes.
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, kWatchOnlyJson);
      } else {
        // Reached its handler, which may refuse the empty body on its own.
        EXPECT_TRUE(r.status != 401 && r.status != 403 && r.status != 429) << r.status;
      }
    }
  }
  // Outside the table: a token that may watch is needed before a 404 or 405.
  EXPECT_EQ(call("GET", "/nowhere", Credential::kNone).status, 401);
  EXPECT_EQ(call("GET", "/nowhere", Credential::kViewer).status, 404);
  EXPECT_EQ(call("GET", "/standby", Credential::kNone).status, 401);
  // Only POST /standby is a command. A GET there needs no more than the right to watch, so the
  // viewer token passes the guard and the method itself is then refused.
  EXPECT_EQ(call("GET", "/standby", Credential::kViewer).status, 405);

  // With a token set, the API document declares it (never holds it).
  auto doc = call("GET", "/swagger/doc.json", Credential::kNone);
  EXPECT_NE(doc.body.find(R"("securityDefinitions": {)"), std::string::npos);
  everything += doc.body;

  server_.reset();
  const std::string log = captured.take();
  EXPECT_NE(log.find("API access: api_token set, viewer_token set, allowed_clients any address, "
                     "plain HTTP"),
            std::string::npos)
      << log;
  // The replies searched include header values as well as bodies, so a token echoed in a challenge
  // or a CORS header would be found too.
  for (const char* token : {kApiToken, kViewerToken}) {
    EXPECT_EQ(everything.find(token), std::string::npos) << token << " in a reply";
    EXPECT_EQ(log.find(token), std::string::npos) << token << " in the log";
  }
}

TEST_F(AccessTest, OnlyAnApiTokenGuardsEverythingButHealthAndPages) {
  Config config;
  config.ApiToken = kApiToken;
  start(config);
  struct Case {
    const char* method;
    const char* path;
    Credential credential;
    long status;
  };
  // Exactly one case is an accepted command, the last one; the event count after the loop relies
  // on this.
  const Case cases[] = {
      {"GET", "/health", Credential::kNone, 200},
      {"GET", "/viewer", Credential::kNone, 200},
      {"GET", "/swagger/doc.json", Credential::kNone, 200},
      {"GET", "/metrics", Credential::kNone, 401},
      {"GET", "/metrics", Credential::kApi, 200},
      {"GET", "/config", Credential::kViewer, 401},  // no viewer token set: just a wrong one
      {"POST", "/standby", Credential::kNone, 401},
      {"POST", "/standby", Credential::kApi, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.method, c.path, c.credential).status, c.status) << c.method << " " << c.path;
  }
  // One event for two POST requests shows that the refused command never reached the host. The
  // size is asserted first because the next line indexes the list.
  ASSERT_EQ(host_.events().size(), 1u);
  EXPECT_EQ(host_.events()[0].name, "standby");

  // The scheme name is case-insensitive; another scheme is no token at all.
  EXPECT_EQ(
      httpCall({"GET", base_ + "/config", "", {std::string("Authorization: bearer  ") + kApiToken}})
          .status,
      200);
  auto basic = httpCall({"GET", base_ + "/config", "", {"Authorization: Basic dXNlcjpwYXNz"}});
  EXPECT_EQ(basic.status, 401);
  EXPECT_EQ(basic.body, kMissingTokenJson);

  // Browsers may now send the token across origins.
  auto preflight =
      httpCall({"OPTIONS",
                base_ + "/standby",
                "",
                {"Origin: http://controller.local", "Access-Control-Request-Method: POST",
                 "Access-Control-Request-Headers: authorization,content-type"}});
  // Browsers send a preflight without the token, so it has to be answered before any token is
  // asked for; otherwise no page could go on to send the real request.
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-headers"),
            "Origin,Content-Type,Accept,Content-Length,Accept-Language,Accept-Encoding,"
            "Connection,Access-Control-Allow-Origin,Authorization");
  auto refused = httpCall({"POST", base_ + "/standby", "{}", {"Origin: http://controller.local"}});
  EXPECT_EQ(refused.status, 401);
  // A refusal needs this header as well, or the browser would hide the 401 and its text from the
  // calling page.
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
}

TEST_F(AccessTest, AViewerTokenAloneGuardsWatchingAndLeavesCommandsOpen) {
  StderrCapture captured;
  Config config;
  config.ViewerToken = kViewerToken;
  start(config);
  EXPECT_EQ(call("GET", "/metrics", Credential::kNone).status, 401);
  EXPECT_EQ(call("GET", "/metrics", Credential::kViewer).status, 200);
  // Each token guards its own kind of route: with no api_token set, a command passes without any
  // credential, which is what the warning checked below tells the operator.
  EXPECT_EQ(call("POST", "/standby", Credential::kNone).status, 200);
  server_.reset();
  EXPECT_NE(captured.take().find(
                "Warning: viewer_token is set without api_token: the display commands stay open "
                "to anyone"),
            std::string::npos);
}

TEST_F(AccessTest, OneTokenForBothCommandsAndSaysSo) {
  StderrCapture captured;
  Config config;
  config.ApiToken = kApiToken;
  config.ViewerToken = kApiToken;
  start(config);
  // The token sent matches both settings, and the command must pass. If the viewer match were
  // taken first, this would be a 403.
  EXPECT_EQ(call("POST", "/standby", Credential::kApi).status, 200);
  server_.reset();
  EXPECT_NE(captured.take().find(
                "Warning: viewer_token is the same as api_token: whoever watches may also command"),
            std::string::npos);
}

TEST_F(AccessTest, TenWrongTokensBlockTheAddressForAMinuteButNotHealthOrOthers) {
  Config config;
  config.ApiToken = kApiToken;
  config.ViewerToken = kViewerToken;
  start(config);
  const std::string guesser = "127.0.0.9";
  // The counter is compared by its growth, so the test does not depend on where it starts.
  const double blockedBefore =
      metricValue(call("GET", "/metrics", Credential::kApi).body, "kestrova_clients_blocked_total");

  StderrCapture captured;
  for (int i = 1; i <= 9; ++i) {
    // Missing tokens are no guesses.
    EXPECT_EQ(call("GET", "/config", Credential::kNone, guesser).status, 401);
    // After each round only one of the two refusals may count. If missing tokens counted too, the
    // wrong token of round five would be the tenth and get 429 instead of 401.
    EXPECT_EQ(call("GET", "/config", Credential::kWrong, guesser).status, 401) << i;
  }
  // The guess that reaches the limit is itself answered with 429. It goes to another route than
  // the first nine, which shows that the count belongs to the address and not to the route.
  auto tenth = call("POST", "/standby", Credential::kWrong, guesser);
  EXPECT_EQ(tenth.status, 429);
  EXPECT_EQ(tenth.body, kTooManyGuessesJson);
  EXPECT_EQ(tenth.header("retry-after"), "60");

  // Now even the right token and the pages are refused from there...
  for (auto [path, credential] :
       {std::pair{"/config", Credential::kApi}, std::pair{"/swagger", Credential::kNone},
        std::pair{"/config", Credential::kWrong}}) {
    auto r = call("GET", path, credential, guesser);
    EXPECT_EQ(r.status, 429) << path;
    const int retry = std::atoi(r.header("retry-after").c_str());
    // Real time has passed since the block began, so only a range can be checked. atoi gives 0 for
    // text that is not a number, which the lower bound rejects.
    EXPECT_TRUE(retry >= 1 && retry <= 60) << r.header("retry-after");
  }
  // ...but not the health check, nor another address.
  EXPECT_EQ(call("GET", "/health", Credential::kNone, guesser).status, 200);
  EXPECT_EQ(call("GET", "/config", Credential::kApi, "127.0.0.10").status, 200);

  // Fetched while the server still runs, and from an address that is not blocked.
  auto metrics = call("GET", "/metrics", Credential::kApi, "127.0.0.10");
  server_.reset();
  const std::string log = captured.take();
  const std::string line =
      "Access: 127.0.0.9 sent 10 wrong tokens within 60 s: its requests are refused for the next "
      "60 s";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged more than once";
  // One more, although three further requests were refused during the block: the counter counts
  // blocks, not refused requests.
  EXPECT_EQ(metricValue(metrics.body, "kestrova_clients_blocked_total"), blockedBefore + 1);
  EXPECT_NE(metrics.body.find("kestrova_requests_total{route=\"/config\",status=\"429\"}"),
            std::string::npos);
}

// The guessing window on a clock of the test's own.
TEST(AccessGuard, WrongTokensCountWithinASlidingMinuteAndABlockEnds) {
  ProgramMetrics metrics;
  AccessGuard guard(kApiToken, "", metrics);
  const std::string wrong = "Bearer guess";
  const std::string right = std::string("Bearer ") + kApiToken;
  const std::uint32_t client = 0x0a000005;  // 10.0.0.5
  const Clock::time_point t0{std::chrono::hours(1)};
  using std::chrono::seconds;

  // Nine within the minute, the tenth just after the first has aged out.
  for (int i = 0; i < 9; ++i) {
    // The time is passed in, so the window is tested without waiting. A result that holds
    // something is the refusal to send; an empty one lets the request through.
    auto r = guard.check(RouteAccess::kCommand, wrong, client, t0 + seconds(i));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401u);
  }
  // The guesses so far were at 0 to 8 s. At 60 s the first is exactly a minute old and no longer
  // counts, which leaves eight, and this one makes nine.
  EXPECT_EQ(guard.check(RouteAccess::kCommand, wrong, client, t0 + seconds(60))->status, 401u);
  // The tenth within a minute of the second: blocked until a minute on.
  const auto blockedAt = t0 + std::chrono::milliseconds(60500);
  // At 60.5 s the guess made at 1 s is 59.5 s old and still counts: eight old ones, the one at 60
  // s and this one make ten.
  EXPECT_EQ(guard.check(RouteAccess::kCommand, wrong, client, blockedAt)->status, 429u);
  auto during = guard.check(RouteAccess::kCommand, right, client, blockedAt + seconds(59));
  ASSERT_TRUE(during);
  // The right token does not lift the block. With 59 of its 60 seconds gone, Retry-After must say
  // 1.
  EXPECT_EQ(during->status, 429u);
  EXPECT_EQ(during->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
  EXPECT_FALSE(guard.check(RouteAccess::kAlways, wrong, client, blockedAt + seconds(1)));
  // Served: the right token passes, and the count starts again from nothing.
  EXPECT_FALSE(guard.check(RouteAccess::kCommand, right, client, blockedAt + seconds(60)));
  // Nine more at one instant stay under the limit only if nothing earlier is still counted; a
  // single leftover would turn the ninth into a 429.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(guard.check(RouteAccess::kWatch, wrong, client, blockedAt + seconds(61))->status,
              401u);
  }
}

TEST(AllowedClients, AddressesAndRangesParseAndMatch) {
  ClientList list =
      parseAllowedClients({"192.168.1.20", "10.20.0.0/16", "172.16.5.9/24", "0.0.0.0/0x", "10.1.2",
                           "10.1.2.3/33", "::1", "", "10.1.2.3/", "300.1.2.3", " 10.1.2.3"});
  EXPECT_TRUE(list.restricted);
  EXPECT_EQ(list.malformed, (std::vector<std::string>{"0.0.0.0/0x", "10.1.2", "10.1.2.3/33", "::1",
                                                      "", "10.1.2.3/", "300.1.2.3", " 10.1.2.3"}));
  const std::pair<std::uint32_t, bool> cases[] = {
      {0xc0a80114, true},   // 192.168.1.20
      {0xc0a80115, false},  // 192.168.1.21
      {0x0a14ffff, true},   // 10.20.255.255
      {0x0a150000, false},  // 10.21.0.0
      {0xac1005fe, true},   // 172.16.5.254: the host bits of 172.16.5.9/24 are ignored
      {0xac1006fe, false},
  };
  for (auto [address, allowed] : cases) EXPECT_EQ(list.allows(address), allowed) << address;
  EXPECT_TRUE(parseAllowedClients({}).allows(0x01020304));
  // A prefix of 0 is an edge case for the mask: shifting a 32-bit value by 32 is undefined in C++,
  // so it cannot simply be computed like the others.
  EXPECT_TRUE(parseAllowedClients({"0.0.0.0/0"}).allows(0x01020304));
  // A list with no valid entry lets nobody in, unlike an empty list, which lets everybody in. A
  // typing error therefore never opens the display.
  EXPECT_FALSE(parseAllowedClients({"bogus"}).allows(0x01020304));
}

TEST_F(AccessTest, OnlyAllowedClientsConnectFromSeveralLoopbackAddresses) {
  StderrCapture captured;
  Config config;
  config.AllowedClients = {"127.0.0.2", "127.0.1.0/24", "gate-controller", "127.0.0.300"};
  start(config);
  const std::string everyone = base_;

  auto fromAllowed = call("GET", "/metrics", Credential::kNone, "127.0.0.2");
  ASSERT_EQ(fromAllowed.status, 200) << fromAllowed.error;
  const double refusedBefore = metricValue(fromAllowed.body, "kestrova_connections_refused_total");
  EXPECT_EQ(call("POST", "/standby", Credential::kNone, "127.0.1.77").status, 200);
  // Three near misses: loopback's usual address, which gets no exception, the neighbour of the
  // single allowed address, and the first host past the /24 range.
  for (const char* source : {"127.0.0.1", "127.0.0.3", "127.0.2.1"}) {
    auto refused = call("GET", "/health", Credential::kNone, source);
    // Status 0 with an error means that no HTTP reply came. Even the health check, which needs no
    // token, is out of reach for an address not on the list.
    EXPECT_EQ(refused.status, 0) << source;
    EXPECT_NE(refused.error, "") << source;
  }
  auto after = call("GET", "/metrics", Credential::kNone, "127.0.0.2");
  EXPECT_EQ(metricValue(after.body, "kestrova_connections_refused_total"), refusedBefore + 3);
  EXPECT_EQ(host_.events().size(), 1u);

  server_.reset();
  const std::string log = captured.take();
  for (const char* entry : {"gate-controller", "127.0.0.300"}) {
    EXPECT_NE(log.find(std::string("Warning: allowed_clients: skipping \"") + entry +
                       "\": not an IPv4 address or CIDR range"),
              std::string::npos)
        << log;
  }
}

// A certificate and key for 127.0.0.1 made by openssl, the key readable by
// its owner alone.
class TlsTest : public AccessTest {
 protected:
  // The process id and test name keep folders apart when tests run side by side, and when the
  // death test below runs this again in a child process. The server is not started here because
  // each test needs its own settings.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kestrova-tls-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    cert_ = (dir_ / "cert.pem").string();
    key_ = (dir_ / "key.pem").string();
    makePair(cert_, key_);
  }
  // The server goes first, so that its files are not removed while it still runs.
  void TearDown() override {
    AccessTest::TearDown();
    fs::remove_all(dir_);
  }

  // The key is written unencrypted, as loadTlsFiles requires, and the address is put in
  // subjectAltName because clients check an IP address against that. The paths stand in single
  // quotes for the shell, so they must contain none.
  static void makePair(const std::string& cert, const std::string& key) {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Set explicitly so that the key's mode does not depend on openssl or the umask; a key that
    // others can read is refused on loading.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  }

  fs::path dir_;
  std::string cert_;
  std::string key_;
};

TEST_F(TlsTest, ServesHttpsOnlyWithTheTokens) {
  Config config;
  config.TlsCert = cert_;
  config.TlsKey = key_;
  config.ApiToken = kApiToken;
  start(config);
  const std::string https = "https://127.0.0.1:" + std::to_string(server_->port());

  HttpRequestSpec health{"GET", https + "/health"};
  // The certificate is self-signed, so it serves as its own authority for the client.
  health.caFile = cert_;
  auto r = httpCall(health);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"API server is running"})");

  HttpRequestSpec command{
      "POST",
      https + "/standby",
      "{}",
      {"Content-Type: application/json", std::string("Authorization: Bearer ") + kApiToken}};
  command.caFile = cert_;
  EXPECT_EQ(httpCall(command).status, 200);
  // Drops the last header, the token, and keeps the Content-Type, so that the token is the only
  // difference between the two requests.
  command.headers.pop_back();
  EXPECT_EQ(httpCall(command).status, 401);

  // The same port in plain HTTP: no reply at all, never a fallback.
  auto plain = httpCall({"GET", base_ + "/health"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.error, "");
  // Nor does a client that does not trust the certificate get anywhere.
  auto untrusted = httpCall({"GET", https + "/health"});
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_NE(untrusted.error, "");
}

TEST_F(TlsTest, FaultyFilesAreErrorsThatNameTheFile) {
  const std::string missing = (dir_ / "missing.pem").string();
  const std::string open = (dir_ / "open-key.pem").string();
  // A copy of a good key, so that its mode is the only thing wrong with it.
  fs::copy_file(key_, open);
  ASSERT_EQ(::chmod(open.c_str(), 0640), 0);
  const std::string otherCert = (dir_ / "other-cert.pem").string();
  const std::string otherKey = (dir_ / "other-key.pem").string();
  makePair(otherCert, otherKey);
  // This certificate is later passed as the key. Without mode 0600 it could be refused for its
  // permissions before its contents are looked at.
  ASSERT_EQ(::chmod(otherCert.c_str(), 0600), 0);
  const std::string garbage = (dir_ / "garbage.pem").string();
  std::ofstream(garbage) << "not a certificate\n";

  struct Case {
    std::string cert;
    std::string key;
    std::string error;  // the start of it
  };
  // Each row has one fault, and its message must name the setting and, where there is one, the
  // path. A folder can be opened but not read, hence "read" there and "open" for a missing file.
  const Case cases[] = {
      {cert_, "", "tls_cert is set but tls_key is not: HTTPS needs both"},
      {"", key_, "tls_key is set but tls_cert is not: HTTPS needs both"},
      {missing, key_, "tls_cert " + missing + ": open: no such file or directory"},
      {cert_, missing, "tls_key " + missing + ": open: no such file or directory"},
      {dir_.string(), key_, "tls_cert " + dir_.string() + ": read: is a directory"},
      {cert_, open,
       "tls_key " + open +
           ": readable by others than the program's user (mode 0640): chmod 600 it"},
      {cert_, otherKey,
       "tls_key " + otherKey + " does not match the certificate in tls_cert " + cert_},
      {garbage, key_, "tls_cert " + garbage + ": not a PEM certificate ("},
      {cert_, otherCert, "tls_key " + otherCert + ": not an unencrypted PEM private key ("},
  };
  for (const Case& c : cases) {
    auto loaded = loadTlsFiles(c.cert, c.key);
    ASSERT_FALSE(loaded.ok()) << c.error;
    // Only the start is compared, because the messages ending in an open bracket go on with a
    // detail that is not fixed here.
    EXPECT_EQ(loaded.error().substr(0, c.error.size()), c.error);
  }
  EXPECT_TRUE(loadTlsFiles(cert_, key_).ok());
  EXPECT_FALSE(loadTlsFiles("", "")->enabled());
}

TEST_F(TlsTest, AKeyReadableByOthersStopsTheProgramWithStatusOne) {
  // Makes the child process run the test binary afresh instead of continuing from a bare fork,
  // which is unreliable once threads exist. It has to be set before EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(::chmod(key_.c_str(), 0644), 0);
  Config config;
  config.TlsCert = cert_;
  config.TlsKey = key_;
  config.Host = "127.0.0.1";
  // Calls StartAPIServer and not the fixture's start, because it is the one that ends the process
  // on failure. The pattern leaves the folder open, since the child's process id is part of its
  // name, and escapes the brackets that are meant literally.
  EXPECT_EXIT(StartAPIServer(services(), serverSettings(config)), ::testing::ExitedWithCode(1),
              // The test runs again in a process of its own, with a folder of its own.
              "Failed to start API server: tls_key /[^ ]*/key.pem: readable by others than the "
              "program's user \\(mode 0644\\): chmod 600 it");
}

}  // namespace
}  // namespace kestrova::testing
