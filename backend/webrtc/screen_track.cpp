#include "webrtc/screen_track.h"

#include <algorithm>

#include "webrtc/capture.h"

namespace kestrova {
namespace {

// One picture's time on screen, in whole milliseconds.
constexpr GstClockTime kPictureDuration = (1000 / kCaptureFrameRate) * GST_MSECOND;
// Pictures replayed to a starting viewer are spaced this closely, so its
// decoder catches up at once and the live pictures follow without delay.
constexpr GstClockTime kReplaySpacing = GST_MSECOND;
// Three key-frame intervals: beyond this, caching stops until the next key
// frame and a starting viewer waits for it instead.
constexpr std::size_t kMaxCachedPictures = 3 * kKeyFrameInterval;

// Frees an access unit's bytes when GStreamer lets go of the last buffer
// that wraps them, on whichever thread that is.
void freeAccessUnit(gpointer bytes) { delete static_cast<std::vector<std::uint8_t>*>(bytes); }

}  // namespace

std::shared_ptr<ScreenTrack> ScreenTrack::create(const StreamingRuntime& runtime) {
  return std::shared_ptr<ScreenTrack>(new ScreenTrack(runtime));
}

void ScreenTrack::pushTo(Attached& attached, GstBuffer* buffer,
                         std::vector<std::shared_ptr<TrackSink>>& dropped) {
  if (attached.sink->pushAccessUnit(BufferPtr(gst_buffer_ref(buffer)))) return;
  dropped.push_back(attached.sink);
}

void ScreenTrack::writeAccessUnit(std::vector<std::uint8_t> accessUnit, bool keyFrame) {
  auto* bytes = new std::vector<std::uint8_t>(std::move(accessUnit));
  BufferPtr buffer(gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes->data(),
                                               bytes->size(), 0, bytes->size(), bytes,
                                               freeAccessUnit));
  GST_BUFFER_PTS(buffer.get()) = runtime_.runningTime();
  GST_BUFFER_DURATION(buffer.get()) = kPictureDuration;
  if (!keyFrame) GST_BUFFER_FLAG_SET(buffer.get(), GST_BUFFER_FLAG_DELTA_UNIT);

  std::vector<std::shared_ptr<TrackSink>> dropped;
  {
    std::lock_guard lock(mu_);
    if (keyFrame) sinceKeyFrame_.clear();
    if (!sinceKeyFrame_.empty() || keyFrame) {
      if (sinceKeyFrame_.size() < kMaxCachedPictures) {
        sinceKeyFrame_.emplace_back(gst_buffer_ref(buffer.get()));
      } else {
        sinceKeyFrame_.clear();
      }
    }
    for (auto& attached : sinks_) {
      if (attached.state == SinkState::kAwaitingKeyFrame && keyFrame) {
        attached.state = SinkState::kLive;
      }
      if (attached.state == SinkState::kLive) pushTo(attached, buffer.get(), dropped);
    }
    std::erase_if(sinks_, [&](const Attached& attached) {
      return std::find(dropped.begin(), dropped.end(), attached.sink) != dropped.end();
    });
  }
  for (auto& sink : dropped) sink->onDropped();
}

void ScreenTrack::attach(std::shared_ptr<TrackSink> sink) {
  std::lock_guard lock(mu_);
  sinks_.push_back({std::move(sink), SinkState::kHeld});
}

void ScreenTrack::start(const TrackSink* sink) {
  std::vector<std::shared_ptr<TrackSink>> dropped;
  {
    std::lock_guard lock(mu_);
    auto found = std::find_if(sinks_.begin(), sinks_.end(), [&](const Attached& attached) {
      return attached.sink.get() == sink;
    });
    if (found == sinks_.end() || found->state != SinkState::kHeld) return;
    if (sinceKeyFrame_.empty()) {
      found->state = SinkState::kAwaitingKeyFrame;
      return;
    }
    found->state = SinkState::kLive;
    const GstClockTime now = runtime_.runningTime();
    const std::size_t count = sinceKeyFrame_.size();
    for (std::size_t i = 0; i < count && dropped.empty(); ++i) {
      const GstClockTime back = (count - 1 - i) * kReplaySpacing;
      BufferPtr replay(gst_buffer_copy(sinceKeyFrame_[i].get()));  // shares the bytes
      GST_BUFFER_PTS(replay.get()) = now > back ? now - back : 0;
      pushTo(*found, replay.get(), dropped);
    }
    if (!dropped.empty()) sinks_.erase(found);
  }
  for (auto& failed : dropped) failed->onDropped();
}

void ScreenTrack::detach(const TrackSink* sink) {
  std::lock_guard lock(mu_);
  std::erase_if(sinks_, [&](const Attached& attached) { return attached.sink.get() == sink; });
}

}  // namespace kestrova
