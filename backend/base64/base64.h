#pragma once
// Base64 with the standard alphabet and "=" padding: session descriptions
// travel over the signalling endpoint in it, and inlined pictures are written
// into data URLs with it.
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrova {

// Strict decoding: carriage returns and line feeds are skipped; any other
// character outside the alphabet, or wrong padding, fails with
// "illegal base64 data at input byte N" (N: zero-based offset in `text`).
Result<std::string> decodeBase64(std::string_view text);

// Encodes without line breaks (pictures run to tens of megabytes: the text
// is written straight into the result, never copied).
std::string encodeBase64(std::string_view data);

}  // namespace kestrova
