#pragma once
// Child processes for the capture program.
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace kestrova {

struct ChildStdio {
  int stdoutFd = -1;          // -1: the null device
  bool stderrToNull = false;  // else the program's own standard error
};

// Starts `path` (looked up on PATH when it has no slash) with `args`, standard
// input from the null device, the program's environment and working
// directory, default signal handling and an empty signal mask.
Result<pid_t> spawnChild(const std::string& path, const std::vector<std::string>& args,
                         ChildStdio stdio);

// Waits for the child to exit (and reaps it); the wait status.
Result<int> waitChild(pid_t pid);

// "exit status N" / "signal: NAME" for a wait status.
std::string describeWaitStatus(int status);

}  // namespace kestrova
