#pragma once
// Turns a picture of the page (32-bit premultiplied pixels, as the web view
// paints them) into a PNG or JPEG file, scaled down on the way when asked.
// Pure computation: runs on any thread, never on the window's.
#include <string>

#include "base/result.h"

namespace kestrova {

enum class PictureFormat { kPng, kJpeg };

struct PixelRows {
  int width = 0;
  int height = 0;
  int stride = 0;                         // bytes from one row to the next
  const unsigned char* pixels = nullptr;  // native-endian 0xAARRGGBB, premultiplied
};

// The picture as `format`, at most `maxWidth` pixels wide (0: as it is); a
// narrower one keeps its aspect. What shows through transparent pixels is
// black, like the window behind the page.
Result<std::string> encodePicture(const PixelRows& picture, PictureFormat format, int maxWidth);

}  // namespace kestrova
