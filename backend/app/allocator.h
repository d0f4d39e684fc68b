#pragma once

namespace kestrova {

// Camera pictures arrive as bodies of several megabytes and are decoded,
// encoded and copied on their way to the page (our queue, WebKit's IPC, the
// web process). With glibc's defaults every such buffer is a fresh mmap whose
// pages all fault in, which costs more than the work on them. This keeps them
// in the heap and lets up to 64 MiB of freed memory wait for the next picture,
// here and in WebKit's processes, which inherit the environment (a value set
// by whoever started us wins) and are told to allocate through glibc as well.
// This process keeps one heap, which the server returns to the system after a
// burst of large bodies. Call it first in main, before any thread starts: it
// sets the environment.
void keepLargeBuffersInHeap();

}  // namespace kestrova
