# The ThreadSanitizer stage's settings, shared by the test command and
# scripts/repeat-tests.sh. Sourced; defines:
#   tsan_tests: the tests that run under the sanitizer (a ctest -R pattern);
#   tsan_environment REPORTS: exports what the sanitizer and GLib need, with
#     the sanitizer's reports written into the folder REPORTS.
tsan_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tsan_tests='^(ApiServer|StartupTest|WorkerPool|FetchBinaryFromURL|Webrtc).*|^webrtc\.(signaling|streaming)$'

tsan_environment() {
  # GLib and GStreamer lock with futexes in code built without the sanitizer,
  # which it cannot see: accesses from those libraries are left out, and the
  # suppressions name what they order for us.
  export TSAN_OPTIONS="ignore_noninstrumented_modules=1:suppressions=$tsan_root/tests/sanitize/tsan.supp:log_path=$1/tsan"
  # GLib's slice allocator keeps freed blocks (GStreamer's buffers among them)
  # in per-thread caches and hands them to other threads through those unseen
  # locks: two threads writing into the same recycled block look like a race.
  # G_SLICE=always-malloc, which GLib documents for debugging tools, gives
  # every block from malloc, where the sanitizer sees each free and each new
  # owner.
  export G_SLICE=always-malloc
  # The program runs several times slower under the sanitizer: the tests'
  # waits for what it does stretch as much (they only bound a wait).
  export KESTROVA_SLOW=4
}
