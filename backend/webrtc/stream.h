#pragma once
// The one shared screen stream: one capture of the screen, encoded once by the
// capture program, fanned out to every viewer's peer connection.
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "records/result.h"
#include "webrtc/gst_ptr.h"
#include "webrtc/runtime.h"

namespace kestrova {

// One viewer's end of the shared track (its peer connection's branch).
class TrackSink {
 public:
  virtual ~TrackSink() = default;
  // Hands one access unit on; false when this viewer can take nothing more.
  virtual bool pushAccessUnit(BufferPtr accessUnit) = 0;
  // Called once after the track has given up on this viewer (a failed push),
  // from the thread that pushed; the other viewers keep streaming.
  virtual void onDropped() = 0;
};

// The shared screen track: H.264 pictures in Annex-B form, stamped with the
// streaming running time. A viewer is attached held, and started once it can
// receive: it then gets the pictures since the last key frame at once (so
// its first picture needs no wait for the next key frame), then every new one.
class ScreenTrack {
 public:
  static constexpr const char* kTrackId = "video";
  static constexpr const char* kStreamId = "kestrova";

  // Needs `runtime` started (its clock stamps the pictures).
  static std::shared_ptr<ScreenTrack> create(const StreamingRuntime& runtime);

  // Takes one whole picture (its NAL units behind start codes).
  void writeAccessUnit(std::vector<std::uint8_t> accessUnit, bool keyFrame);

  void attach(std::shared_ptr<TrackSink> sink);
  void start(const TrackSink* sink);
  void detach(const TrackSink* sink);

 private:
  explicit ScreenTrack(const StreamingRuntime& runtime) : runtime_(runtime) {}
  enum class SinkState { kHeld, kAwaitingKeyFrame, kLive };
  struct Attached {
    std::shared_ptr<TrackSink> sink;
    SinkState state;
  };

  // Caller holds mu_; failed sinks are moved to `dropped`.
  void pushTo(Attached& attached, GstBuffer* buffer,
              std::vector<std::shared_ptr<TrackSink>>& dropped);

  const StreamingRuntime& runtime_;
  std::mutex mu_;
  std::vector<Attached> sinks_;
  std::vector<BufferPtr> sinceKeyFrame_;  // empty: no key frame cached
};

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

// Figures of the shared stream since the program started, for monitoring.
struct StreamStats {
  std::int64_t viewers = 0;           // counted now
  std::uint64_t viewersTotal = 0;     // ever counted
  std::uint64_t capturesStarted = 0;  // capture routines started (first and restarts)
  std::uint64_t capturesEnded = 0;    // captures that ended by themselves (stalled streams)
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

// Runs the capture program and writes its pictures to `track` until the
// stream ends or `ctx` is cancelled; the capture process is killed and reaped
// on every way out. An end that `ctx` did not ask for is counted in `ended`.
void captureAndStreamVideo(std::shared_ptr<CaptureContext> ctx, std::shared_ptr<ScreenTrack> track,
                           std::shared_ptr<std::atomic<std::uint64_t>> ended);

// The capture program's arguments, after its path.
const std::vector<std::string>& captureArguments();

}  // namespace kestrova
