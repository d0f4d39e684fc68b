// The shared screen track's fan-out: each viewer gets whole pictures stamped
// with their arrival time, starts at a key frame, and one failing viewer is
// dropped without stopping the others.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "webrtc/capture.h"
#include "webrtc/runtime.h"
#include "webrtc/screen_track.h"

namespace kestrova {
namespace {

class RecordingSink : public TrackSink {
 public:
  explicit RecordingSink(int failAt = -1) : failAt_(failAt) {}

  bool pushAccessUnit(BufferPtr accessUnit) override {
    ++pushes;
    if (pushes == failAt_) return false;
    received.push_back(std::move(accessUnit));
    return true;
  }
  void onDropped() override { ++dropped; }

  // First byte behind the start code of each picture received: the tests
  // number their pictures there.
  std::vector<int> pictures() const {
    std::vector<int> out;
    for (const auto& buffer : received) {
      guint8 byte = 0;
      gst_buffer_extract(buffer.get(), 5, &byte, 1);
      out.push_back(byte);
    }
    return out;
  }

  std::vector<BufferPtr> received;
  int pushes = 0;
  int dropped = 0;

 private:
  int failAt_;
};

// Hands each picture to GStreamer's side, as a peer connection's source does:
// another thread lets go of it later, ordered with this one only by GLib's
// own locks (a GAsyncQueue here, the source's queue in the program).
class HandingOnSink : public TrackSink {
 public:
  explicit HandingOnSink(GAsyncQueue* released) : released_(released) {}
  bool pushAccessUnit(BufferPtr accessUnit) override {
    ++pushes;
    g_async_queue_push(released_, accessUnit.release());
    return true;
  }
  void onDropped() override {}

  std::atomic<int> pushes = 0;

 private:
  GAsyncQueue* released_;
};

// A picture numbered `n`: one slice NAL unit behind a start code.
std::vector<std::uint8_t> picture(int n, bool keyFrame) {
  return {
      0, 0, 0, 1, static_cast<std::uint8_t>(keyFrame ? 0x65 : 0x41), static_cast<std::uint8_t>(n)};
}

// Its clock stamps the pictures.
class WebrtcTrack : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runtime_.start()); }
  std::shared_ptr<ScreenTrack> newTrack() { return ScreenTrack::create(runtime_); }
  StreamingRuntime runtime_;
};

