/*
 * Shrinks a JPEG by decoding and encoding it once: the header gives the full size, the loop over
 * TurboJPEG's factors picks a smaller one, and the picture is decoded to planes of that size and
 * compressed from them. A step that fails returns nothing, and the owning pointers free the
 * handles and the buffer.
 */
#include "pictures/scaling.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

namespace kestrova {
namespace {

// High enough that the tile shows no loss the camera's own encoding did not.
constexpr int kQuality = 90;

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TurboJpegDestroy>;

struct TurboJpegFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::optional<std::string> jpegScaledDownTo(std::string_view jpeg, int width) {
  if (width <= 0) return std::nullopt;
  const TurboJpeg decoder(tjInitDecompress());
  if (!decoder) return std::nullopt;
  const auto* source = reinterpret_cast<const unsigned char*>(jpeg.data());
  const auto sourceSize = static_cast<unsigned long>(jpeg.size());
  int fullWidth = 0, fullHeight = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decoder.get(), source, sourceSize, &fullWidth, &fullHeight, &subsampling,
                          &colourspace) != 0) {
    return std::nullopt;
  }
  // The factors come largest first: the last one still wide enough wins.
  int factorCount = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
  int scaledWidth = fullWidth, scaledHeight = fullHeight;
  // For a 1920x1080 picture and width 600, 3/8 gives 720 and 1/4 gives 480, so 720x405 is chosen.
  // Starting from the full width leaves out factors that enlarge.
  for (int i = 0; i < factorCount; ++i) {
    const int w = TJSCALED(fullWidth, factors[i]);
    if (w >= width && w < scaledWidth) {
      scaledWidth = w;
      scaledHeight = TJSCALED(fullHeight, factors[i]);
    }
  }
  // No smaller size is wide enough: at 1920 and width 1800, 7/8 gives only 1680.
  if (scaledWidth >= fullWidth) return std::nullopt;

  // Through the JPEG's own planes: no colour conversion either way.
  constexpr int kRowAlignment = 1;
  // Decoder and encoder must be given the same sizes, alignment and subsampling, as these fix
  // where each plane lies.
  std::vector<unsigned char> planes(
      tjBufSizeYUV2(scaledWidth, kRowAlignment, scaledHeight, subsampling));
  if (planes.empty() || tjDecompressToYUV2(decoder.get(), source, sourceSize, planes.data(),
                                           scaledWidth, kRowAlignment, scaledHeight, 0) != 0) {
    return std::nullopt;
  }
  const TurboJpeg encoder(tjInitCompress());
  if (!encoder) return std::nullopt;
  // Left null so that TurboJPEG allocates the buffer, which must then go back through tjFree.
  unsigned char* encoded = nullptr;
  unsigned long encodedSize = 0;
  const int failed =
      tjCompressFromYUV(encoder.get(), planes.data(), scaledWidth, kRowAlignment, scaledHeight,
                        subsampling, &encoded, &encodedSize, kQuality, 0);
  // Takes ownership before the result is checked, so that a failed call's buffer is freed too.
  const std::unique_ptr<unsigned char, TurboJpegFree> owned(encoded);
  if (failed != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(encoded), encodedSize);
}

}  // namespace kestrova
