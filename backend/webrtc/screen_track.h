#pragma once
// The shared screen track: the capture's pictures, fanned out to every
// viewer's peer connection.
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

}  // namespace kestrova
