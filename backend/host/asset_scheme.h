#pragma once
// The page compiled into the program (a GResource tree), served to the web
// view under its own URI scheme.
#include <webkit2/webkit2.h>

#include <string>

namespace kestrova {

inline constexpr const char* kAssetScheme = "kestrova";
// The page's address. Its origin keys the page's local storage, so it never
// changes.
inline constexpr const char* kPageUri = "kestrova://app/index.html";

// Serves `assetRoot` (the GResource folder that holds index.html) to every
// view of `context`; requests that would leave the folder are refused.
void registerAssetScheme(WebKitWebContext* context, std::string assetRoot);

}  // namespace kestrova
