#pragma once
#include <optional>
#include <string>

namespace kestrova {

// The capture program: "ffmpeg.exe" in the working directory (absolute path)
// when such a file exists, else "ffmpeg" from the executable search path.
std::string GetFFmpegPath();

// Runs the capture program with "-version"; no value when it exited with 0,
// else the error text.
std::optional<std::string> CheckFFmpeg();

}  // namespace kestrova
