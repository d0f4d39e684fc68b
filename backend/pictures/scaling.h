#pragma once
// Camera pictures come at the camera's resolution and are shown in tiles a
// third of the screen wide. Decoded at full size, each costs the page's main
// thread tens of milliseconds when it is first painted, and more to draw it
// scaled down. JPEG can be decoded straight to a fraction of its size (1/8 to
// 7/8 of it, at about the cost of decoding that smaller size): a picture
// decoded to the tile's width and encoded again is decoded and drawn by the
// page at a fraction of the cost.
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// `jpeg` decoded at the smallest of JPEG's scaled sizes that is at least
// `width` pixels wide, encoded again as a JPEG of high quality. Nothing when
// the picture is already no wider than that, or is not a JPEG this can read:
// the picture as it is serves then.
std::optional<std::string> jpegScaledDownTo(std::string_view jpeg, int width);

}  // namespace kestrova
