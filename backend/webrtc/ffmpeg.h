#pragma once
#include <string>

#include "base/result.h"

namespace kestrova {

// The capture program: "ffmpeg.exe" in the working directory (absolute path)
// when such a file exists, else "ffmpeg" from the executable search path.
std::string GetFFmpegPath();

// Runs the capture program with "-version"; fails unless it exits with 0.
Status CheckFFmpeg();

}  // namespace kestrova
