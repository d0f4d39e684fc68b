// The display commands and the configuration endpoint over real HTTP: body
// decoding, validation, the event handed to the host, the reply.
#include <future>
#include <thread>

#include "unit/api_test_support.h"

namespace kestrova::testing {
namespace {

// The keys stand in the order in which the gate_in event writes them, without whitespace, because
// the accepted case compares the emitted payload with this same text byte for byte. Reordering or
// reformatting it breaks that case, and the log test searches for its plate, B1234XYZ.
const char* kGateIn =
    R"({"message":"Selamat Datang","license_plate":"B1234XYZ","time_in":"30 Oktober 2025 06:40:55",)"
    R"("image_1":"http://cam/1.jpg","image_2":"data:image/jpeg;base64,AA==","image_3":"x"})";

// Splices price in raw, so the caller brings the JSON quotes: the default gives the string "Rp
// 15.000", while 15000 gives a bare number and provokes the type error. The qris text is put
// between quotes unescaped, so a quote or backslash in it would break the body.
std::string payment(const std::string& qris, const std::string& price = "\"Rp 15.000\"") {
  return R"({"message":"Silahkan Melakukan Pembayaran","license_plate":"B1","time_in":"a",)"
         R"("time_out":"b","price":)" +
         price + R"(,"fine":"Rp 5.000","qris":")" + qris +
         R"(","qris_message":"Scan","total_price":"Rp 20.000","duration":"1 jam"})";
}

// One request with its whole expected outcome. When event is nullptr the payload is not compared,
// and the refusal rows leave it empty.
struct CommandCase {
  const char* name;
  const char* path;
  const char* contentType;  // nullptr: no header
  std::string body;
  long status;
  std::string reply;
  const char* event;  // nullptr: nothing emitted
  std::string payload;
};

