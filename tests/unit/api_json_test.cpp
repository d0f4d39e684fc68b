// The records' JSON form at the edges of its fast paths: clean runs skipped a
// block at a time when encoding, bodies parsed in place when decoding.
#include <gtest/gtest.h>

#include <string>

#include "json.h"

namespace kestrova::testing {
namespace {

TEST(AppendJsonString, EscapesAtEveryPositionOfALongCleanRun) {
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\xff", "\\ufffd"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"=", "="},
  };
  const std::string run = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo+/=";  // Base64-like
  for (const auto& [raw, escaped] : specials) {
    for (std::size_t at = 0; at <= run.size(); ++at) {
      std::string out;
      appendJsonString(out, run.substr(0, at) + raw + run.substr(at));
      std::string want = "\"" + run.substr(0, at) + escaped + run.substr(at) + "\"";
      ASSERT_EQ(out, want) << "byte " << int(static_cast<unsigned char>(raw[0])) << " at " << at;
    }
  }
}

TEST(DecodeJson, BodyWithSpareRoomIsReadInPlaceWhateverFollowsIt) {
  const std::string json =
      R"({"message":"m","license_plate":"B1","time_in":"t","image_1":"a","image_2":"b",)"
      R"("image_3":"c"})";
  for (const char* after : {"", "\"}", ",\"message\":\"x\"}", "\xff\xfe", "  {}"}) {
    std::string body = json;
    body.reserve(json.size() + 2 * kJsonPadding);
    body.append(after);
    body.append(kJsonPadding, '"');
    body.resize(json.size());  // what follows stays in the spare room
    GateInData record;
    auto decoded = decodeJson(body, record, body.capacity() - body.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(record.Message, "m");
    EXPECT_EQ(record.Image3, "c");
  }

  // Faults are reported the same with or without the spare room.
  for (const char* bad : {"{\"message\":1}", "{} {}", "", "{\"message\":\"m\""}) {
    std::string body = bad;
    body.reserve(body.size() + kJsonPadding);
    GateInData padded, copied;
    auto inPlace = decodeJson(body, padded, body.capacity() - body.size());
    auto withCopy = decodeJson(bad, copied);
    ASSERT_FALSE(inPlace.ok()) << bad;
    EXPECT_EQ(inPlace.error(), withCopy.error()) << bad;
  }
}

}  // namespace
}  // namespace kestrova::testing
