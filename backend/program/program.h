#pragma once
// The program's composition root: reads config.yaml into each component's
// settings, builds the components with them, owns them for the life of the
// process and starts every thread, in one visible order.

namespace kestrova {

// Runs the display until its window closes (or a restart request closes it),
// then ends the process with exit status 0; a fatal line ends it earlier with
// status 1.
[[noreturn]] void runProgram();

}  // namespace kestrova
