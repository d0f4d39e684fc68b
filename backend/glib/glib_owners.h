#pragma once
// Owners for GLib things kept beyond one scope (g_autoptr covers locals), and
// the one way work is handed to a main loop's thread: the window's and the
// streaming one's.
#include <glib-object.h>

#include <functional>
#include <memory>

namespace kestrova {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference to a GObject and drops it when destroyed.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A main-loop source (timeout, signal watch) that is removed when its owner
// goes. A source that ends itself (its callback returns G_SOURCE_REMOVE) must
// call forget() first, since its id is no longer valid.
class SourceOwner {
 public:
  SourceOwner() = default;
  SourceOwner(const SourceOwner&) = delete;
  SourceOwner& operator=(const SourceOwner&) = delete;
  ~SourceOwner() { reset(); }

  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  void forget() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// Work for a main-loop source, run on the loop's thread: true to run again.
using SourceWork = std::function<bool()>;
// The one trampoline from a GSource callback to its SourceWork (the user
// data), and the destroy notify that frees the work with its source.
gboolean runSourceWork(gpointer work);
void freeSourceWork(gpointer work);
inline gpointer sourceWork(SourceWork work) { return new SourceWork(std::move(work)); }

// Attaches `source` to `context` with `work` as its callback and drops the
// caller's reference to it.
void attachSource(GSource* source, GMainContext* context, SourceWork work,
                  int priority = G_PRIORITY_DEFAULT);

// Runs `work` on the thread of the default main loop (the window's), later,
// at `priority`: never inline, even when called from that thread, so GTK and
// WebKit are touched from one thread only and a caller never re-enters
// itself. The work is destroyed with its source whether or not it ran. With
// `delayMs`, a timer: not before that many milliseconds have passed.
void dispatchToMainLoop(std::function<void()> work, int priority = G_PRIORITY_DEFAULT,
                        unsigned delayMs = 0);

}  // namespace kestrova
