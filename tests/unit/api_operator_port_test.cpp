// The operator port: a second listener that serves every route under the
// same access rules as the controller's port, and the API document naming
// the address the browser used, while the controller's port serves exactly
// what it did.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "program/settings.h"
#include "swagger/swagger.h"
#include "unit/api_test_support.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using testing::httpCall;
using testing::HttpResponse;

constexpr const char* kApiToken = "operator-port-api-token-0001";

// A port that was free a moment ago, held by `holder` when given.
std::uint16_t takePort(int* holder = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (holder) {
    listen(fd, 1);
    *holder = fd;
  } else {
    close(fd);
  }
  return ntohs(address.sin_port);
}

class OperatorPortTest : public ::testing::Test, protected testing::TestComponents {
 protected:
  void TearDown() override { server_.reset(); }

  void start(const Config& config, std::uint16_t operatorPort) {
    ServerSettings settings = serverSettings(config);
    settings.host = "127.0.0.1";
    settings.operatorPort = operatorPort;
    auto started = ApiServer::Start(services(documentSettings(config)), settings);
    ASSERT_TRUE(started.ok()) << started.error();
    server_ = std::move(*started);
  }

  std::string base(bool operators) const {
    return "http://127.0.0.1:" +
           std::to_string(operators ? server_->operatorPort() : server_->port());
  }

  HttpResponse call(bool operators, const std::string& method, const std::string& path,
                    std::vector<std::string> headers = {}, const std::string& source = "") {
    testing::HttpRequestSpec spec{method, base(operators) + path, "", std::move(headers)};
    if (method == "POST") {
      spec.body = "{}";
      spec.headers.push_back("Content-Type: application/json");
    }
    spec.source = source;
    spec.timeoutMs = 5000;
    return httpCall(spec);
  }

  std::unique_ptr<ApiServer> server_;
};

TEST_F(OperatorPortTest, BothPortsApplyTheSameTokensAndAllowList) {
  start({.ApiToken = kApiToken, .AllowedClients = {"127.0.0.1"}}, takePort());
  ASSERT_NE(server_->operatorPort(), 0) << server_->operatorProblem();
  const std::string bearer = std::string("Authorization: Bearer ") + kApiToken;
  for (bool operators : {false, true}) {
    SCOPED_TRACE(operators ? "operator port" : "controller port");
    EXPECT_EQ(call(operators, "GET", "/health").status, 200);
    EXPECT_EQ(call(operators, "POST", "/standby").status, 401);
    EXPECT_EQ(call(operators, "POST", "/standby", {bearer}).status, 200);
    EXPECT_EQ(call(operators, "GET", "/metrics").status, 401);
    // Not on the allow-list: no reply at all.
    const HttpResponse refused = call(operators, "GET", "/health", {}, "127.0.0.2");
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
  }
}

TEST_F(OperatorPortTest, TheDocumentNamesTheOperatorPortThereAndIsUnchangedOnTheControllersPort) {
  start({}, takePort());
  ASSERT_NE(server_->operatorPort(), 0) << server_->operatorProblem();
  EXPECT_EQ(call(false, "GET", "/swagger/doc.json").body, fillTemplate(defaultSwaggerInfo()));
  const std::string address = "127.0.0.1:" + std::to_string(server_->operatorPort());
  const std::string document = call(true, "GET", "/swagger/doc.json").body;
  EXPECT_THAT(document, HasSubstr("\"host\": \"" + address + "\","));
  EXPECT_THAT(document, HasSubstr("curl -X POST " + address + "/payment"));
  // A Host that is no host name is not written into the document.
  const std::string forged =
      call(true, "GET", "/swagger/doc.json", {"Host: evil\"}, \"x\": \"y"}).body;
  EXPECT_THAT(forged, ::testing::Not(HasSubstr("evil")));
}

TEST_F(OperatorPortTest, AnOperatorPortInUseLeavesTheControllersPortServing) {
  int holder = -1;
  const std::uint16_t taken = takePort(&holder);
  start({}, taken);
  close(holder);
  EXPECT_EQ(server_->operatorPort(), 0);
  EXPECT_THAT(server_->operatorProblem(),
              HasSubstr("listen tcp4 127.0.0.1:" + std::to_string(taken) + ": bind: "));
  EXPECT_EQ(call(false, "GET", "/health").status, 200);
}

// Every page and file of a page carries the headers that keep other sites
// from framing it and browsers from reading it as another type.
TEST_F(OperatorPortTest, PagesCarryTheirSecurityHeaders) {
  start({}, 0);
  for (const char* path :
       {"/viewer", "/wall", "/swagger", "/swagger/swagger-ui.css", "/swagger/swagger-ui-bundle.js",
        "/swagger/swagger-ui-standalone-preset.js"}) {
    SCOPED_TRACE(path);
    const HttpResponse page = call(false, "GET", path);
    ASSERT_EQ(page.status, 200);
    const std::string policy = page.header("content-security-policy");
    EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
    EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
    const std::string scripts = policy.substr(0, policy.find(';', policy.find("script-src")));
    EXPECT_THAT(scripts, ::testing::Not(HasSubstr("unsafe-")));
    EXPECT_EQ(page.header("x-frame-options"), "DENY");
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
  }
}

}  // namespace
}  // namespace kestrova
