#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace kestrova {

// Resident memory of this process and its descendants, summed by kind:
// "program", "web" and "network" (WebKit's processes), "capture" (ffmpeg),
// "other".
std::map<std::string, std::uint64_t> residentMemoryByKind();

}  // namespace kestrova
