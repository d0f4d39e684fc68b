#include "pictures/picture_encoding.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kestrova {
namespace {

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;

// zlib's level 1: on the page's large flat areas it compresses nearly as well
// as the default level 6 at a fraction of the time.
constexpr const char* kPngCompression = "1";
constexpr const char* kJpegQuality = "85";

// `picture` scaled to `width` pixels wide, with a filter that averages the
// pixels each target pixel covers.
SurfacePtr scaledDown(const PixelRows& picture, int width) {
  const int height = std::max(
      1, static_cast<int>(static_cast<std::int64_t>(picture.height) * width / picture.width));
  // Cairo only reads the source; it takes a pointer to writable data by type.
  SurfacePtr source(cairo_image_surface_create_for_data(const_cast<unsigned char*>(picture.pixels),
                                                        CAIRO_FORMAT_ARGB32, picture.width,
                                                        picture.height, picture.stride));
  SurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(target.get());
  cairo_scale(cr, static_cast<double>(width) / picture.width,
              static_cast<double>(height) / picture.height);
  cairo_set_source_surface(cr, source.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target.get());
  if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return target;
}

// Opaque RGB rows: premultiplied colours over black are the colours as they
// are, so each pixel's alpha is simply dropped.
GdkPixbuf* opaqueRgb(const PixelRows& picture) {
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
  if (!rgb) return nullptr;
  const int targetStride = gdk_pixbuf_get_rowstride(rgb);
  guchar* target = gdk_pixbuf_get_pixels(rgb);
  for (int y = 0; y < picture.height; ++y) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(picture.pixels + y * picture.stride);
    guchar* to = target + static_cast<std::ptrdiff_t>(y) * targetStride;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t pixel = from[x];
      *to++ = static_cast<guchar>(pixel >> 16);
      *to++ = static_cast<guchar>(pixel >> 8);
      *to++ = static_cast<guchar>(pixel);
    }
  }
  return rgb;
}

}  // namespace

Result<std::string> encodePicture(const PixelRows& picture, PictureFormat format, int maxWidth) {
  if (picture.width <= 0 || picture.height <= 0 || !picture.pixels) {
    return Error{"the picture is empty"};
  }
  SurfacePtr scaled;
  PixelRows rows = picture;
  if (maxWidth > 0 && maxWidth < picture.width) {
    scaled = scaledDown(picture, maxWidth);
    if (!scaled) return Error{"the picture could not be scaled"};
    rows = {
        cairo_image_surface_get_width(scaled.get()), cairo_image_surface_get_height(scaled.get()),
        cairo_image_surface_get_stride(scaled.get()), cairo_image_surface_get_data(scaled.get())};
  }
  g_autoptr(GdkPixbuf) rgb = opaqueRgb(rows);
  if (!rgb) return Error{"out of memory for the picture"};

  gchar* bytes = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  const gboolean saved = format == PictureFormat::kPng
                             ? gdk_pixbuf_save_to_buffer(rgb, &bytes, &size, "png", &error,
                                                         "compression", kPngCompression, nullptr)
                             : gdk_pixbuf_save_to_buffer(rgb, &bytes, &size, "jpeg", &error,
                                                         "quality", kJpegQuality, nullptr);
  if (!saved) {
    return Error{std::string("the picture could not be encoded: ") +
                 (error ? error->message : "no reason given")};
  }
  std::string file(bytes, size);
  g_free(bytes);
  return file;
}

}  // namespace kestrova
