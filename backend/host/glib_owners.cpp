/*
 * Posts a callable to the default main context as a one-shot idle source that owns a heap copy of
 * it.
 */
#include "glib_owners.h"

namespace kestrova {

void dispatchToMainLoop(std::function<void()> work, int priority) {
  using Work = std::function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, g_main_context_default());
  // The context holds its own reference once attached, so only ours goes.
  g_source_unref(source);
}

}  // namespace kestrova
