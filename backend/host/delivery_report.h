#pragma once
// The delivery report: for an operator or a soak run, SIGUSR1 logs what was
// delivered to the page so far, as the host counted it and as the page did.
#include <glib.h>
#include <jsc/jsc.h>

#include <cstdint>

#include "host/event_queue.h"

namespace kestrova {

// SIGUSR1 asks the bridge for its delivery counts (logged). JavaScriptCore,
// which the window's process uses for the page's answers, takes SIGUSR1 for
// its garbage collector the first time that collector stops threads (after a
// few minutes of steady events) and the report never came again: this gives
// JavaScriptCore another signal in this process. Call it first in main,
// before JavaScriptCore starts (JSC_SIGNAL_FOR_GC in the environment of
// whoever started us still wins).
void keepSigusr1ForDeliveryReports();

// Calls `ask` with `data` on the default main loop each time SIGUSR1 comes;
// gives the source's id.
guint addDeliveryReportSignal(GSourceFunc ask, gpointer data);

// Logs the report: the queue's counts, the hung pages replaced, and what the
// page counted (its runtime's answer, a string; none when it gave none).
void logDeliveryReport(const PageEventQueue::Counters& counters, std::uint64_t pagesReplaced,
                       JSCValue* pageCounters);

}  // namespace kestrova
