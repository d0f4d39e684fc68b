/*
 * Checks how config.yaml text becomes a Config and how App passes its records on to the window.
 * Decoding is tested from literal text, apart from file reading and the two sets of defaults. The
 * App tests then hand it typed records and look at what comes out: named events with a JSON
 * payload in a RecordingHost, lines on standard error, and the stored active configuration. In
 * these tests the host and metrics are declared before the App that uses them, so they outlive it.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/config.h"
#include "host/page_calls.h"
#include "metrics/program_metrics.h"
#include "records/json.h"
#include "unit/recording_host.h"

namespace kestrova {

// Test failures show the whole record.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{host=" << c.Host << " port=" << c.Port << " admin_url=" << c.AdminURL
      << " interface=" << c.Interface << " window=" << c.WindowWidth << "x" << c.WindowHeight
      << " title=" << c.Title << " turn_url=" << c.TurnURL << " turn_username=" << c.TurnUsername
      << " turn_password=" << c.TurnPassword << " max_viewers=" << c.MaxViewers
      << " keep_config=" << c.KeepConfig << "}";
}

namespace {

namespace fs = std::filesystem;

// One row: the text, whether decoding reports an error, and the whole Config afterwards.
struct ConfigCase {
  const char* name;
  const char* yaml;
  bool fails;
  // Checked for failing rows too, since a failed decode still hands over the keys that were
  // usable.
  Config expected;
};

// A key of the wrong type costs only its own field: with host "h", port "6000" in quotes and title
// "T", the decode fails, Host and Title are set and Port stays at its default. Text that does not
// parse leaves the whole record at its defaults.
TEST(ConfigDecoding, Table) {
  // The "all keys" row fills Config by position, so its values follow the order of the members:
  // 600 is the height and 800 the width. A member added or moved in Config changes what that row
  // means.
  const ConfigCase cases[] = {
      {"empty file", "", false, {}},
      {"comment only", "# nothing\n", false, {}},
      {"all keys",
       "host: 1.2.3.4\nport: 8080\nadmin_url: http://a\ninterface: wlan0\nwindow_height: 600\n"
       "window_width: 800\ntitle: Gate 3\nturn_url: turn:t:5349\nturn_username: u\nturn_password: "
       "p\n"
       "max_viewers: 3\nkeep_config: true\n",
       false,
       {"1.2.3.4", 8080, "http://a", "wlan0", 600, 800, "Gate 3", "turn:t:5349", "u", "p", 3,
        true}},
      {"unknown keys ignored", "colour: red\nport: 7\n", false, {.Port = 7}},
      {"quoted port fails, others kept",
       "host: h\nport: \"6000\"\ntitle: T\n",
       true,
       {.Host = "h", .Title = "T"}},
      {"number as text", "title: 123\n", false, {.Title = "123"}},
      {"quoted keep_config fails", "keep_config: \"true\"\nport: 1\n", true, {.Port = 1}},
      {"keep_config that is no boolean fails", "keep_config: 2\n", true, {}},
      {"null leaves zero", "port: ~\nhost:\n", false, {}},
      {"list as title fails", "title: [a, b]\nport: 1\n", true, {.Port = 1}},
      {"fractional port fails", "port: 60.5\n", true, {}},
      {"syntax error", "host: [unclosed\n", true, {}},
      {"top level not a mapping", "- a\n- b\n", true, {}},
      {"access keys",
       "api_token: a\nviewer_token: v\nallowed_clients: [10.0.0.1, 10.1.0.0/16]\n"
       "tls_cert: /c.pem\ntls_key: /k.pem\n",
       false,
       {.ApiToken = "a",
        .ViewerToken = "v",
        .AllowedClients = {"10.0.0.1", "10.1.0.0/16"},
        .TlsCert = "/c.pem",
        .TlsKey = "/k.pem"}},
      {"one allowed client without a list",
       "allowed_clients: 10.0.0.1\n",
       false,
       {.AllowedClients = {"10.0.0.1"}}},
      {"allowed clients as a mapping fails",
       "allowed_clients: {a: 1}\nport: 2\n",
       true,
       {.Port = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, so that no field carries over from the row before.
    Config config;
    const Status decoded = decodeConfig(c.yaml, config);
    EXPECT_EQ(decoded.ok(), !c.fails) << decoded.error();
    EXPECT_EQ(config, c.expected);
  }
}

// The message names the step that failed, then the path and the cause. A directory can be opened
// for reading and fails only when read, hence "read /" where the missing file gives "open".
TEST(ConfigReading, MissingAndUnreadableFilesFailWithTheCause) {
  auto missing = readWholeFile("/nonexistent/config.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open /nonexistent/config.yaml: no such file or directory");
  auto directory = readWholeFile("/");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read /: is a directory");
}

TEST(ConfigDefaults, WindowAndServiceSetsDiffer) {
  // The window's set has a title and size but leaves the port at 0; the service's set has the
  // network values and leaves the title empty.
  const Config window = windowDefaults();
  EXPECT_EQ(window.Title, "KESTROVA MANLESS");
  EXPECT_EQ(window.WindowWidth, 1368);
  EXPECT_EQ(window.WindowHeight, 768);
  EXPECT_EQ(window.Port, 0);
  const Config service = serviceDefaults();
  EXPECT_EQ(service.Host, "0.0.0.0");
  EXPECT_EQ(service.Port, 6000);
  EXPECT_EQ(service.Interface, "eth0");
  // Only the scheme and the port are pinned; the host between them is left open.
  EXPECT_THAT(service.AdminURL, ::testing::StartsWith("http://"));
  EXPECT_THAT(service.AdminURL, ::testing::EndsWith(":3333"));
  EXPECT_EQ(service.Title, "");
}

// The records are emitted in the order of the command table, because the event names are compared
// with that table as a whole list.
TEST(AppEvents, EachEmitHandsOneEventThenLogsItsLine) {
  testing::RecordingHost host;
  ProgramMetrics metrics;
  App app(&host, metrics);
  ::testing::internal::CaptureStderr();
  app.Emit(StandbyData{});
  app.Emit(WaitData{.Message = "Mohon Tunggu", .CustomCode = "1"});
  app.Emit(PaymentData{.LicensePlate = "B1234XYZ", .Price = "Rp 15.000"});
  app.Emit(GateInData{.LicensePlate = "B1"});
  app.Emit(GateOutData{.Price = "Rp 5"});
  app.Emit(AlertData{.Message = "ERR"});
  app.Emit(IndicatorData{});
  app.EmitConfig({});
  const std::string log = ::testing::internal::GetCapturedStderr();

  const auto events = host.events();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  // One event per command, named as its row names it, in the table's order.
  std::vector<std::string> expected;
  // Takes the names from the table itself, so a command added there fails this test until it is
  // emitted above as well.
  forEachCommand([&expected](const auto& row) { expected.emplace_back(row.event()); });
  expected.emplace_back("config");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(events[0].payload, "{}");
  // Seven commands come first, so index 7 is the config event. A record with no field set is sent
  // as an empty object.
  EXPECT_EQ(events[7].payload, "{}");
  const char* lines[] = {
      "Event emitted: standby\n",
      "Event emitted: wait (message: Mohon Tunggu)\n",
      "Event emitted: payment (plate: B1234XYZ, price: Rp 15.000)\n",
      "Event emitted: gate_in (plate: B1)\n",
      "Event emitted: gate_out (price: Rp 5)\n",
      "Event emitted: alert (message: ERR)\n",
      "Event emitted: indicator (hardware status update)\n",
  };
  std::size_t at = 0;
  for (const char* line : lines) {
    // Each search starts where the last line was found, so the lines must also appear in this
    // order.
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found;
  }
  // A config event is sent without a log line of this form, unlike the commands.
  EXPECT_EQ(log.find("Event emitted: config"), std::string::npos);
}

// Runs without a host: storing and reading the configuration must work when there is no window to
// tell.
TEST(AppConfig, StoredRecordIsReplacedWholeAndCopiesAreIndependent) {
  ProgramMetrics metrics;
  App app(nullptr, metrics);
  EXPECT_EQ(toJson(app.GetActiveConfig()), "{}");
  app.PublishConfig(
      {.AdsStatus = true, .AdsSource = std::vector<std::string>{"a"}, .Mode = "dark"});
  ConfigData copy = app.GetActiveConfig();
  // Changes only the caller's copy; the stored Mode must still be "dark".
  copy.Mode = "light";
  EXPECT_EQ(app.GetActiveConfig().Mode, "dark");
  // Sets a single field, so a merge with the earlier record would leave Mode and AdsStatus behind.
  app.PublishConfig({.LogoUrl = ""});
  const ConfigData now = app.GetActiveConfig();
  EXPECT_FALSE(now.Mode.has_value());
  EXPECT_FALSE(now.AdsStatus.has_value());
  // An empty text is a value that was set, distinct from a field that is absent.
  EXPECT_EQ(now.LogoUrl, "");
}

// What the page stores is announced as the controller's update is: the stored
// record and the last "config" event never differ.
TEST(AppConfig, ThePagesSetActiveConfigStoresAndAnnounces) {
  testing::RecordingHost host;
  ProgramMetrics metrics;
  App app(&host, metrics);
  // The handler takes an operation's name and its arguments as a JSON array, and so stands in for
  // a call from the page.
  const PageCallHandler call = bindAppOperations(app);
  ASSERT_TRUE(call("SetActiveConfig", R"([{"mode":"dark","logo_url":"x"}])").ok());
  ASSERT_TRUE(call("SetActiveConfig", R"([{"mode":"light"}])").ok());
  // The logo_url of the first call is gone: the page's record replaces the stored one whole, as
  // PublishConfig does.
  EXPECT_EQ(toJson(app.GetActiveConfig()), R"({"mode":"light"})");
  const auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().name, "config");
  EXPECT_EQ(events.back().payload, toJson(app.GetActiveConfig()));
  // The page reads back the same JSON text that the last event carried.
  EXPECT_EQ(*call("GetActiveConfig", "[]"), events.back().payload);
}

TEST(AppAdminWindow, OpensTheConfiguredAddressAndLogsAlways) {
  ProgramMetrics metrics;
  // Built without settings, so the address is empty and the log line ends right after the colon.
  App early(nullptr, metrics);
  ::testing::internal::CaptureStderr();
  early.OpenAdminWindow();  // no host to ask, still logged
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Opening admin window: \n"));

  testing::RecordingHost host;
  App app(&host, metrics, {.adminURL = "http://10.0.0.5:3333/admin"});
  ::testing::internal::CaptureStderr();
  app.OpenAdminWindow();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Compares the whole list, so the window must be asked for exactly once and with the address
  // unchanged.
  EXPECT_EQ(host.opened(), std::vector<std::string>{"http://10.0.0.5:3333/admin"});
  EXPECT_THAT(log, ::testing::HasSubstr("Opening admin window: http://10.0.0.5:3333/admin\n"));
}

}  // namespace
}  // namespace kestrova