// Sends each row over HTTP and checks status, reply, reply type and emitted event together, so a
// command that answers correctly but tells the host something else still fails. The refusal texts
// differ by command and must not be unified: without a content type /standby answers
// "Unprocessable Entity", but /alert answers "Invalid JSON format".
TEST_F(ApiServerTest, DisplayCommandsDecodeValidateEmitAndReply) {
  const std::string json = "application/json";
  // The payload is written anew from the decoded fields, not passed through: unknown keys vanish
  // and keys take the field's own spelling. An absent custom_code still appears as an empty string
  // in wait and alert, whereas gate_out leaves out an optional text that is absent or null. Its
  // member_name of "" is kept, so empty and absent stay distinct. A price of one space counts as
  // present. An empty gate_in object reports its six missing fields in one error, not just the
  // first.
  const CommandCase cases[] = {
      {"standby empty object", "/standby", "application/json", "{}", 200,
       R"({"message":"Screen changed to standby"})", "standby", "{}"},
      {"standby null", "/standby", "application/json", "null", 200,
       R"({"message":"Screen changed to standby"})", "standby", "{}"},
      {"standby +json with parameters", "/standby", "Application/Vnd.Gate+JSON; charset=utf-8",
       "{}", 200, R"({"message":"Screen changed to standby"})", "standby", "{}"},
      {"standby empty body", "/standby", "application/json", "", 400,
       R"({"error":"request body is empty"})", nullptr, ""},
      {"standby without content type", "/standby", nullptr, "{}", 400,
       R"({"error":"Unprocessable Entity"})", nullptr, ""},
      {"standby other type", "/standby", "text/plain", "{}", 400,
       R"({"error":"Unprocessable Entity"})", nullptr, ""},
      {"standby xml is not decoded", "/standby", "text/xml", "<a/>", 400,
       R"({"error":"unsupported body type text/xml: send application/json"})", nullptr, ""},
      {"standby array", "/standby", "application/json", "[]", 400,
       R"({"error":"json: cannot unmarshal array into StandbyData"})", nullptr, ""},
      {"wait empty object", "/wait", "application/json", "{}", 200,
       R"({"message":"Wait screen displayed"})", "wait", R"({"message":"","custom_code":""})"},
      {"wait keys in other case, unknown keys, last duplicate", "/wait", "application/json",
       R"({"MESSAGE":"a","Custom_Code":"1","other":[1],"custom_code":"2"})", 200,
       R"({"message":"Wait screen displayed"})", "wait", R"({"message":"a","custom_code":"2"})"},
      {"wait: a later key that matches only when folded still overrides", "/wait",
       "application/json", R"({"message":"exact","Message":"folded"})", 200,
       R"({"message":"Wait screen displayed"})", "wait",
       R"({"message":"folded","custom_code":""})"},
      {"wait: a later exact key overrides a folded one", "/wait", "application/json",
       R"({"MESSAGE":"folded","message":"exact"})", 200, R"({"message":"Wait screen displayed"})",
       "wait", R"({"message":"exact","custom_code":""})"},
      {"wait: valid JSON that the decoder cannot hold, in keys no field takes", "/wait",
       "application/json",
       R"({"n":1e400,"big":123456789012345678901234567890,"\ud800":"\ud800","message":"a"})", 200,
       R"({"message":"Wait screen displayed"})", "wait", R"({"message":"a","custom_code":""})"},
      {"alert not JSON", "/alert", "application/json", "nope", 400,
       R"({"error":"Invalid JSON format"})", nullptr, ""},
      {"alert without content type", "/alert", nullptr, "{}", 400,
       R"({"error":"Invalid JSON format"})", nullptr, ""},
      {"alert icon by host name is left alone", "/alert", "application/json",
       R"({"message":"ERROR\nGate","icon_url":"http://localhost:1/i.png"})", 200,
       R"({"message":"Alert screen displayed"})", "alert",
       R"({"message":"ERROR\nGate","custom_code":"","icon_url":"http://localhost:1/i.png"})"},
      {"gate_in empty object", "/gate_in", "application/json", "{}", 400,
       R"({"error":"message is required; license_plate is required; time_in is required; )"
       R"(image1 is required; image2 is required; image3 is required"})",
       nullptr, ""},
      {"gate_in accepted", "/gate_in", "application/json", kGateIn, 200,
       R"({"message":"Gate entry screen displayed"})", "gate_in", kGateIn},
      {"gate_out optional texts absent", "/gate_out", "application/json",
       R"({"message":"m","License_Plate":"B1","plate":"x","time_in":"a","time_out":"b",)"
       R"("price":" ","image_1":"1","image_2":"2","image_3":"3","total_price":"t","duration":"d"})",
       200, R"({"message":"Gate exit screen displayed"})", "gate_out",
       R"({"message":"m","license_plate":"B1","time_in":"a","time_out":"b","price":" ",)"
       R"("image_1":"1","image_2":"2","image_3":"3","total_price":"t","duration":"d"})"},
      {"gate_out optional texts present, empty and null", "/gate_out", "application/json",
       R"({"message":"m","license_plate":"B1","member_name":"","prepaid_balance":null,)"
       R"("time_in":"a","time_out":"b","price":"p","image_1":"1","image_2":"2","image_3":"3",)"
       R"("total_price":"t","duration":"d"})",
       200, R"({"message":"Gate exit screen displayed"})", "gate_out",
       R"({"message":"m","license_plate":"B1","member_name":"","time_in":"a","time_out":"b",)"
       R"("price":"p","image_1":"1","image_2":"2","image_3":"3","total_price":"t","duration":"d"})"},
      {"payment without qris", "/payment", "application/json", payment(""), 400,
       R"({"error":"qris is required"})", nullptr, ""},
      {"payment price as number", "/payment", "application/json", payment("Q", "15000"), 400,
       R"({"error":"json: cannot unmarshal number into field PaymentData.price of type string"})",
       nullptr, ""},
      {"payment trailing data", "/payment", "application/json", payment("Q") + " {}", 400,
       R"({"error":"invalid JSON: unexpected data after the top-level value"})", nullptr, ""},
      {"payment escapes markup in the payload", "/payment", "application/json",
       payment("<b>&amp;</b>"), 200, R"({"message":"Payment screen displayed"})", "payment",
       R"({"message":"Silahkan Melakukan Pembayaran","license_plate":"B1","time_in":"a",)"
       R"("time_out":"b","price":"Rp 15.000","fine":"Rp 5.000",)"
       R"("qris":"\u003cb\u003e\u0026amp;\u003c/b\u003e","qris_message":"Scan",)"
       R"("total_price":"Rp 20.000","duration":"1 jam"})"},
  };
  // The rows share one server and one host, so they run in sequence and a failure is told apart by
  // the row's name.
  for (const auto& c : cases) {
    // Without this the events of earlier rows would pile up and the size check below would fail
    // from the second accepted command on.
    host_.clear();
    // An empty string stands for a request with no content type. Leaving the argument out is not
    // the same: the log test does so for /gate_in and its body is still decoded as JSON.
    auto r = post(c.path, c.body, c.contentType ? c.contentType : "");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.reply) << c.name;
    // Refusals are held to the same JSON content type as successes.
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << c.name;
    auto events = host_.events();
    if (c.event) {
      // An assertion rather than an expectation, because events[0] is read next and would be out
      // of bounds on an empty list. A failure here also ends the test, leaving the later rows
      // unrun.
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].name, c.event) << c.name;
      EXPECT_EQ(events[0].payload, c.payload) << c.name;
    } else {
      // A refused command must leave the screen alone, so decoding and validation have to finish
      // before anything is emitted.
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

// Covers three outcomes in one capture: a body that decodes but fails validation, a body that does
// not parse, and an accepted command.
TEST_F(ApiServerTest, CommandLogLinesNameTheFailure) {
  ::testing::internal::CaptureStderr();
  // Decodes well but lacks the required fields, so the log must show the received line and the
  // same joined list of messages that the client gets.
  post("/gate_in", "{}");
  // The object is cut off after its brace, so the failure belongs to parsing and the log line has
  // to name payment data rather than a missing field.
  post("/payment", "{", "application/json");
  post("/gate_in", kGateIn);
  // Taken after the third reply has arrived, so the test counts on the server writing its log
  // lines before it answers.
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("API: Received gate_in event"), std::string::npos);
  EXPECT_NE(log.find("Validation error: message is required; license_plate is required"),
            std::string::npos);
  // Stops at "invalid JSON", which leaves the parser's further detail free to change.
  EXPECT_NE(log.find("Error parsing payment data: invalid JSON"), std::string::npos);
  EXPECT_NE(log.find("Event emitted: gate_in (plate: B1234XYZ)"), std::string::npos);
}

