// What the display serves to the people who look after it, beside the
// controller's API: the live view of the screen and the program's figures.
#include "exposition.h"
#include "handlers.h"
#include "kViewerPage.h"
#include "program_metrics.h"
#include "stream.h"

namespace kestrova {
namespace {

void appendStreamMetrics(Exposition& out, const StreamStats& stream) {
  using Type = Exposition::Type;
  out.family("kestrova_viewers", Type::kGauge, "Viewers watching the screen now.");
  out.sample("kestrova_viewers", {}, stream.viewers);
  out.family("kestrova_viewers_total", Type::kCounter, "Viewers that have watched the screen.");
  out.sample("kestrova_viewers_total", {}, stream.viewersTotal);
  out.family("kestrova_captures_started_total", Type::kCounter,
             "Screen captures started: one per stream, the first viewer's.");
  out.sample("kestrova_captures_started_total", {}, stream.capturesStarted);
  out.family("kestrova_captures_ended_total", Type::kCounter,
             "Screen captures that ended by themselves while viewers watched (stalled streams).");
  out.sample("kestrova_captures_ended_total", {}, stream.capturesEnded);
}

}  // namespace

Reply Viewer(App&, const HttpRequest&) { return {200, "text/html; charset=utf-8", kViewerPage}; }

Reply Metrics(App&, const HttpRequest&) {
  Exposition out;
  programMetrics().appendTo(out);
  appendStreamMetrics(out, streamManager.stats());
  return {200, kExpositionType, out.take()};
}

}  // namespace kestrova
