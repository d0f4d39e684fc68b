#include "ffmpeg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace kestrova {

namespace {
constexpr const char* kLocalCaptureProgram = "ffmpeg.exe";

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return "unknown wait status";
}
}  // namespace

std::string GetFFmpegPath() {
  std::error_code ec;
  if (!std::filesystem::exists(kLocalCaptureProgram, ec)) return "ffmpeg";
  std::filesystem::path absolute = std::filesystem::absolute(kLocalCaptureProgram, ec);
  if (ec) return "ffmpeg";
  return absolute.string();
}

std::optional<std::string> CheckFFmpeg() {
  const std::string path = GetFFmpegPath();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string versionFlag = "-version";
  std::vector<char*> argv{const_cast<char*>(path.c_str()), versionFlag.data(), nullptr};
  pid_t pid = 0;
  // A bare name is looked up on PATH, an absolute path is run as it is.
  int rc = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fmt::format("exec: \"{}\": {}", path, std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fmt::format("wait: {}", std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return describeWaitStatus(status);
}

}  // namespace kestrova