// Has no status or reply of its own: an indicator request is answered with 200 and one fixed
// message whatever its fields hold, so a row differs only in what it sends and in the payload.
struct IndicatorCase {
  const char* name;
  std::string query;
  const char* contentType;
  std::string body;
  std::string payload;
};

// Builds the expected payload with each indicator written out, true if it is listed in on and
// false otherwise, and version last. Listing loop_1 alone gives "loop_1":true, then nine false
// entries and an empty version. A misspelt name in on matches no key and is silently ignored. The
// version is inserted without JSON escaping.
std::string indicator(std::initializer_list<const char*> on, const char* version = "") {
  // This order is the order of the keys in the emitted payload, which is compared as text. The
  // order of the names in on has no effect.
  const char* keys[] = {"loop_1",         "loop_2",    "limit_top", "limit_bottom", "network",
                        "payment_reader", "qr_reader", "printer",   "button_1",     "button_2"};
  std::string out = "{";
  for (const char* key : keys) {
    // One side is made a std::string because comparing two const char* with == would compare
    // addresses, not letters.
    bool set = std::find_if(on.begin(), on.end(),
                            [&](const char* k) { return std::string(k) == key; }) != on.end();
    out += "\"" + std::string(key) + "\":" + (set ? "true" : "false") + ",";
  }
  return out + "\"version\":\"" + version + "\"}";
}

