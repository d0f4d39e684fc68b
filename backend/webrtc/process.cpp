/*
 * Starts a child process with posix_spawn, waits for it and puts its wait status into words. The
 * pid from spawnChild() goes to waitChild(), which must be called for an exited child to be
 * reaped, and the status from there to describeWaitStatus().
 */
#include "webrtc/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kestrova {

Result<pid_t> spawnChild(const std::string& path, const std::vector<std::string>& args,
                         ChildStdio stdio) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdio.stdoutFd >= 0) {
    // The copy made by dup2 stays open across exec even if the original descriptor is marked
    // close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, stdio.stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (stdio.stderrToNull) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  // Threads of this program may block signals or ignore SIGPIPE; the child
  // starts with the defaults, so a closed pipe or a kill ends it as usual.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // Two more than the arguments: the program's path in front and the closing null. The pointers
  // borrow from path and args, which outlive the call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not promise to set errno.
  if (rc != 0) return Error{fmt::format("exec: \"{}\": {}", path, std::strerror(rc))};
  return pid;
}

Result<int> waitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled by this program can interrupt the wait while the child still runs, so EINTR
    // means wait again.
    if (errno != EINTR) return Error{fmt::format("wait: {}", std::strerror(errno))};
  }
  return status;
}

// On Linux a status of 256 gives "exit status 1" and 9 gives "signal: Killed". The last line
// catches whatever is neither an exit nor a death by signal.
std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return fmt::format("wait status {}", status);
}

}  // namespace kestrova
