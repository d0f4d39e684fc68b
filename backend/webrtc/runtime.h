#pragma once
// GStreamer for screen streaming: initialised once per process, with a GLib
// main context and thread of its own for work that must not run on a
// streaming thread (tearing a pipeline down).
#include <gst/gst.h>

#include <functional>

#include "records/result.h"

namespace kestrova {

// Initialises GStreamer and starts the streaming thread. Safe to call from
// any thread, any number of times; fails when GStreamer cannot start.
Status startStreamingRuntime();

// Loads the streaming plugins and creates the DTLS certificate that every
// peer connection shares, which would otherwise happen for the first viewer.
void preloadStreamingElements();

// One offer and answer between two throwaway endpoints, with no network
// traffic: it loads and initialises what a viewer's negotiation needs (ICE,
// DTLS, SRTP, the RTP session), which would otherwise cost the first viewer's
// answer. Blocks; logs nothing.
void rehearseNegotiation();

// All streaming pipelines run on the system clock with one shared base time,
// so one running time stamps a picture for every viewer.
GstClock* streamingClock();
GstClockTime streamingBaseTime();
GstClockTime streamingRunningTime();

// Runs `work` on the streaming thread, in call order.
void runOnStreamingThread(std::function<void()> work);

// Runs `check` on the streaming thread every `intervalMs` for as long as it
// returns true.
void repeatOnStreamingThread(unsigned intervalMs, std::function<bool()> check);

}  // namespace kestrova