// Writes each field as a form-data part and, if fileField is given, one more part with a filename.
// That part's content is "true", so an indicator would be switched on if file parts were mistaken
// for values. Names and values go in unescaped.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& fileField = "") {
  std::string body;
  for (const auto& [name, value] : fields) {
    body +=
        "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  if (!fileField.empty()) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + fileField +
            "\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\ntrue\r\n";
  }
  // The boundary is XyZ, as announced in the test's content type. A delimiter puts two dashes
  // before it and the closing one adds two after it. Changing the name here means changing it
  // there too.
  return body + "--XyZ--\r\n";
}

// An indicator takes the first non-empty value found for its name, looking in the query first and
// then in a form body. A JSON body is not searched, so its printer stays false.
TEST_F(ApiServerTest, IndicatorReadsFormValuesFromQueryThenBodies) {
  const char* form = "application/x-www-form-urlencoded";
  const char* parts = "multipart/form-data; boundary=XyZ";
  // Only the exact word true switches an indicator on: TRUE, 1 and +true, which decodes to a space
  // and true, leave it false. In printer=false&printer=true the first value counts, but the empty
  // ?printer= lets the body's true through. In 2.0%2B1+beta the escape becomes a plus and the bare
  // plus a space, giving "2.0+1 beta". A bad escape such as %zz costs that pair alone, so loop_2
  // beside it is still read.
  const IndicatorCase cases[] = {
      {"no body", "", nullptr, "", indicator({})},
      {"exactly true", "", form, "loop_1=true&loop_2=TRUE&printer=1&network=+true",
       indicator({"loop_1"})},
      {"query wins over a JSON body", "?network=true", "application/json", R"({"printer":"true"})",
       indicator({"network"})},
      {"first field of a name counts", "", form, "printer=false&printer=true", indicator({})},
      {"empty query value falls through", "?printer=&version=", form, "printer=true&version=2.0.0",
       indicator({"printer"}, "2.0.0")},
      {"query escapes decoded", "?version=2.0%2B1+beta&qr_reader=%74rue", nullptr, "",
       indicator({"qr_reader"}, "2.0+1 beta")},
      {"bad escape drops the pair", "?version=%zz&loop_2=true", nullptr, "", indicator({"loop_2"})},
      {"multipart fields", "", parts,
       multipart({{"button_1", "true"}, {"version", "3.1"}, {"limit_top", "true"}}),
       indicator({"limit_top", "button_1"}, "3.1")},
      {"multipart file parts are not values", "", parts, multipart({}, "button_2"), indicator({})},
      {"url-encoded body beats multipart-looking text", "", form, "limit_bottom=true",
       indicator({"limit_bottom"})},
  };
  for (const auto& c : cases) {
    host_.clear();
    std::vector<std::string> headers;
    if (c.contentType) headers.push_back(std::string("Content-Type: ") + c.contentType);
    // The query is appended as the row wrote it, so rows must do their own escaping, including
    // deliberately broken escapes.
    auto r = httpCall({"POST", base_ + "/indicator" + c.query, c.body, headers});
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, R"({"message":"Hardware indicators updated"})") << c.name;
    auto events = host_.events();
    // Even a request that sets nothing emits one event, with the indicators false, so the display
    // is told to switch them off.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name, "indicator");
    EXPECT_EQ(events[0].payload, c.payload) << c.name;
  }
}

