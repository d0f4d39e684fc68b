// config.yaml as the program's start-up reads it: each read's fallback and
// lines, and what each component is handed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "program/settings.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads in a scratch working directory holding `yaml` (or no file).
class ConfigReadTest : public ::testing::Test {
 protected:
  // The reads open config.yaml relative to the working directory, so the test moves into a scratch
  // one. The pid in its name keeps test processes running at the same time apart.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrova-settings-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Goes back first, so the process is not left standing in a directory that has been removed.
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  void write(const char* yaml) {
    // A null pointer leaves the directory without a file, while an empty string would create an
    // empty one. The temporary stream closes at the end of the statement, so the text is on disk
    // before any read.
    if (yaml) std::ofstream(dir_ / "config.yaml") << yaml;
  }
  // The service read's lines, as start-up writes them.
  static std::string linesOf(const ConfigRead& service) {
    ::testing::internal::CaptureStderr();
    logServiceConfig(service);
    return ::testing::internal::GetCapturedStderr();
  }
  fs::path dir_, previous_;
};

TEST_F(ConfigReadTest, MissingFileGivesEachReadItsOwnDefaultsAndWarning) {
  write(nullptr);
  const ConfigRead window = readWindowConfig();
  EXPECT_EQ(window.config.Title, "KESTROVA MANLESS");
  // The window's warning ends in "using defaults". The service's line, checked below, breaks
  // straight after "directory".
  EXPECT_EQ(window.warning,
            "Warning: Could not read config.yaml: open config.yaml: no such file or directory, "
            "using defaults");

  const ConfigRead service = readServiceConfig();
  EXPECT_EQ(service.config.Host, "0.0.0.0");
  EXPECT_EQ(service.config.Port, 6000);
  const std::string log = linesOf(service);
  EXPECT_THAT(log, HasSubstr("Warning: Could not read config.yaml: open config.yaml: "
                             "no such file or directory\n"));
  // The host in AdminURL may be any text without a comma; the port and the other values are fixed.
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Config loaded: "
                       "Host=0.0.0.0, Port=6000, AdminURL=http://[^,]+:3333, Interface=eth0\n"));
  // Both texts were found above, so this compares two real positions: the warning comes first.
  EXPECT_LT(log.find("Warning:"), log.find("Config loaded:"));
}

TEST_F(ConfigReadTest, UnparsableFileKeepsWhatDecodedWithoutDefaults) {
  write("host: 10.0.0.1\nport: \"6000\"\n");
  EXPECT_THAT(readWindowConfig().warning, HasSubstr("Warning: Could not parse config.yaml: "));
  EXPECT_EQ(readWindowConfig().config.Title, "");
  const ConfigRead service = readServiceConfig();
  EXPECT_EQ(service.config.Host, "10.0.0.1");
  EXPECT_EQ(service.config.Port, 0);
  EXPECT_EQ(service.config.Interface, "");
  const std::string log = linesOf(service);
  EXPECT_THAT(log, HasSubstr("Warning: Could not parse config.yaml: "));
  EXPECT_THAT(log, HasSubstr("Config loaded: Host=10.0.0.1, Port=0, AdminURL=, Interface=\n"));
}

TEST_F(ConfigReadTest, UnusableAccessSettingsStopTheProgramBeforeConfigLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write("api_token: short\n");
  // The read itself returns normally and only carries the fault. The process ends later, in
  // logServiceConfig, which the death test runs in a child process.
  const ConfigRead service = readServiceConfig();
  EXPECT_FALSE(service.accessFault.empty());
  EXPECT_EXIT(logServiceConfig(service), ::testing::ExitedWithCode(1),
              "Access settings: config.yaml: .*the display does not start without the access "
              "control it was given");
}

// Every key reaches the component that uses it, and only there.
TEST(ComponentSettings, EachComponentIsHandedItsKeys) {
  // The text values and numbers differ from one another, so a key handed to the wrong field shows
  // up as a mismatch.
  Config config;
  config.Host = "10.1.2.3";
  config.Port = 7000;
  config.OperatorPort = 7080;
  config.AdminURL = "http://10.1.2.3:3333/";
  config.ApiToken = "a";
  config.ViewerToken = "v";
  config.AllowedClients = {"10.0.0.0/8"};
  config.TlsCert = "/c.pem";
  config.TlsKey = "/k.pem";
  config.TurnURL = "turn:t:3478";
  config.TurnUsername = "u";
  config.TurnPassword = "p";
  config.MaxViewers = 3;

  const ServerSettings server = serverSettings(config);
  EXPECT_EQ(server.host, "10.1.2.3");
  EXPECT_EQ(server.port, 7000);
  EXPECT_EQ(server.operatorPort, 7080);
  EXPECT_EQ(server.apiToken, "a");
  EXPECT_EQ(server.viewerToken, "v");
  EXPECT_EQ(server.allowedClients, config.AllowedClients);
  EXPECT_EQ(server.tlsCert, "/c.pem");
  EXPECT_EQ(server.tlsKey, "/k.pem");

  const StreamingSettings streaming = streamingSettings(config);
  EXPECT_EQ(streaming.turnURL, "turn:t:3478");
  EXPECT_EQ(streaming.turnUsername, "u");
  EXPECT_EQ(streaming.turnPassword, "p");
  EXPECT_EQ(streaming.maxViewers, 3);

  const DocumentSettings documents = documentSettings(config);
  EXPECT_EQ(documents.operatorPort, 7080);
  // With certificate and key set, documents are told HTTPS only; a default Config gives false.
  EXPECT_TRUE(documents.httpsOnly);
  EXPECT_TRUE(documents.bearerAuth);
  EXPECT_FALSE(documentSettings({}).httpsOnly);
  EXPECT_FALSE(documentSettings({}).bearerAuth);
  // The viewer token alone is enough to turn bearer authentication on, without an API token.
  EXPECT_TRUE(documentSettings({.ViewerToken = "v"}).bearerAuth);

  EXPECT_EQ(appSettings(config).adminURL, "http://10.1.2.3:3333/");
  // The directory stays empty until KeepConfig is set, and then equals stateDirectory().
  EXPECT_EQ(appSettings(config).keptConfigDirectory, "");
  config.KeepConfig = true;
  EXPECT_EQ(appSettings(config).keptConfigDirectory, stateDirectory());
}

}  // namespace
}  // namespace kestrova
