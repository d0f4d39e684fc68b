#pragma once
// Pictures that the page names by an http or https URL, loaded by the host
// rather than by WebKit: with the same download rules and size cap as the
// pictures the API inlines, so no picture host can make the web process read
// an endless body. And camera pictures kept in memory, each made as small as
// the tile that asks for it.
#include <webkit2/webkit2.h>

namespace kestrova {

// The page runtime turns a picture URL into "kestrova-picture://load/?" and
// the URL, escaped. The same scheme serves the camera pictures kept in
// `store` (host/picture_store.h), which must outlive the context.
inline constexpr const char* kPictureScheme = "kestrova-picture";

class PictureStore;
void registerPictureScheme(WebKitWebContext* context, PictureStore& store);

}  // namespace kestrova