// Follows one configuration through replacement, refusal and edge values. The steps build on each
// other: the comparisons after the refusals expect the result of the update before them.
TEST_F(ApiServerTest, ConfigIsReplacedWholeAndAnnounced) {
  // Before the first update the configuration is an empty object, not null or an error.
  EXPECT_EQ(get("/config").body, "{}");

  // Keys are in the order the server writes them, so this one text serves as request, stored
  // configuration and event payload. Its host-name addresses and data URL come back as sent, so no
  // picture host is needed.
  const std::string full =
      R"({"ads_status":true,"ads_source":["http://ads.local/1.png","data:image/png;base64,AA=="],)"
      R"("ads_width":1237,"ads_height":103,"logo_url":"http://logo.local/l.png","mode":"light"})";
  auto r = post("/config", full);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"Config updated successfully"})");
  EXPECT_EQ(get("/config").body, full);

  // The key is matched without regard to case and stored as mode. The ads fields and logo of the
  // previous update must be gone afterwards, which shows that an update does not merge.
  auto dark = post("/config", R"({"Mode":"dark"})");
  EXPECT_EQ(dark.status, 200);
  EXPECT_EQ(get("/config").body, R"({"mode":"dark"})");

  // Values, unlike keys, are compared exactly, so Light is refused. An empty mode counts as a
  // given value and is refused too, while the null sent further down passes as absent. For a bad
  // list element the error names the element's type, string, not the list's.
  struct Refusal {
    std::string body;
    std::string error;
  } refusals[] = {
      {R"({"mode":"blue"})", "mode must be one of: light dark"},
      {R"({"mode":"Light"})", "mode must be one of: light dark"},
      {R"({"mode":""})", "mode must be one of: light dark"},
      {R"({"ads_width":"wide"})",
       "json: cannot unmarshal string into field ConfigData.ads_width of type int64"},
      {R"({"ads_width":1.5})",
       "json: cannot unmarshal number into field ConfigData.ads_width of type int64"},
      {R"({"ads_source":[1]})",
       "json: cannot unmarshal number into field ConfigData.ads_source of type string"},
  };
  for (const auto& refusal : refusals) {
    auto refused = post("/config", refusal.body);
    EXPECT_EQ(refused.status, 400) << refusal.body;
    // The error is glued into the expected reply unescaped, which works because none of these
    // texts holds a quote or backslash.
    EXPECT_EQ(refused.body, R"({"error":")" + refusal.error + R"("})") << refusal.body;
  }
  // None of the refusals may have touched the stored configuration, not even in part.
  EXPECT_EQ(get("/config").body, R"({"mode":"dark"})");

  // Tells absent from empty: the empty list and the null leave no trace in the stored
  // configuration, while false and the empty logo address are kept because they were given.
  auto edge = post("/config", R"({"ads_source":[],"ads_status":false,"logo_url":"","mode":null})");
  EXPECT_EQ(edge.status, 200);
  EXPECT_EQ(get("/config").body, R"({"ads_status":false,"logo_url":""})");

  // The host is not cleared in this test, so three events, in order of sending, also prove that
  // the refused updates emitted nothing.
  auto events = host_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, full);
  EXPECT_EQ(events[1].payload, R"({"mode":"dark"})");
  EXPECT_EQ(events[2].payload, R"({"ads_status":false,"logo_url":""})");
  for (const auto& e : events) EXPECT_EQ(e.name, "config");
}

// Storing an update and announcing it must happen as one step with respect to other updates.
// Otherwise A could store after B but announce before it, and the display would go on showing B
// while GET /config returned A.
TEST_F(ApiServerTest, ConcurrentConfigUpdatesLeaveStoreAndLastEventAgreeing) {
  std::vector<std::future<long>> replies;
  for (int i = 0; i < 24; ++i) {
    // The async policy forces a thread for each update. The default policy may defer a task until
    // get() is called, and the updates would then run one after another without any race.
    replies.push_back(std::async(std::launch::async, [this, i] {
      return post("/config", R"({"ads_width":)" + std::to_string(i) + "}").status;
    }));
  }
  // Waiting for the replies here also ensures that no update is still running when the events are
  // read.
  for (auto& reply : replies) EXPECT_EQ(reply.get(), 200);
  auto events = host_.events();
  ASSERT_EQ(events.size(), 24u);
  // Which update comes last is left to chance, so the store is compared with the last event and
  // not with a fixed width.
  EXPECT_EQ(get("/config").body, events.back().payload);
}

}  // namespace
}  // namespace kestrova::testing
