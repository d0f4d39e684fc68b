/*
 * Checks the metrics text by comparing exact output and the memory figure by measuring real
 * processes. The first tests build an Exposition directly or let RequestCounts append to one, then
 * look at the resulting text. The memory test starts a shell from a second thread, waits until it
 * and its own child are both running sleep, and compares the reported sum with figures read from
 * /proc.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "metrics/exposition.h"
#include "metrics/program_metrics.h"
#include "metrics/resident_memory.h"

namespace kestrova {
namespace {

TEST(Exposition, EscapesLabelValuesAndHelpTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"back\\slash", "back\\\\slash"},
      {"a \"quoted\" word", "a \\\"quoted\\\" word"},
      {"two\nlines", "two\\nlines"},
      {"\\n as sent", "\\\\n as sent"},
  };
  for (const auto& [value, escaped] : cases) {
    Exposition out;
    out.sample("m", {{"l", value}}, std::uint64_t{1});
    EXPECT_EQ(out.text(), "m{l=\"" + std::string(escaped) + "\"} 1\n") << value;
  }
  // Help text escapes only the backslash and the newline. The double quotes stay as they are,
  // unlike in a label value.
  Exposition out;
  out.family("m_total", Exposition::Type::kCounter, "a \"b\" \\ c\nd");
  EXPECT_EQ(out.text(), "# HELP m_total a \"b\" \\\\ c\\nd\n# TYPE m_total counter\n");
}

TEST(Exposition, SamplesWithSeveralLabelsOrNone) {
  Exposition out;
  out.sample("a", {}, std::int64_t{-2});
  out.sample("b", {{"x", "1"}, {"y", "2"}}, 0.25);
  EXPECT_EQ(out.text(), "a -2\nb{x=\"1\",y=\"2\"} 0.25\n");
}

TEST(RequestCounts, PathsOutsideTheTableCountAsOther) {
  RequestCounts counts;
  counts.setRoutes({"/health", "/wait"});
  counts.count(counts.slotOf("/wait"), 200);
  counts.count(counts.slotOf("/wait"), 200);
  counts.count(counts.slotOf("/wait"), 400);
  // Two different unlisted paths share one slot, so their 404s add up to 2 under "other" and
  // neither path, quote included, reaches the output.
  counts.count(counts.slotOf("/anything\"else"), 404);
  counts.count(counts.slotOf("/more"), 404);
  Exposition out;
  counts.appendTo(out);
  const std::string& text = out.text();
  EXPECT_NE(text.find("kestrova_requests_total{route=\"/wait\",status=\"200\"} 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kestrova_requests_total{route=\"/wait\",status=\"400\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("kestrova_requests_total{route=\"other\",status=\"404\"} 2\n"),
            std::string::npos);
  EXPECT_EQ(text.find("/health\""), std::string::npos);  // nothing counted, no sample
  EXPECT_EQ(text.find("anything"), std::string::npos);
}

// WebKit and the capture start their processes from threads other than the
// main one, and the children of children count too (WebKit's sandbox starts
// the web process under bwrap).
TEST(ResidentMemory, CountsWhatOtherThreadsStartedAndTheirChildren) {
  auto read = [](pid_t pid, const std::string& file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The number follows the six characters of "VmRSS:", and strtoull skips the blanks before it.
  // The kernel gives kB, so 1024 there becomes 1048576 bytes. A process without the line counts as
  // 0.
  auto rss = [&](pid_t pid) {
    const std::string status = read(pid, "status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0ull
                                   : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
  };
  ASSERT_EQ(residentMemoryByKind().count("other"), 0u);
  std::promise<pid_t> started;
  std::promise<void> measured;
  // The thread stays alive until the measurement is over, because Linux hands an exiting thread's
  // children to another thread of the process, and the case under test would be gone.
  std::thread starter([&] {
    pid_t pid = 0;
    const char* argv[] = {"sh", "-c", "sleep 60 & exec sleep 61", nullptr};
    posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    started.set_value(pid);
    measured.get_future().wait();
  });
  const pid_t child = started.get_future().get();
  if (child <= 0) {
    // The starter waits on this promise, so joining before setting it would hang.
    measured.set_value();
    starter.join();
    FAIL() << "sh did not start";
  }
  // Once sh has become the second sleep, its first one has been started.
  while (read(child, "comm") != "sleep\n") std::this_thread::yield();
  // The children file lists pids separated by spaces; atoi takes the first.
  const pid_t grandchild =
      std::atoi(read(child, "task/" + std::to_string(child) + "/children").c_str());
  while (read(grandchild, "comm") != "sleep\n") std::this_thread::yield();

  // Both may still be mapping their pages in: the sum grows while it is read.
  const auto least = rss(child) + rss(grandchild);
  const auto bytes = residentMemoryByKind();
  const auto most = rss(child) + rss(grandchild);
  measured.set_value();
  starter.join();
  // Both processes are killed before the assertions, so a failed check leaves no sleep behind.
  // Only the direct child can be reaped here.
  kill(grandchild, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(bytes.count("other"), 1u);
  EXPECT_GE(bytes.at("other"), least);
  EXPECT_LE(bytes.at("other"), most);
}

}  // namespace
}  // namespace kestrova
