// Camera pictures kept by the window host and made as small as their tiles.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "base64/base64.h"
#include "host/picture_store.h"
#include "pictures/scaling.h"
#include "records/json.h"

namespace kestrova {
namespace {

// A width x height JPEG of one colour.
std::string solidJpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  // The cast widens the product before it is formed, so that it is not computed in int.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  tjhandle encoder = tjInitCompress();
  // With a null buffer TurboJPEG allocates the output itself. The bytes must be copied into the
  // string before tjFree releases them.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means that the rows lie without padding. Quality 85 with 4:2:0 subsampling is
  // lossy, so colours read back may be slightly off.
  EXPECT_EQ(
      tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0),
      0);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(encoder);
  return jpeg;
}

struct Decoded {
  int width = 0, height = 0;
  unsigned char r = 0, g = 0, b = 0;  // the middle pixel
};

// Reads the header first, because the pixel buffer has to be sized from the picture's width and
// height before anything is decompressed into it.
Decoded decode(const std::string& jpeg) {
  tjhandle decoder = tjInitDecompress();
  Decoded d;
  int subsampling = 0, colourspace = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  EXPECT_EQ(tjDecompressHeader3(decoder, bytes, jpeg.size(), &d.width, &d.height, &subsampling,
                                &colourspace),
            0);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(d.width) * d.height * 3);
  EXPECT_EQ(
      tjDecompress2(decoder, bytes, jpeg.size(), rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
  // Full rows above the middle, plus half a row, times three bytes a pixel. At 480 x 270 that is
  // (135 * 480 + 240) * 3 = 195120.
  const std::size_t middle = (static_cast<std::size_t>(d.height / 2) * d.width + d.width / 2) * 3;
  d.r = rgb[middle];
  d.g = rgb[middle + 1];
  d.b = rgb[middle + 2];
  tjDestroy(decoder);
  return d;
}

TEST(CameraPictureScaling, DecodesToTheSmallestScaledSizeAtLeastAsWideAsTheTile) {
  const std::string camera = solidJpeg(1920, 1080, 200, 30, 40);
  // Width and height are what the scaled picture must measure. For a tile of 418, one eighth (240)
  // is too narrow, so two eighths are taken: 480 wide and 1080 * 2 / 8 = 270 high.
  struct Case {
    int tileWidth, width, height;
  };
  // JPEG's sizes are eighths of the picture: 240, 480, 720, 960, 1200, ...
  for (const Case c : {Case{418, 480, 270}, Case{590, 720, 405}, Case{1180, 1200, 675},
                       Case{100, 240, 135}, Case{1700, 1920, 1080}}) {
    SCOPED_TRACE(c.tileWidth);
    const auto scaled = jpegScaledDownTo(camera, c.tileWidth);
    // Seven eighths of 1920 is 1680, too narrow for a tile of 1700. Only the full size would do,
    // and for that the function returns nothing instead of a re-encoded copy.
    if (c.width == 1920) {
      EXPECT_FALSE(scaled) << "no smaller size is wide enough: the picture serves as it is";
      continue;
    }
    ASSERT_TRUE(scaled);
    const Decoded d = decode(*scaled);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    // The picture has been through lossy compression twice by now, hence the tolerance of 6.
    EXPECT_NEAR(d.r, 200, 6);
    EXPECT_NEAR(d.g, 30, 6);
    EXPECT_NEAR(d.b, 40, 6);
  }
}

// An empty result tells the caller to go on using the original. It covers widths that call for no
// scaling as well as data that is no usable JPEG.
TEST(CameraPictureScaling, LeavesWhatItCannotMakeSmaller) {
  const std::string camera = solidJpeg(640, 360, 0, 0, 255);
  EXPECT_FALSE(jpegScaledDownTo(camera, 0));
  // A tile exactly as wide as the picture already needs its full size.
  EXPECT_FALSE(jpegScaledDownTo(camera, 640));
  EXPECT_FALSE(jpegScaledDownTo(camera, 4000));
  EXPECT_FALSE(jpegScaledDownTo("", 200));
  EXPECT_FALSE(jpegScaledDownTo("\xff\xd8 not a picture", 200));
  // Damaged data is refused whole; the part that could still be read is not handed back.
  EXPECT_FALSE(jpegScaledDownTo(camera.substr(0, camera.size() / 2), 200)) << "a picture cut short";
}

std::string dataUrl(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + encodeBase64(bytes);
}

// {"message":...,"image_1":...,...} in the order given, as the encoder writes it.
std::string payload(const std::vector<std::pair<std::string, std::string>>& fields) {
  // A length above 1 means that a field already follows the brace, so the first one gets no comma.
  // Strings are escaped by appendJsonString, so the results can be compared as text.
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ',';
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, value);
  }
  return out + "}";
}

