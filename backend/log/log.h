#pragma once
// The program's one logger: every line on standard error, prefixed with the
// local date and time as "YYYY/MM/DD HH:MM:SS ".
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kestrova {

// Writes one line through the logger (thread-safe). Control characters in the
// message (line breaks, escape sequences) and bytes that are not UTF-8 are
// written escaped, so that no text from outside can start a line of its own or
// drive the terminal.
void logLine(std::string_view message);

// `text` with every control character written as an escape: \n, \r, \t,
// \xNN for the other ASCII controls and for bytes that are not UTF-8, \u00NN
// for the C1 controls. Everything else, backslashes included, stays as it is.
std::string escapeControls(std::string_view text);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the line, flushes and ends the process with exit status 1 without
// running destructors (other threads may still be using the program's state).
[[noreturn]] void logFatal(std::string_view message);

template <typename... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> format, Args&&... args) {
  logFatal(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kestrova
