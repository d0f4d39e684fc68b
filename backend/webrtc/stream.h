#pragma once
// The one shared screen stream: one capture of the screen, encoded once by the
// capture program, for as many viewers as are allowed; the first viewer
// starts the capture and the last one leaving stops it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "metrics/exposition.h"
#include "webrtc/capture.h"
#include "webrtc/runtime.h"
#include "webrtc/screen_track.h"

namespace kestrova {

// Figures of the shared stream since the program started, for monitoring.
struct StreamStats {
  std::int64_t viewers = 0;           // counted now
  std::uint64_t viewersTotal = 0;     // ever counted
  std::uint64_t capturesStarted = 0;  // capture routines started (first and restarts)
  std::uint64_t capturesEnded = 0;    // captures that ended by themselves (stalled streams)

  // The streaming families of /metrics.
  void appendTo(Exposition& out) const;
};

class StreamManager {
 public:
  // Tracks are stamped by `runtime`'s clock.
  explicit StreamManager(const StreamingRuntime& runtime) : runtime_(runtime) {}

  // The shared track; counts one viewer and, for the first, starts the
  // capture. Fails only when `maxViewers` viewers are counted already (the
  // error says so); then nothing changes. Needs the runtime started.
  Result<std::shared_ptr<ScreenTrack>> GetTrack(std::int64_t maxViewers);
  // Uncounts one viewer; stops the capture when none is left.
  void RemoveViewer();

  // Safe from any thread at any time.
  StreamStats stats();

 private:
  std::mutex mu;
  std::shared_ptr<ScreenTrack> track;
  std::function<void()> cancel;
  std::int64_t viewerCount = 0;
  std::uint64_t viewersTotal = 0;
  std::uint64_t capturesStarted = 0;
  // Shared with the capture routines, which may outlive the manager.
  const std::shared_ptr<std::atomic<std::uint64_t>> capturesEnded =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  const StreamingRuntime& runtime_;
};

}  // namespace kestrova
