#include "host/delivery_report.h"

#include <glib-unix.h>

#include <csignal>

#include "log/log.h"

// JavaScriptCore's own setting for the signal its collector stops threads
// with; exported by the library, declared only in its private headers. It
// holds when called before JavaScriptCore first starts in this process.
extern "C" void JSConfigureSignalForGC(int signal);

namespace kestrova {

void keepSigusr1ForDeliveryReports() {
  // JavaScriptCore, which runs the page's answers in this process, stops
  // threads for its garbage collector with SIGUSR1 by default and installs
  // its handler over GLib's the first time it needs to (minutes into a steady
  // stream of events); from then on the delivery report's signal went to it.
  // SIGPWR: what other collectors commonly use to stop threads; nothing here
  // sends it. This process only: the web processes have no report to keep,
  // and JavaScriptCore's JSC_SIGNAL_FOR_GC variable, which would reach them,
  // makes each of them log "invalid option" at start.
  JSConfigureSignalForGC(SIGPWR);
}

guint addDeliveryReportSignal(GSourceFunc ask, gpointer data) {
  return g_unix_signal_add(SIGUSR1, ask, data);
}

void logDeliveryReport(const PageEventQueue::Counters& counters, std::uint64_t pagesReplaced,
                       JSCValue* pageCounters) {
  g_autofree char* page = pageCounters && jsc_value_is_string(pageCounters)
                              ? jsc_value_to_string(pageCounters)
                              : nullptr;
  logf(
      "Window host: {} events emitted, {} superseded while the page was behind, {} hung pages "
      "replaced; this page got {}",
      counters.emitted, counters.superseded, pagesReplaced, page ? page : "nothing");
}

}  // namespace kestrova
