// The records' JSON form at the edges of its fast paths: clean runs skipped a
// block at a time when encoding, bodies parsed in place when decoding.
#include <gtest/gtest.h>

#include <string>

#include "records/json.h"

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

// simdjson refuses numbers beyond a double or a 64-bit integer and lone
// surrogates; in members that no field takes they are still valid JSON.
TEST(DecodeJson, WellFormedValuesOfIgnoredMembersNeverFailTheBody) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: decoded, with "m" as the message
  } cases[] = {
      {R"({"x":1e400,"message":"m"})", nullptr},
      {R"({"x":-1E+400,"message":"m"})", nullptr},
      {R"({"x":123456789012345678901234567890,"message":"m"})", nullptr},
      {R"({"x":"\ud800","message":"m"})", nullptr},
      {R"({"\udc00 key":1,"message":"m"})", nullptr},
      {R"({"message":"m","x":{"y":[1e400,"\ud800",true,null,{"z":-0.5e-3}]}})", nullptr},
      {R"({"x":1e400,"MESSAGE":"m"})", nullptr},
      {R"({"x":1e400,"message":"old","message":"m"})", nullptr},
      // A value that a field takes keeps its refusal.
      {R"({"x":1,"message":1e400})", "invalid JSON: Problem while parsing a number"},
      {R"({"x":1e400,"message":"\ud800"})", "invalid JSON: Problem while parsing a string"},
      {R"({"x":1e400,"Message":2})",
       "json: cannot unmarshal number into field WaitData.message of type string"},
      // Faults of the grammar fail wherever they are.
      {R"({"x":1e400,"y":01})", "invalid JSON: Problem while parsing a number"},
      {R"({"x":1e400,"y":1.})", "invalid JSON: Problem while parsing a number"},
      {R"({"x":1e400,"y":"\x"})", "invalid JSON: Problem while parsing a string"},
      {R"({"x":1e400,"y":"\u12"})", "invalid JSON: Problem while parsing a string"},
      {"{\"x\":1e400,\"y\":\"a\tb\"}",
       "invalid JSON: Within strings, some characters must be escaped, we found unescaped "
       "characters"},
      {R"({"x":1e400,"y":tru})",
       "invalid JSON: Problem while parsing an atom starting with the letter 't'"},
      {R"({"x":1e400} {})", "invalid JSON: unexpected data after the top-level value"},
      {R"([1e400])", "invalid JSON: Problem while parsing a number"},
  };
  for (const auto& c : cases) {
    WaitData record;
    auto decoded = decodeJson(c.body, record);
    if (!c.error) {
      ASSERT_TRUE(decoded.ok()) << c.body << ": " << decoded.error();
      EXPECT_EQ(record.Message, "m") << c.body;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.body;
      EXPECT_EQ(decoded.error(), c.error) << c.body;
    }
  }

  // Nesting beyond the parser's depth fails with a clear error.
  std::string deep = R"({"x":1e400,"y":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
  WaitData record;
  auto decoded = decodeJson(deep, record);
  ASSERT_FALSE(decoded.ok());
  EXPECT_NE(decoded.error().find("too deep"), std::string::npos) << decoded.error();
}

}  // namespace
}  // namespace kestrova::testing
