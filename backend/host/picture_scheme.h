#pragma once
// Pictures that the page names by an http or https URL, loaded by the host
// rather than by WebKit: with the same download rules and size cap as the
// pictures the API inlines, so no picture host can make the web process read
// an endless body.
#include <webkit2/webkit2.h>

namespace kestrova {

// The page runtime turns a picture URL into "kestrova-picture://load/?" and
// the URL, escaped.
inline constexpr const char* kPictureScheme = "kestrova-picture";

void registerPictureScheme(WebKitWebContext* context);

}  // namespace kestrova