TEST(PictureStore, GivesTheCameraPicturesOfGateScreensAddressesAndLeavesTheRestAsItWas) {
  PictureStore store;
  const std::string jpeg = solidJpeg(1920, 1080, 10, 200, 10);
  // Holds a backslash, markup characters and U+2028, whose escaped form would show any change made
  // to the text around the pictures.
  const std::string texts = "Selamat Datang\\nSilahkan <b>&\u2028";
  const std::string sent = payload({{"message", texts},
                                    {"license_plate", "B1234XYZ"},
                                    {"image_1", dataUrl("image/jpeg", jpeg)},
                                    {"image_2", "http://127.0.0.1:9/2.jpg"},
                                    {"image_3", dataUrl("IMAGE/JPEG", jpeg)},
                                    {"time_in", "30 Oktober 2025 06:40:55"}});

  // Numbers go to stored pictures, not to fields: image_2 is already an address and takes none, so
  // image_3 gets 2. The media type is matched without regard to case, as IMAGE/JPEG shows.
  const std::string given = store.withAddresses("gate_in", sent);
  EXPECT_EQ(given, payload({{"message", texts},
                            {"license_plate", "B1234XYZ"},
                            {"image_1", "kestrova-picture://memory/1"},
                            {"image_2", "http://127.0.0.1:9/2.jpg"},
                            {"image_3", "kestrova-picture://memory/2"},
                            {"time_in", "30 Oktober 2025 06:40:55"}}));
  ASSERT_TRUE(store.find(1));
  EXPECT_EQ(store.find(1)->jpeg(), jpeg);
  EXPECT_FALSE(store.find(3));
  // Made small once for each width, whoever asks first.
  EXPECT_EQ(store.find(1)->at(418), *jpegScaledDownTo(jpeg, 418));
  EXPECT_EQ(store.find(1)->at(418), *jpegScaledDownTo(jpeg, 418));
  // Width 0 allows no scaling, so the original bytes come back.
  EXPECT_EQ(store.find(1)->at(0), jpeg);

  // The bytes are the same JPEG and only the declared type differs, so this row shows that the
  // declared type decides.
  const std::string png = dataUrl("image/png", jpeg);
  const std::string big = dataUrl("image/jpeg", jpeg);
  // The rows built on big hold a picture that gate_in would normally store, so each has a single
  // reason for coming back byte for byte as it was sent.
  const struct {
    const char* why;
    std::string event, payload;
  } unchanged[] = {
      {"another event", "alert", payload({{"image_1", big}})},
      {"not a JPEG", "gate_out", payload({{"image_1", png}, {"message", texts}})},
      {"not a camera field", "gate_in", payload({{"icon", big}})},
      {"Base64 that does not decode", "gate_in", payload({{"image_1", big + "!"}})},
      {"too small to matter", "gate_in", payload({{"image_1", dataUrl("image/jpeg", "\xff\xd8")}})},
      {"not an object", "gate_in", "[" + payload({{"image_1", big}}) + "]"},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(store.withAddresses(c.event, c.payload), c.payload);
  }
}

TEST(PictureStore, KeepsThePicturesOfTheLastFewScreens) {
  PictureStore store;
  const std::string sent =
      payload({{"image_1", dataUrl("image/jpeg", solidJpeg(1920, 1080, 1, 2, 3))}});
  // Sending the same picture again still uses up a new number. One screen more than kKeptPictures
  // therefore pushes out number 1 and leaves 2 to kKeptPictures + 1.
  for (std::size_t i = 0; i < kKeptPictures + 1; ++i) store.withAddresses("gate_out", sent);
  EXPECT_FALSE(store.find(1)) << "the oldest gave way";
  for (std::uint64_t n = 2; n <= kKeptPictures + 1; ++n) EXPECT_TRUE(store.find(n)) << n;
}

}  // namespace
}  // namespace kestrova
