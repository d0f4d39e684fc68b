#pragma once
// GStreamer for screen streaming: a clock shared by every pipeline, and a GLib
// main context with a thread of its own for work that must not run on a
// streaming thread (tearing a pipeline down, the viewers' silence checks).
#include <gst/gst.h>

#include <functional>
#include <mutex>
#include <thread>

#include "base/result.h"

namespace kestrova {

class StreamingRuntime {
 public:
  StreamingRuntime() = default;
  StreamingRuntime(const StreamingRuntime&) = delete;
  StreamingRuntime& operator=(const StreamingRuntime&) = delete;
  // Stops the streaming thread; what was still queued for it is dropped.
  ~StreamingRuntime();

  // Initialises GStreamer and starts the streaming thread, the first time.
  // Safe from any thread, any number of times; fails when GStreamer cannot
  // start.
  Status start();

  // All streaming pipelines run on the system clock with one shared base
  // time, so one running time stamps a picture for every viewer. Valid once
  // started.
  GstClock* clock() const { return clock_; }
  GstClockTime baseTime() const { return baseTime_; }
  GstClockTime runningTime() const;

  // Runs `work` on the streaming thread, in call order.
  void runOnStreamingThread(std::function<void()> work);
  // Runs `check` on the streaming thread every `intervalMs` for as long as it
  // returns true.
  void repeatOnStreamingThread(unsigned intervalMs, std::function<bool()> check);

 private:
  std::once_flag once_;
  Status started_;
  GstClock* clock_ = nullptr;
  GstClockTime baseTime_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// Loads the streaming plugins and creates the DTLS certificate that every
// peer connection shares, which would otherwise happen for the first viewer.
void preloadStreamingElements();

// One offer and answer between two throwaway endpoints, with no network
// traffic: it loads and initialises what a viewer's negotiation needs (ICE,
// DTLS, SRTP, the RTP session), which would otherwise cost the first viewer's
// answer. Blocks; logs nothing.
void rehearseNegotiation();

}  // namespace kestrova
