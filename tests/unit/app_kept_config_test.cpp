/*
 * Checks that the display configuration survives a restart: a ConfigData is written as JSON to
 * display-config.json in a state folder and read back by the next start. The first tests drive
 * KeptConfig directly in an empty temporary folder, including damaged files, which are renamed out
 * of the way so that defaults apply. A table then checks how the state folder is chosen from the
 * environment. The last tests run whole App objects one after another on the same folder; their
 * fixture changes the working directory and STATE_DIRECTORY for the whole process, so its set-up
 * and tear-down must stay paired.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app.h"
#include "app/kept_config.h"
#include "program/settings.h"
#include "records/json.h"
#include "unit/recording_host.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The start of the line logged for a damaged file. The failed stage and the path follow it
// directly, as in "decode " and then the path.
const char* kWarning = "Warning: Could not load the kept display config: ";

// Reads in binary so that the comparison with toJson() is byte for byte. A file that cannot be
// opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// function returns.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A display configuration with a picture of a few megabytes, as an inlined
// banner picture would be.
ConfigData withPictures() {
  // 3u << 20 is 3,145,728 characters of picture data. The other fields are short, so a cut at 1000
  // or 4096 bytes falls inside that picture.
  return {
      .AdsStatus = true,
      .AdsSource = std::vector<std::string>{"data:image/png;base64," + std::string(3u << 20, 'A'),
                                            "http://ads.lan/b.png"},
      .AdsWidth = 1237,
      .AdsHeight = 103,
      .LogoUrl = "data:image/svg+xml;base64,PHN2Zy8+",
      .Mode = "dark"};
}

// Gives each test an empty folder of its own. The process id in the name keeps test programs
// running at the same time apart.
class KeptConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrova-kept-" + std::to_string(getpid()));
    // A run that ended before its TearDown may have left a folder under the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Names of the direct entries, folders included. They are sorted because directory_iterator
  // gives no fixed order and the tests compare exact lists.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(KeptConfigTest, SavedRecordComesBackWholeAndReplacesTheLastOne) {
  const KeptConfig kept(dir_.string());
  EXPECT_EQ(kept.path(), (dir_ / "display-config.json").string());
  EXPECT_FALSE(kept.load());  // nothing kept yet, and nothing logged for it

  // The first record differs in Mode and is far shorter, so anything left of it after the second
  // save would show in the comparisons below.
  ASSERT_TRUE(kept.save({.Mode = "light"}));
  ASSERT_TRUE(kept.save(withPictures()));
  const auto loaded = kept.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(toJson(*loaded), toJson(withPictures()));
  // The same JSON form as GET /config, and no temporary file left behind.
  EXPECT_EQ(readFile(kept.path()), toJson(withPictures()));
  EXPECT_THAT(files(), ::testing::ElementsAre("display-config.json"));
}

// The rows share one folder, so each must end with it empty again for the exact file list of the
// next row to hold.
TEST_F(KeptConfigTest, DamagedFileIsSetAsideWithOneLineAndDefaultsApply) {
  const std::string good = toJson(withPictures());
  struct Case {
    const char* name;
    // Puts the damaged file, or a folder, at the path it is given. Some rows capture the good
    // record, which a plain function pointer could not hold.
    std::function<void(const fs::path&)> make;
    // The stage that must fail: "read " for the file itself, "decode " for its JSON and field
    // types, "check " for a value that decodes but is not accepted.
    const char* cause;
  };
  const Case cases[] = {
      {"cut short in a picture", [&](auto& p) { writeFile(p, good.substr(0, 1000)); }, "decode "},
      {"cut short before the last brace",
       [&](auto& p) { writeFile(p, good.substr(0, good.size() - 1)); }, "decode "},
      {"empty (cut before the first byte)", [](auto& p) { writeFile(p, ""); }, "decode "},
      {"not an object", [](auto& p) { writeFile(p, "[1,2]"); }, "decode "},
      {"a field of the wrong type", [](auto& p) { writeFile(p, R"({"ads_width":"wide"})"); },
       "decode "},
      {"a theme the page does not know", [](auto& p) { writeFile(p, R"({"mode":"blue"})"); },
       "check "},
      {"a folder in its place", [](auto& p) { fs::create_directories(p / "inside"); }, "read "},
      {"larger than any record we write",
       [](auto& p) {
         writeFile(p, "{");
         // One byte over the limit. The expected cause is "read ", so the size must be refused
         // before the content is decoded.
         fs::resize_file(p, kMaxKeptConfigBytes + 1);  // sparse: no disk used
       },
       "read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeptConfig kept(dir_.string());
    c.make(kept.path());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(kept.load());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Exactly one line break means the cause and the set-aside notice share a single log line.
    EXPECT_EQ(occurrences(log, "\n"), 1u) << log;
    EXPECT_THAT(log, HasSubstr(std::string(kWarning) + c.cause + kept.path()));
    EXPECT_THAT(log, HasSubstr("; set aside as " + kept.path() + ".damaged, using defaults\n"));
    // The damaged entry is moved, not copied: its old name is gone. This holds for the folder row
    // as well.
    EXPECT_THAT(files(), ::testing::ElementsAre("display-config.json.damaged"));

    // Set aside, it is not met again: the next start is a quiet first start.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(kept.load());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // remove_all and not remove, because the folder row leaves a directory that is not empty.
    fs::remove_all(kept.path() + ".damaged");
  }
}

// A record is written under the ".tmp" name first, so a broken write never touches the last good
// file, and load() reads only the final name.
TEST_F(KeptConfigTest, WriteCutShortByAPowerCutLeavesTheLastRecord) {
  const KeptConfig kept(dir_.string());
  ASSERT_TRUE(kept.save({.AdsStatus = false, .Mode = "dark"}));
  // Power lost while the next record was being written: only its temporary
  // file is cut short.
  writeFile(kept.path() + ".tmp", toJson(withPictures()).substr(0, 4096));
  const auto loaded = kept.load();
  ASSERT_TRUE(loaded);
  // A field set to false is kept, while fields that were never set do not appear at all.
  EXPECT_EQ(toJson(*loaded), R"({"ads_status":false,"mode":"dark"})");
  // The stale temporary file must not block the next save, and is gone after it.
  ASSERT_TRUE(kept.save({.Mode = "light"}));
  EXPECT_THAT(files(), ::testing::ElementsAre("display-config.json"));
}

// A plain file stands where the folder should be. This fails for root too, which permission bits
// would not ensure.
TEST_F(KeptConfigTest, FolderThatCannotBeWrittenFailsWithTheCause) {
  writeFile(dir_ / "file", "");
  const KeptConfig kept((dir_ / "file").string());
  const Status saved = kept.save({.Mode = "dark"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "open " + (dir_ / "file" / "display-config.json.tmp").string() + ": not a directory");
}

TEST(StateDirectory, SystemdsFolderThenXdgStateHomeThenWorkingDirectory) {
  struct Case {
    // nullptr unsets the variable and "" sets it empty; the table expects the same result for
    // both.
    const char* state;
    const char* xdg;
    const char* expected;
  };
  // STATE_DIRECTORY is used as it stands, and of a list parted by colons the first entry counts:
  // "/var/lib/a:/var/lib/b" gives "/var/lib/a". XDG_STATE_HOME gets a "kestrova-display" folder
  // added.
  const Case cases[] = {
      {"/var/lib/kestrova-display", "/home/k/.local/state", "/var/lib/kestrova-display"},
      {"/var/lib/a:/var/lib/b", nullptr, "/var/lib/a"},
      {nullptr, "/home/k/.local/state", "/home/k/.local/state/kestrova-display"},
      {"", "", "."},
      {nullptr, nullptr, "."},
  };
  const char* savedState = std::getenv("STATE_DIRECTORY");
  const char* savedXdg = std::getenv("XDG_STATE_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once the loop
  // changes the environment.
  const std::optional<std::string> previousState =
      savedState ? std::optional<std::string>(savedState) : std::nullopt;
  const std::optional<std::string> previousXdg =
      savedXdg ? std::optional<std::string>(savedXdg) : std::nullopt;
  auto set = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const auto& c : cases) {
    set("STATE_DIRECTORY", c.state);
    set("XDG_STATE_HOME", c.xdg);
    // EXPECT and not ASSERT: a failed row must still reach the lines below that restore the
    // environment.
    EXPECT_EQ(stateDirectory(), c.expected);
  }
  set("STATE_DIRECTORY", previousState ? previousState->c_str() : nullptr);
  set("XDG_STATE_HOME", previousXdg ? previousXdg->c_str() : nullptr);
}

// Two runs of the application object in one state folder, as before and
// after a restart.
class KeepConfigAcrossStarts : public KeptConfigTest {
 protected:
  void SetUp() override {
    KeptConfigTest::SetUp();
    previous_ = fs::current_path();
    // start() writes config.yaml into dir_ and readServiceConfig() is given no path, so the
    // working directory has to be that folder.
    fs::current_path(dir_);
    // Only named here, not created: the tests check whether the program makes it.
    setenv("STATE_DIRECTORY", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("STATE_DIRECTORY");
    // Leaves the folder before the base class deletes it, so that the process is not left in a
    // directory that no longer exists.
    fs::current_path(previous_);
    KeptConfigTest::TearDown();
  }
  // Starts an App as the program's start-up does: its settings from the
  // service's read of config.yaml, then the kept configuration brought back;
  // the server would start next.
  std::unique_ptr<App> start(testing::RecordingHost& host, const char* yaml) {
    writeFile(dir_ / "config.yaml", yaml);
    auto app = std::make_unique<App>(&host, metrics_, appSettings(readServiceConfig().config));
    app->RestoreKeptConfig();
    // Counted here so that events published later by the test are not taken for restored ones.
    eventsBeforeServer_ = host.events().size();
    return app;
  }
  ProgramMetrics metrics_;
  fs::path previous_;
  std::size_t eventsBeforeServer_ = 0;
};

TEST_F(KeepConfigAcrossStarts, KeptConfigIsThePagesFirstEventBeforeTheServerStarts) {
  testing::RecordingHost first, second;
  auto before = start(first, "keep_config: true\n");
  // This App is still alive when the second one starts, so the record must reach the file during
  // PublishConfig and not on destruction. Of the two records, only the last may come back.
  before->PublishConfig({.Mode = "light"});
  before->PublishConfig(withPictures());

  ::testing::internal::CaptureStderr();
  auto after = start(second, "keep_config: true\n");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(toJson(after->GetActiveConfig()), toJson(withPictures()));
  // ASSERT, since the next lines read the first event.
  ASSERT_EQ(eventsBeforeServer_, 1u);
  EXPECT_EQ(second.events()[0].name, "config");
  EXPECT_EQ(second.events()[0].payload, toJson(withPictures()));
  EXPECT_THAT(log, HasSubstr("Display config restored from " +
                             (dir_ / "state" / "display-config.json").string() + "\n"));
}

TEST_F(KeepConfigAcrossStarts, WithoutTheKeyNothingIsWrittenOrRead) {
  testing::RecordingHost first, second, third;
  start(first, "port: 6000\n")->PublishConfig({.Mode = "dark"});
  EXPECT_FALSE(fs::exists(dir_ / "state"));

  // Leaves a record on disk, so that the third start has something to ignore; without it the empty
  // result would prove nothing.
  start(second, "keep_config: true\n")->PublishConfig({.Mode = "dark"});
  auto after = start(third, "keep_config: false\n");
  EXPECT_EQ(eventsBeforeServer_, 0u);
  EXPECT_EQ(toJson(after->GetActiveConfig()), "{}");
}

TEST_F(KeepConfigAcrossStarts, AFailedWriteIsLoggedAndTheDisplayGoesOn) {
  // A plain file takes the place of the state folder, so each save fails on opening its temporary
  // file.
  writeFile(dir_ / "state", "not a folder");
  testing::RecordingHost host;
  auto app = start(host, "keep_config: true\n");
  ::testing::internal::CaptureStderr();
  app->PublishConfig({.Mode = "dark"});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("Error saving display config: open " +
                             (dir_ / "state" / "display-config.json.tmp").string() +
                             ": not a directory\n"));
  // The failed save costs only the file: the record is still active in memory and the page still
  // gets its event.
  EXPECT_EQ(toJson(app->GetActiveConfig()), R"({"mode":"dark"})");
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].payload, R"({"mode":"dark"})");
}

}  // namespace
}  // namespace kestrova
