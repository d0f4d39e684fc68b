#include "metrics/resident_memory.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace kestrova {
namespace {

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

std::map<std::string, std::uint64_t> residentMemoryByKind() {
  const pid_t self = getpid();
  std::map<std::string, std::uint64_t> bytes = {{"program", residentBytes(self)}};
  for (const pid_t pid : descendantsOf(self)) bytes[processKind(pid)] += residentBytes(pid);
  return bytes;
}

}  // namespace kestrova
