/*
 * Chooses the capture program and tries it out: CheckFFmpeg starts what GetFFmpegPath returns,
 * waits for it to end and passes on a failure of either step.
 */
#include "webrtc/ffmpeg.h"

#include <sys/wait.h>

#include <filesystem>

#include "webrtc/process.h"

namespace kestrova {

std::string GetFFmpegPath() {
  constexpr const char* kLocalCaptureProgram = "ffmpeg.exe";
  std::error_code ec;
  if (!std::filesystem::exists(kLocalCaptureProgram, ec)) return "ffmpeg";
  std::filesystem::path absolute = std::filesystem::absolute(kLocalCaptureProgram, ec);
  if (ec) return "ffmpeg";
  return absolute.string();
}

Status CheckFFmpeg() {
  auto pid = spawnChild(GetFFmpegPath(), {"-version"}, ChildStdio{-1, true});
  if (!pid) return Error{pid.error()};
  auto status = waitChild(*pid);
  if (!status) return Error{status.error()};
  // A program ended by a signal has no exit code and counts as failed too.
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  return Error{describeWaitStatus(*status)};
}

}  // namespace kestrova
