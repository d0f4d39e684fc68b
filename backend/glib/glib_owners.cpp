/*
 * Wraps C++ callables as GLib sources: each source owns its heap-allocated work and frees it
 * through the destroy notify.
 */
#include "glib/glib_owners.h"

namespace kestrova {

gboolean runSourceWork(gpointer work) {
  return (*static_cast<SourceWork*>(work))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void freeSourceWork(gpointer work) { delete static_cast<SourceWork*>(work); }

void attachSource(GSource* source, GMainContext* context, SourceWork work, int priority) {
  g_source_set_priority(source, priority);
  g_source_set_callback(source, runSourceWork, sourceWork(std::move(work)), freeSourceWork);
  g_source_attach(source, context);
  // The context holds its own reference from attaching on.
  g_source_unref(source);
}

void dispatchToMainLoop(std::function<void()> work, int priority, unsigned delayMs) {
  attachSource(
      delayMs ? g_timeout_source_new(delayMs) : g_idle_source_new(), g_main_context_default(),
      [work = std::move(work)] {
        // Runs once: the false below removes the source, a timer included.
        work();
        return false;
      },
      priority);
}

}  // namespace kestrova
