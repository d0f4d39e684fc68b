#pragma once
// Telling what a downloaded body is: a picture by its leading bytes, and the
// media type to name it by.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// How many leading bytes decide whether a body is a picture.
inline constexpr std::size_t kSniffBytes = 1024;

// Whether a body starting with `head` is a picture: PNG, JPEG, GIF, WebP, AVIF,
// icon or SVG, told by the leading bytes whatever the server calls it.
bool isPicture(std::string_view head);

// type "/" subtype, then any "; name=value" parameters whose values are
// tokens. Quoted values are refused: a comma in one would end a data URL's
// media type early.
bool isWellFormedMediaType(std::string_view text);

// The media type that the ending of `url` (lower-cased, query included)
// suggests; "application/octet-stream" when it suggests none.
std::string mediaTypeFromEnding(const std::string& url);

}  // namespace kestrova
