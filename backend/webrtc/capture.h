#pragma once
// The capture of the screen: the capture program (ffmpeg) as a child process
// whose H.264 is read into pictures for the shared track.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/screen_track.h"

namespace kestrova {

// The capture's pace: pictures a second, and a key frame every so many
// pictures; the command line below is built from them.
inline constexpr int kCaptureFrameRate = 15;
inline constexpr int kKeyFrameInterval = 30;

// Cancellable context of one capture; the capture routine and its watcher
// observe it.
class CaptureContext {
 public:
  void cancel();
  bool cancelled() const;
  void waitCancelled() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
};

// Runs the capture program and writes its pictures to `track` until the
// stream ends or `ctx` is cancelled; the capture process is killed and reaped
// on every way out. An end that `ctx` did not ask for is counted in `ended`.
void captureAndStreamVideo(std::shared_ptr<CaptureContext> ctx, std::shared_ptr<ScreenTrack> track,
                           std::shared_ptr<std::atomic<std::uint64_t>> ended);

// The capture program's arguments, after its path.
const std::vector<std::string>& captureArguments();

}  // namespace kestrova
