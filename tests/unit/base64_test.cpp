// Base64: the strict decoder of session descriptions (what it accepts, and the
// position it reports for the first character that cannot stand where it is)
// and the encoder of session descriptions and pictures.
#include "base64/base64.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Base64, DecodesPaddedTextAndSkipsLineBreaks) {
  const struct {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YWJj\r\nZGVm", "abcdef"},
      {"Y\nQ\r=\n=\r\n", "a"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.decoded) << c.text;
  }
  EXPECT_EQ(*decodeBase64(encodeBase64("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n")),
            "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n");
}

TEST(Base64, ReportsTheFirstBadByte) {
  const struct {
    const char* text;
    int offset;
  } cases[] = {
      {"abc$def", 3},   // outside the alphabet
      {"ab c", 2},      // a "+" that arrived as a space
      {"YWJj-_8=", 4},  // the URL-safe alphabet is not accepted
      {"YWJ", 0},       // unpadded: where the short quantum began
      {"YWJjZ\nG", 5},  // the same, counted from the end of the text
      {"Y===", 1},      // padding in the second place
      {"YWJj=", 4},     // padding at the start of a quantum
      {"YW=j", 2},      // "xx=" must go on with "="
      {"YW=", 3},       // "xx=" at the end: not enough padding
      {"YWI=YWJj", 4},  // nothing but line breaks after padding
      {"YQ==\n\nx", 6},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), "illegal base64 data at input byte " + std::to_string(c.offset))
        << c.text;
  }
}

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encodeBase64(in), out);
}

}  // namespace
}  // namespace kestrova
