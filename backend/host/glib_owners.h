#pragma once
// Owners for GLib things the window host keeps beyond one scope (g_autoptr
// covers locals), and the one way other threads hand work to the window's
// thread.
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

// Runs `work` on the thread of the default main loop (the window's), later,
// at `priority`: never inline, even when called from that thread, so GTK and
// WebKit are touched from one thread only and a caller never re-enters
// itself. The work is destroyed with its source whether or not it ran.
void dispatchToMainLoop(std::function<void()> work, int priority = G_PRIORITY_DEFAULT);

}  // namespace kestrova
