#include "webrtc/stream.h"

#include <thread>

#include "log/log.h"

namespace kestrova {

Result<std::shared_ptr<ScreenTrack>> StreamManager::GetTrack(std::int64_t maxViewers) {
  std::lock_guard lock(mu);
  if (viewerCount >= maxViewers) {
    return Error{
        fmt::format("too many viewers: {} watch already, max_viewers is {}; try again later",
                    viewerCount, maxViewers)};
  }
  ++viewersTotal;
  if (track) {
    ++viewerCount;
    logf("Reusing existing stream. Viewers: {}", viewerCount);
    return track;
  }
  track = ScreenTrack::create(runtime_);
  auto ctx = std::make_shared<CaptureContext>();
  std::thread(captureAndStreamVideo, ctx, track, capturesEnded).detach();
  ++capturesStarted;
  cancel = [ctx] { ctx->cancel(); };
  viewerCount = 1;
  logLine("Started new stream. Viewers: 1");
  return track;
}

void StreamManager::RemoveViewer() {
  std::lock_guard lock(mu);
  if (viewerCount > 0) {
    --viewerCount;
    logf("Viewer disconnected. Remaining: {}", viewerCount);
  }
  if (viewerCount == 0 && cancel) {
    logLine("No viewers left. Stopping FFmpeg stream.");
    cancel();
    track = nullptr;
    cancel = nullptr;
  }
}

StreamStats StreamManager::stats() {
  std::lock_guard lock(mu);
  return {viewerCount, viewersTotal, capturesStarted, capturesEnded->load()};
}

void StreamStats::appendTo(Exposition& out) const {
  using Type = Exposition::Type;
  out.family("kestrova_viewers", Type::kGauge, "Viewers watching the screen now.");
  out.sample("kestrova_viewers", {}, viewers);
  out.family("kestrova_viewers_total", Type::kCounter, "Viewers that have watched the screen.");
  out.sample("kestrova_viewers_total", {}, viewersTotal);
  out.family("kestrova_captures_started_total", Type::kCounter,
             "Screen captures started: one per stream, the first viewer's.");
  out.sample("kestrova_captures_started_total", {}, capturesStarted);
  out.family("kestrova_captures_ended_total", Type::kCounter,
             "Screen captures that ended by themselves while viewers watched (stalled streams).");
  out.sample("kestrova_captures_ended_total", {}, capturesEnded);
}

}  // namespace kestrova
