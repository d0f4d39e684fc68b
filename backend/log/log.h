#pragma once
// The program's one logger: every line on standard error, prefixed with the
// local date and time as "YYYY/MM/DD HH:MM:SS ".
#include <fmt/format.h>

#include <string_view>

namespace kestrova {

// Writes one line through the logger (thread-safe).
void logLine(std::string_view message);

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
