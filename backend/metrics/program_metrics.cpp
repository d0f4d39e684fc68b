#include "metrics/program_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace kestrova {
namespace {

double secondsSinceEpoch(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::int64_t microsecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time kept as microseconds since the epoch, as a gauge in seconds; nothing
// (the family alone) while it never happened.
void timestampSample(Exposition& out, std::string_view name, std::string_view help,
                     const std::atomic<std::int64_t>& us) {
  out.family(name, Exposition::Type::kGauge, help);
  if (const std::int64_t value = us.load(); value != 0) out.sample(name, {}, value / 1e6);
}

// The parent of a process, from /proc/<pid>/stat; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
  const auto nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream rest(line.substr(nameEnd + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Every process's parent, read from the whole of /proc: only for a kernel
// built without the children lists.
std::unordered_multimap<pid_t, pid_t> childrenOfEveryProcess() {
  std::unordered_multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0) children.emplace(parentOf(pid), pid);
    }
    closedir(proc);
  }
  return children;
}

// The children of one process from the lists the kernel keeps per thread
// (/proc/<pid>/task/<tid>/children): a child is listed under the thread that
// started it, or under another of the process's threads once that one ended.
// A child that /proc does not show (another user's under ProtectProc=invisible)
// is left out, as a scan of /proc would never have met it.
std::vector<pid_t> childrenOf(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  std::vector<pid_t> children;
  if (DIR* dir = opendir(tasks.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream list(tasks + entry->d_name + "/children");
      for (pid_t child = 0; list >> child;) {
        if (access(("/proc/" + std::to_string(child)).c_str(), F_OK) == 0) {
          children.push_back(child);
        }
      }
    }
    closedir(dir);
  }
  return children;
}

// The program's descendants: its children's children and so on, read from
// the program's own processes instead of every process on the machine.
std::vector<pid_t> descendantsOf(pid_t root) {
  static const bool kernelListsChildren = access("/proc/thread-self/children", R_OK) == 0;
  std::unordered_multimap<pid_t, pid_t> everyProcess;
  if (!kernelListsChildren) everyProcess = childrenOfEveryProcess();
  std::vector<pid_t> found, pending = {root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    std::vector<pid_t> children;
    if (kernelListsChildren) {
      children = childrenOf(parent);
    } else {
      auto [first, last] = everyProcess.equal_range(parent);
      for (auto child = first; child != last; ++child) children.push_back(child->second);
    }
    found.insert(found.end(), children.begin(), children.end());
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return found;
}

std::string processKind(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  // The kernel keeps the first 15 bytes of a name.
  if (name.starts_with("WebKitWebProces")) return "web";
  if (name.starts_with("WebKitNetworkPr")) return "network";
  if (name == "ffmpeg") return "capture";
  return "other";
}

// VmRSS of /proc/<pid>/status in bytes; 0 for a process gone or a kernel
// thread.
std::uint64_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmRSS:")) continue;
    return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace

void RequestCounts::setRoutes(const std::vector<std::string_view>& paths) {
  std::call_once(routesGiven_, [&] {
    const std::size_t count = std::min(paths.size(), kMaxRoutes);
    std::copy_n(paths.begin(), count, labels_.begin());
    routeCount_.store(count, std::memory_order_release);
  });
}

std::size_t RequestCounts::slotOf(std::string_view path) const {
  const auto end = labels_.begin() + routeCount_.load(std::memory_order_acquire);
  const auto found = std::find(labels_.begin(), end, path);
  return found == end ? kOtherRoute : static_cast<std::size_t>(found - labels_.begin());
}

void RequestCounts::count(std::size_t slot, unsigned status) {
  if (slot > kOtherRoute || status < kFirstStatus || status > kLastStatus) return;
  counts_[slot][status - kFirstStatus].fetch_add(1, std::memory_order_relaxed);
}

void RequestCounts::appendTo(Exposition& out) const {
  out.family("kestrova_requests_total", Exposition::Type::kCounter,
             "HTTP requests answered, by route and reply status; paths outside the route table "
             "count as route \"other\".");
  const std::size_t routes = routeCount_.load(std::memory_order_acquire);
  for (std::size_t slot = 0; slot <= kOtherRoute; ++slot) {
    const std::string_view route = slot < routes         ? std::string_view(labels_[slot])
                                   : slot == kOtherRoute ? "other"
                                                         : "";
    for (unsigned status = kFirstStatus; status <= kLastStatus; ++status) {
      const auto value = counts_[slot][status - kFirstStatus].load(std::memory_order_relaxed);
      if (value == 0 || route.empty()) continue;
      const std::string code = std::to_string(status);
      out.sample("kestrova_requests_total", {{"route", route}, {"status", code}}, value);
    }
  }
}

ProgramMetrics::ProgramMetrics()
    : started_(std::chrono::steady_clock::now()),
      screenChanged_(std::chrono::system_clock::now()) {}

void ProgramMetrics::eventEmitted(std::string_view name) {
  if (name != "config") lastCommandUs_.store(microsecondsNow());
  const auto screen = std::find(kScreens.begin(), kScreens.end(), name);
  if (screen == kScreens.end()) return;  // configuration and lamps are no screen
  std::lock_guard lock(screenMu_);
  screen_ = *screen;
  screenChanged_ = std::chrono::system_clock::now();
}

void ProgramMetrics::lampsSent(const LampStates& lamps) {
  std::uint32_t lit = 0;
  for (std::size_t lamp = 0; lamp < lamps.size(); ++lamp) lit |= std::uint32_t{lamps[lamp]} << lamp;
  // The lamps first: a scrape that sees the time sees these lamps or newer.
  lampsLit_.store(lit);
  lastIndicatorUs_.store(microsecondsNow());
}

void ProgramMetrics::pageReloaded() { lastReloadUs_.store(microsecondsNow()); }

void ProgramMetrics::appendTo(Exposition& out) const {
  using Type = Exposition::Type;
  out.family("kestrova_uptime_seconds", Type::kGauge, "Seconds since the program started.");
  out.sample("kestrova_uptime_seconds", {},
             std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
  out.family("kestrova_build_info", Type::kGauge, "The program's version; always 1.");
  out.sample("kestrova_build_info", {{"version", KESTROVA_VERSION}}, std::uint64_t{1});
  // The display's own clock, so that the times below can be read against it
  // by a client whose clock differs.
  out.family("kestrova_time_seconds", Type::kGauge, "The display's clock: Unix time now.");
  out.sample("kestrova_time_seconds", {}, secondsSinceEpoch(std::chrono::system_clock::now()));

  std::string_view screen;
  std::chrono::system_clock::time_point changed;
  {
    std::lock_guard lock(screenMu_);
    screen = screen_;
    changed = screenChanged_;
  }
  out.family("kestrova_screen", Type::kGauge,
             "1 for the screen last sent to the page, 0 for the others.");
  for (const auto name : kScreens) {
    out.sample("kestrova_screen", {{"screen", name}}, std::uint64_t{name == screen});
  }
  out.family("kestrova_screen_changed_timestamp_seconds", Type::kGauge,
             "Unix time of the last screen change (the start for the first screen).");
  out.sample("kestrova_screen_changed_timestamp_seconds", {}, secondsSinceEpoch(changed));

  timestampSample(out, "kestrova_last_command_timestamp_seconds",
                  "Unix time of the controller's last display command, lamps included; none "
                  "until the first.",
                  lastCommandUs_);
  timestampSample(out, "kestrova_last_indicator_timestamp_seconds",
                  "Unix time of the controller's last lamp update; none until the first.",
                  lastIndicatorUs_);
  out.family("kestrova_indicator", Type::kGauge,
             "1 for a lamp lit in the last lamp update, 0 for one unlit; none until the first.");
  if (lastIndicatorUs_.load() != 0) {
    const std::uint32_t lit = lampsLit_.load();
    for (std::size_t lamp = 0; lamp < kLamps.size(); ++lamp) {
      out.sample("kestrova_indicator", {{"lamp", kLamps[lamp]}}, std::uint64_t{(lit >> lamp) & 1});
    }
  }

  requests.appendTo(out);

  out.family("kestrova_page_events_delivered_total", Type::kCounter,
             "Display events handed to the page.");
  out.sample("kestrova_page_events_delivered_total", {}, eventsDelivered.load());
  out.family("kestrova_page_events_superseded_total", Type::kCounter,
             "Display events dropped for a newer one of their kind while the page lagged.");
  out.sample("kestrova_page_events_superseded_total", {}, eventsSuperseded.load());
  out.family("kestrova_page_reloads_total", Type::kCounter,
             "Page reloads, by reason: its web process lost, or the page hung and replaced.");
  out.sample("kestrova_page_reloads_total", {{"reason", "web_process_lost"}},
             reloadsWebProcessLost.load());
  out.sample("kestrova_page_reloads_total", {{"reason", "page_hung"}}, reloadsPageHung.load());
  timestampSample(out, "kestrova_last_page_reload_timestamp_seconds",
                  "Unix time of the last page reload; none until the first.", lastReloadUs_);

  if (accessControlled.load()) {
    out.family("kestrova_connections_refused_total", Type::kCounter,
               "Connections closed at once: the client is not in allowed_clients.");
    out.sample("kestrova_connections_refused_total", {}, connectionsRefused.load());
    out.family("kestrova_wrong_tokens_total", Type::kCounter,
               "Requests refused for a token that is neither the api_token nor the viewer_token.");
    out.sample("kestrova_wrong_tokens_total", {}, wrongTokens.load());
    out.family(
        "kestrova_clients_blocked_total", Type::kCounter,
        "Times a client address was refused for a minute for sending too many wrong tokens.");
    out.sample("kestrova_clients_blocked_total", {}, clientsBlocked.load());
  }

  out.family("kestrova_resident_memory_bytes", Type::kGauge,
             "Resident memory of the program and of the processes it started, by kind.");
  for (const auto& [kind, bytes] : residentMemoryByKind()) {
    out.sample("kestrova_resident_memory_bytes", {{"process", kind}}, bytes);
  }
}

std::map<std::string, std::uint64_t> residentMemoryByKind() {
  const pid_t self = getpid();
  std::map<std::string, std::uint64_t> bytes = {{"program", residentBytes(self)}};
  for (const pid_t pid : descendantsOf(self)) bytes[processKind(pid)] += residentBytes(pid);
  return bytes;
}

}  // namespace kestrova