TEST_F(WebrtcTrack, AFailingViewerIsDroppedAndTheOthersKeepStreaming) {
  auto track = newTrack();
  auto failing = std::make_shared<RecordingSink>(/*failAt=*/2);
  auto healthy = std::make_shared<RecordingSink>();
  for (auto& sink : {failing, healthy}) {
    track->attach(sink);
    track->start(sink.get());
  }
  track->writeAccessUnit(picture(1, true), true);
  track->writeAccessUnit(picture(2, false), false);
  track->writeAccessUnit(picture(3, false), false);

  EXPECT_EQ(failing->dropped, 1);
  EXPECT_EQ(failing->pushes, 2) << "nothing is pushed to a dropped viewer";
  EXPECT_EQ(healthy->pictures(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(healthy->dropped, 0);
}

TEST_F(WebrtcTrack, PicturesAreStampedByArrivalAndViewersStartAtAKeyFrame) {
  auto track = newTrack();
  auto early = std::make_shared<RecordingSink>();
  track->attach(early);
  track->start(early.get());
  // Held until a key frame: a picture that depends on an earlier one is useless.
  track->writeAccessUnit(picture(1, false), false);
  track->writeAccessUnit(picture(2, true), true);
  track->writeAccessUnit(picture(3, false), false);

  // A viewer attached later is held until started, then gets the pictures
  // since the last key frame at once, and the live ones after them.
  auto late = std::make_shared<RecordingSink>();
  track->attach(late);
  track->writeAccessUnit(picture(4, false), false);
  EXPECT_TRUE(late->received.empty());
  track->start(late.get());
  track->writeAccessUnit(picture(5, false), false);

  EXPECT_EQ(early->pictures(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(late->pictures(), (std::vector<int>{2, 3, 4, 5}));
  for (auto* sink : {early.get(), late.get()}) {
    GstClockTime previous = 0;
    for (const auto& owned : sink->received) {
      GstBuffer* buffer = owned.get();
      EXPECT_TRUE(GST_BUFFER_PTS_IS_VALID(buffer));
      EXPECT_GE(GST_BUFFER_PTS(buffer), previous) << "time stamps never go back";
      previous = GST_BUFFER_PTS(buffer);
      EXPECT_EQ(GST_BUFFER_DURATION(buffer), 66 * GST_MSECOND);
    }
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(sink->received[0].get(), GST_BUFFER_FLAG_DELTA_UNIT));
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(sink->received[1].get(), GST_BUFFER_FLAG_DELTA_UNIT));
  }
  track->detach(early.get());
  track->writeAccessUnit(picture(6, false), false);
  EXPECT_EQ(early->received.size(), 4u);
  EXPECT_EQ(late->received.size(), 5u);
}

// Viewers start on one thread, their pictures are let go on another, and the
// capture thread writes the next ones, as in the program, where these threads
// are ordered only by GLib's and GStreamer's own locks (here a GAsyncQueue),
// which ThreadSanitizer cannot see. Under the sanitizer this shows any
// unordered access in the track. Run without G_SLICE=always-malloc, it also
// shows GLib's slice allocator at work: the replays are let go all at once, so
// the capture thread's first picture is made in a block the replays were
// written in, and the sanitizer, seeing neither the free nor the handover,
// reports two writes in one block of 4080 bytes (a slab of the allocator).
TEST_F(WebrtcTrack, ViewersStartedOnOneThreadGetThePicturesOfAnother) {
  constexpr int kViewers = 100;
  auto track = newTrack();
  GAsyncQueue* released = g_async_queue_new();
  GAsyncQueue* go = g_async_queue_new();
  GstBuffer* allReleased = gst_buffer_new();
  GstBuffer* lastOne = gst_buffer_new();
  // Lets go of the replays all at once, then of the live pictures as they come.
  std::thread releaser([&] {
    std::vector<GstBuffer*> held;
    for (GstBuffer* buffer;
         (buffer = static_cast<GstBuffer*>(g_async_queue_pop(released))) != allReleased;) {
      held.push_back(buffer);
    }
    for (auto* buffer : held) gst_buffer_unref(buffer);
    gst_buffer_unref(allReleased);
    g_async_queue_push(go, GINT_TO_POINTER(1));
    for (GstBuffer* buffer;
         (buffer = static_cast<GstBuffer*>(g_async_queue_pop(released))) != lastOne;) {
      gst_buffer_unref(buffer);
    }
    gst_buffer_unref(lastOne);
  });
  std::thread capture([&] {
    g_async_queue_pop(go);
    track->writeAccessUnit(picture(kKeyFrameInterval, true), true);
    track->writeAccessUnit(picture(kKeyFrameInterval + 1, false), false);
  });

  for (int n = 0; n < kKeyFrameInterval; ++n) track->writeAccessUnit(picture(n, n == 0), n == 0);
  std::vector<std::shared_ptr<HandingOnSink>> viewers;
  for (int i = 0; i < kViewers; ++i) {
    viewers.push_back(std::make_shared<HandingOnSink>(released));
    track->attach(viewers.back());
    track->start(viewers.back().get());
  }
  g_async_queue_push(released, allReleased);
  capture.join();

  for (int i = 0; i < kViewers; ++i) {
    EXPECT_EQ(viewers[i]->pushes, kKeyFrameInterval + 2) << "viewer " << i;
  }
  for (auto& viewer : viewers) track->detach(viewer.get());
  g_async_queue_push(released, lastOne);
  releaser.join();
  g_async_queue_unref(go);
  g_async_queue_unref(released);
}

}  // namespace
}  // namespace kestrova
