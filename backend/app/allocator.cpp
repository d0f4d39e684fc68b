#include "app/allocator.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace kestrova {

namespace {
constexpr std::size_t kLargeBufferMmapThreshold = 32u << 20;
constexpr std::size_t kRetainedFreeMemory = 64u << 20;
}  // namespace

void keepLargeBuffersInHeap() {
  // One heap for all of this process's threads: glibc gives each thread
  // arena a top of up to the trim threshold that nothing returns to the
  // system (malloc_trim trims only the main heap's top), so a burst of large
  // bodies handled on the server's workers left hundreds of MB behind. Small
  // allocations stay in the threads' own caches.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferMmapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kRetainedFreeMemory));
  const std::string tunables =
      "glibc.malloc.mmap_threshold=" + std::to_string(kLargeBufferMmapThreshold) +
      ":glibc.malloc.trim_threshold=" + std::to_string(kRetainedFreeMemory);
  setenv("GLIBC_TUNABLES", tunables.c_str(), 0);
  // WebKit's own allocator hands large freed blocks back to the system
  // within moments, so every gate-in's decoded camera pictures (three
  // 1920 x 1080 frames, 25 MB) were fresh pages faulted in and zeroed on the
  // page's main thread, in the same frame as the plate. Through glibc, with
  // the settings above, they reuse the memory of the vehicle before.
  setenv("Malloc", "1", 0);
}

}  // namespace kestrova
