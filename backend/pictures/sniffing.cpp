/*
 * Judges a body by its leading bytes and a media type by its spelling, without decoding the
 * picture. isPicture tries fixed signatures, then WebP, and last walks the text ahead of an SVG
 * root element. The media type functions work on text alone: one accepts or refuses a type as
 * written, the other derives one from a URL.
 */
#include "pictures/sniffing.h"

#include <algorithm>

namespace kestrova {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A token of RFC 9110: what a media type's parts and its parameters are made of.
bool isToken(std::string_view text) {
  // Empty text is refused, which is what turns down "image/" and "/png".
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isLetter(c) || isDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// SVG: after an optional byte order mark, XML declaration, comments and
// document type, the root element is <svg>.
bool startsAsSvg(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  auto skipBlanks = [&head] {
    while (!head.empty() &&
           std::string_view(" \t\r\n").find(head.front()) != std::string_view::npos) {
      head.remove_prefix(1);
    }
  };
  auto skipPast = [&head](std::string_view end) {
    std::size_t at = head.find(end);
    if (at == std::string_view::npos) return false;
    head.remove_prefix(at + end.size());
    return true;
  };
  // Each turn drops one item ahead of the root element; an item not closed within `head` makes the
  // answer no. "<?xml" also matches "<?xml-stylesheet", which is skipped the same way.
  while (true) {
    skipBlanks();
    if (head.starts_with("<?xml")) {
      if (!skipPast("?>")) return false;
    } else if (head.starts_with("<!--")) {
      if (!skipPast("-->")) return false;
    } else if (head.starts_with("<!DOCTYPE")) {
      if (!skipPast(">")) return false;
    } else {
      break;
    }
  }
  // The byte after the name must end it, so "<svg>" passes and "<svgx>" does not; the size test
  // keeps head[4] in range.
  return head.starts_with("<svg") && head.size() > 4 &&
         std::string_view(" \t\r\n/>").find(head[4]) != std::string_view::npos;
}

}  // namespace

bool isPicture(std::string_view head) {
  struct Signature {
    std::size_t offset;
    std::string_view bytes;
  };
  // The icon entry states its length because a view made from the bare literal would end at the
  // first zero byte.
  static constexpr Signature kSignatures[] = {
      {0, "\x89PNG\r\n\x1A\n"},
      {0, "\xFF\xD8\xFF"},  // JPEG
      {0, "GIF87a"},
      {0, "GIF89a"},
      {0, std::string_view("\0\0\1\0", 4)},  // icon
      {4, "ftypavif"},
      {4, "ftypavis"},
  };
  for (const Signature& signature : kSignatures) {
    // substr throws when the offset lies past the end, so the offset is capped at the size of a
    // short head.
    if (head.substr(std::min(head.size(), signature.offset)).starts_with(signature.bytes)) {
      return true;
    }
  }
  bool webp = head.starts_with("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP";
  return webp || startsAsSvg(head);
}

bool isWellFormedMediaType(std::string_view text) {
  std::size_t semicolon = text.find(';');
  std::string_view essence = text.substr(0, semicolon);
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !isToken(essence.substr(0, slash)) ||
      !isToken(essence.substr(slash + 1))) {
    return false;
  }
  while (semicolon != std::string_view::npos) {
    // For "image/svg+xml; charset=utf-8" this leaves " charset=utf-8", which is trimmed and split
    // at "=". A trailing ";" leaves an empty parameter and is refused.
    text.remove_prefix(semicolon + 1);
    semicolon = text.find(';');
    std::string_view parameter = trimBlanks(text.substr(0, semicolon));
    std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !isToken(parameter.substr(0, equals)) ||
        !isToken(parameter.substr(equals + 1))) {
      return false;
    }
  }
  return true;
}

std::string mediaTypeFromEnding(const std::string& url) {
  std::string lower(url);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  // "/A.PNG" gives image/png, while "/a.png?s=2" ends in its query and gives
  // application/octet-stream.
  auto endsWith = [&](std::string_view ending) { return lower.ends_with(ending); };
  if (endsWith(".gif")) return "image/gif";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".jpg") || endsWith(".jpeg")) return "image/jpeg";
  if (endsWith(".webp")) return "image/webp";
  return "application/octet-stream";
}

}  // namespace kestrova
