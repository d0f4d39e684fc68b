// Image inlining against real picture hosts on loopback addresses.
#include <gmock/gmock.h>

#include <chrono>
#include <future>

#include "base64/base64.h"
#include "inlining/image_inline.h"
#include "pictures/download.h"
#include "pictures/sniffing.h"
#include "pictures/url_host.h"
#include "unit/api_test_support.h"
#include "unit/picture_host.h"

namespace kestrova::testing {
namespace {

using std::chrono::milliseconds;

TEST(IsIPBasedURL, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"http://192.0.2.10/a.gif", true},
      {"https://192.0.2.10:8443/a.gif?v=2#top", true},
      {"http://user:pw@10.0.0.1/x", true},
      {"HTTP://0.0.0.0", true},
      {"ftp://192.0.2.10/a.gif", true},  // IP-based; the download then refuses the scheme
      {"//192.0.2.10/a.gif", true},
      {"http://[2001:db8::1]:8080/a.png", true},
      {"http://[::ffff:192.0.2.1]/", true},
      {"http://[fe80::1%25eth0]/a.png", false},  // zones are not accepted
      {"http://192.0.2.010/a.gif", false},       // leading zero
      {"http://192.0.2.256/a.gif", false},
      {"http://192.0.2/a.gif", false},
      {"http://192.0.2.1.5/a.gif", false},
      {"http://192.0.2.1:port/a.gif", false},
      {"http://[2001:db8::1/a.png", false},
      {"http://2001:db8::1/a.png", false},
      {"http://cdn.example/a.png", false},
      {"http://localhost/a.png", false},
      {"192.0.2.10/a.gif", false},
      {"/images/a.gif", false},
      {"data:image/png;base64,AAAA", false},
      {"", false},
      {"http://192.0.2.10/a\x01.gif", false},
      {"http://192.0.2.10 /a.gif", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isIPBasedURL(text), expected) << text;
}

// The type in the data URL can come from the reply, as /typed.gif shows by turning out as SVG, or
// from the extension in any letter case. With a query after the extension, or with no extension,
// it falls back to application/octet-stream. A body that is no picture is refused even under a
// .png address.
TEST(FetchBinaryFromURL, MediaTypeStatusAndRedirects) {
  PictureHost host("127.0.0.7");
  const std::string data = encodeBase64(PictureHost::picture());
  struct Case {
    std::string url;
    std::string expected;  // the data URL, or the start of the error
    bool ok;
  } cases[] = {
      {host.url("/picture.gif"), "data:image/gif;base64," + data, true},
      {host.url("/picture.JPEG"), "data:image/jpeg;base64," + data, true},
      {host.url("/picture.webp"), "data:image/webp;base64," + data, true},
      {host.url("/picture.png?v=2"), "data:application/octet-stream;base64," + data, true},
      {host.url("/typed.gif"), "data:image/svg+xml; charset=utf-8;base64," + data, true},
      {host.url("/mistyped.gif"), "data:image/gif;base64," + data, true},
      {host.url("/page.png"),
       "failed to read response from " + host.url("/page.png") + ": the body is not a picture",
       false},
      {host.url("/moved"), "data:application/octet-stream;base64," + data, true},
      {host.url("/missing.png"),
       "failed to fetch from " + host.url("/missing.png") + ": status code 404", false},
      {host.url("/loop"), "failed to fetch from " + host.url("/loop") + ": ", false},
      {"ftp://127.0.0.7/a.gif", "failed to fetch from ftp://127.0.0.7/a.gif: ", false},
      {"http://127.0.0.7:1/a.gif", "failed to fetch from http://127.0.0.7:1/a.gif: ", false},
  };
  for (const auto& c : cases) {
    auto result = fetchBinaryFromURL(c.url);
    // An assertion, because dereferencing a failed result or asking a good one for its error would
    // make no sense below.
    ASSERT_EQ(result.ok(), c.ok) << c.url << " " << result.error();
    if (c.ok) {
      EXPECT_EQ(*result, c.expected) << c.url;
    } else {
      // Searching backwards from position 0 can match only at the very start. The rest of the
      // message, such as curl's wording, is left open.
      EXPECT_EQ(result.error().rfind(c.expected, 0), 0u) << result.error();
    }
  }
  EXPECT_EQ(host.requests("/loop"), 11);  // the first request and ten redirects
}

// A container's outer mark is not enough: RIFF needs WEBP after its size field, so the WAVE row
// fails, and an XML declaration needs an svg element after it. A byte order mark, comments and a
// doctype may come before that element, but a longer name such as svgx does not match.
TEST(IsPicture, ToldByTheLeadingBytes) {
  // Rows with zero bytes give their length, since a string built from a plain literal would end at
  // the first zero. The ftypavif literal is split because its f is a hex digit and would otherwise
  // be read as part of the \x1C escape.
  const std::pair<std::string, bool> cases[] = {
      {"\x89PNG\r\n\x1A\n....", true},
      {"\xFF\xD8\xFF\xE0..JFIF", true},
      {"GIF87a..", true},
      {"GIF89a..", true},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
      {std::string("\0\0\1\0\1\0", 6), true},
      {std::string("\0\0\0\x1C"
                   "ftypavif",
                   12),
       true},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- logo -->\n<!DOCTYPE svg>\n<svg>", true},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
      {"<html><body>private</body></html>", false},
      {"<?xml version=\"1.0\"?><config/>", false},
      {"<svgx>", false},
      {"{\"ads_source\":[]}", false},
      {"\x89PN", false},
      {"", false},
  };
  for (const auto& [head, expected] : cases) EXPECT_EQ(isPicture(head), expected) << head;
}

// The colons inside the brackets must not be taken for the one before the port, neither when the
// address is parsed nor when the connection is made.
TEST(FetchBinaryFromURL, IPv6LiteralWithPort) {
  PictureHost host("::1");
  auto result = fetchBinaryFromURL(host.url("/picture.png"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "data:image/png;base64," + encodeBase64(PictureHost::picture()));
}

// The result has one entry for each source at the same index, so a failed download may neither
// drop nor move its neighbours.
TEST(ProcessAdsSource, InlinesIPEntriesInOrderAndKeepsTheRest) {
  PictureHost host("127.0.0.8");
  // Takes the port from behind the last colon of the origin, so one ending in :4711 gives 4711.
  // The address then names localhost where the others have a literal address.
  std::string localName = "http://localhost:" + host.origin().substr(host.origin().rfind(':') + 1) +
                          "/picture-by-name.png";
  std::vector<std::string> sources = {
      host.url("/picture.gif"), localName, host.url("/missing.png"), "data:image/png;base64,AA==",
      "127.0.0.8/picture.gif",  "",
  };
  ::testing::internal::CaptureStderr();
  auto processed = ProcessAdsSource(sources);
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(processed.size(), sources.size());
  EXPECT_EQ(processed[0], "data:image/gif;base64," + encodeBase64(PictureHost::picture()));
  // From index 1 on, everything stays as sent: a host name, a failed download, a data URL, an
  // address without a scheme and an empty string.
  for (std::size_t i = 1; i < sources.size(); ++i) EXPECT_EQ(processed[i], sources[i]) << i;
  // An unchanged entry could also be the result of a failed attempt. The request count rules that
  // out, as far as this host can see.
  EXPECT_EQ(host.requests("/picture-by-name.png"), 0);
  EXPECT_NE(log.find("Error fetching from " + host.url("/missing.png") + ": failed to fetch from " +
                     host.url("/missing.png") + ": status code 404, keeping original URL"),
            std::string::npos)
      << log;
}

// One configuration inlines at most 16 pictures and 32 MiB of them, its logo
// included; past that the URLs stay as sent, each with its log line.
TEST(ProcessConfigData, InlinesWithinTheConfigurationsBounds) {
  // Two configurations test the two bounds separately: many small pictures for the count, a few
  // large ones for the total size.
  PictureHost host("127.0.0.14");
  const std::string small = "data:image/gif;base64," + encodeBase64(PictureHost::picture());
  ConfigData many;
  // AdsSource is optional, so it must be given an empty list before anything can be pushed through
  // it.
  many.AdsSource.emplace();
  // One more than the bound, so that indexes 0 to 15 are inlined and 16 is the first to be left.
  for (int i = 0; i < 17; ++i) {
    many.AdsSource->push_back(host.url("/picture" + std::to_string(i) + ".gif"));
  }
  // The logo is handled after the ads, so with the 16 places already taken it keeps its address
  // too.
  many.LogoUrl = host.url("/logo-picture");
  ::testing::internal::CaptureStderr();
  ProcessConfigData(many);
  std::string log = ::testing::internal::GetCapturedStderr();
  // Comparing inside EXPECT_TRUE keeps long data URLs out of a failure message.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE((*many.AdsSource)[i] == small) << i;
  EXPECT_EQ((*many.AdsSource)[16], host.url("/picture16.gif"));
  EXPECT_EQ(*many.LogoUrl, host.url("/logo-picture"));
  EXPECT_NE(log.find("Error fetching from " + host.url("/picture16.gif") +
                     ": failed to fetch from " + host.url("/picture16.gif") +
                     ": the configuration already holds 16 inlined pictures, keeping original URL"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Error fetching icon from " + host.url("/logo-picture")), std::string::npos);
  // The count is checked before the download begins, so a picture beyond it costs no request.
  EXPECT_EQ(host.requests("/picture16.gif"), 0);

  ConfigData large;
  // The second large picture would take the total past 33554432 bytes, which is 32 * 1024 * 1024.
  // It is left out and not counted, so the small picture after it still fits.
  large.AdsSource = {host.url("/large1"), host.url("/large2"), host.url("/picture.gif")};
  ::testing::internal::CaptureStderr();
  ProcessConfigData(large);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ((*large.AdsSource)[0].rfind("data:image/gif;base64,", 0), 0u);
  EXPECT_EQ((*large.AdsSource)[1], host.url("/large2"));
  EXPECT_TRUE((*large.AdsSource)[2] == small);
  // Unlike the count, the size bound is met while the body is being read, so the message says
  // "failed to read response" and not "failed to fetch".
  EXPECT_NE(log.find("Error fetching from " + host.url("/large2") +
                     ": failed to read response from " + host.url("/large2") +
                     ": the configuration's inlined pictures would exceed 33554432 bytes, "
                     "keeping original URL"),
            std::string::npos)
      << log;
}

// The caller gets a usable string in each case: the data URL on success and the given address on
// failure, with the reason going to the log alone.
TEST(ProcessIconURL, LeavesEmptyAndDataURLsAloneAndLogsFailures) {
  PictureHost host("127.0.0.9");
  EXPECT_EQ(ProcessIconURL(""), "");
  EXPECT_EQ(ProcessIconURL("data:image/png;base64,AA=="), "data:image/png;base64,AA==");
  EXPECT_EQ(ProcessIconURL(host.url("/picture.png")),
            "data:image/png;base64," + encodeBase64(PictureHost::picture()));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ProcessIconURL(host.url("/missing")), host.url("/missing"));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      log.find("Error fetching icon from " + host.url("/missing") + ": failed to fetch from " +
               host.url("/missing") + ": status code 404, keeping original URL"),
      std::string::npos)
      << log;
}

// Pictures are inlined before the configuration is stored and before the event is emitted, so GET
// /config and the display receive the same data URLs.
TEST_F(ApiServerTest, ConfigAndAlertInlinePicturesBeforeTheEvent) {
  PictureHost host("127.0.0.10");
  const std::string inlined = encodeBase64(PictureHost::picture());
  // Mixes a good ad, a failing ad and a good logo in one update, to show that one failed download
  // neither fails the request nor stops the others.
  auto r = post("/config", R"({"ads_source":[")" + host.url("/picture.gif") + R"(",")" +
                               host.url("/missing") + R"("],"logo_url":")" + host.url("/typed") +
                               R"("})");
  EXPECT_EQ(r.status, 200);
  // The logo's media type is carried over whole, including its charset parameter, ahead of the
  // base64 mark.
  const std::string stored =
      R"({"ads_source":["data:image/gif;base64,)" + inlined + R"(",")" + host.url("/missing") +
      R"("],"logo_url":"data:image/svg+xml; charset=utf-8;base64,)" + inlined + R"("})";
  EXPECT_EQ(get("/config").body, stored);

  auto alert =
      post("/alert", R"({"message":"m","icon_url":")" + host.url("/picture.png") + R"("})");
  EXPECT_EQ(alert.status, 200);
  auto events = host_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, stored);
  EXPECT_EQ(
      events[1].payload,
      R"({"message":"m","custom_code":"","icon_url":"data:image/png;base64,)" + inlined + R"("})");
}

// Sets the download time limit for one test.
class ScopedDownloadLimit {
 public:
  // The limit is set through a free function and not for a single download, so it also reaches
  // downloads that the server starts on its own threads.
  explicit ScopedDownloadLimit(milliseconds limit) { setDownloadTimeLimit(limit); }
  // Goes back to the standard limit, not to the one that was in force before, so an inner scope
  // would end an outer one's limit as well.
  ~ScopedDownloadLimit() { setDownloadTimeLimit(kDownloadTimeLimit); }
};

// Picture hosts that keep the server's downloads waiting never hold up its
// other requests: each is answered while every download still waits.
TEST_F(ApiServerTest, StuckPictureHostsNeverBlockTheServer) {
  // Only the host's release ends these downloads.
  ScopedDownloadLimit limit(std::chrono::minutes(5));
  // Declared before the host, so that a failed assertion ends the host (and
  // with it the downloads) before the updates are waited for.
  std::vector<std::future<HttpResponse>> updates;
  PictureHost held("127.0.0.11");
  auto update = [&](std::string body) {
    // The body is moved into the task because the parameter is gone once update returns. The
    // future's destructor waits for the task, which is why a held download could hang the test if
    // the host outlived it.
    updates.push_back(std::async(std::launch::async,
                                 [this, body = std::move(body)] { return post("/config", body); }));
  };
  for (int i = 0; i < 10; ++i) {
    update(R"({"logo_url":")" + held.url("/held" + std::to_string(i)) + R"("})");
  }
  // An ad as well as the logos, so that both ways of inlining are held up at once.
  update(R"({"ads_source":[")" + held.url("/held-ad") + R"("]})");
  // The downloads must have reached the host before the checks below mean anything; otherwise the
  // server might answer quickly only because nothing was stuck yet.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(held.waitForRequest("/held" + std::to_string(i)));
  ASSERT_TRUE(held.waitForRequest("/held-ad"));

  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(get("/health").status, 200);
    EXPECT_EQ(get("/config").body, "{}");  // nothing stored while the downloads run
    for (auto& pending : updates) {
      // A wait of zero seconds merely polls. The status timeout means that the update is still
      // running, which is the wanted state here.
      EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
          << "a download ended before the host let it go";
    }
  }

  // Must come before the futures are read, since get() would otherwise wait for downloads that
  // nothing ends until the five-minute limit.
  held.release();
  for (auto& pending : updates) EXPECT_EQ(pending.get().status, 200);
  // Ten logos and one ad, each announced by its own event once its download was over.
  EXPECT_EQ(host_.events().size(), 11u);
}

// Hosts that never answer or answer slowly: the downloads end at the time
// limit, and the update still succeeds, keeping the address.
TEST_F(ApiServerTest, StuckPictureDownloadsEndAtTheTimeLimitAndTheUpdateSucceeds) {
  // The updates run side by side, and the three seconds apply to each download on its own.
  ScopedDownloadLimit limit(milliseconds(3000));
  PictureHost silent("127.0.0.11", /*answer=*/false);
  PictureHost slow("127.0.0.12");
  StderrCapture captured;

  std::vector<std::future<HttpResponse>> updates;
  for (int i = 0; i < 10; ++i) {
    // The index is copied because the loop changes it while the tasks run. The hosts are captured
    // by reference, which holds because they are declared before updates and so outlive the tasks
    // its futures wait for.
    updates.push_back(std::async(std::launch::async, [&, i] {
      return post("/config",
                  R"({"logo_url":")" + silent.url("/logo" + std::to_string(i)) + R"("})");
    }));
  }
  updates.push_back(std::async(std::launch::async, [&] {
    return post("/config", R"({"ads_source":[")" + slow.url("/slow") + R"("]})");
  }));

  // A download that timed out is no fault of the request, so the update is still answered with 200
  // and still announced.
  for (auto& update : updates) EXPECT_EQ(update.get().status, 200);
  EXPECT_EQ(host_.events().size(), 11u);
  // Curl's own words for its time limit: the limit, not the host, ended them.
  const std::string log = captured.take();
  for (int i = 0; i < 10; ++i) {
    const std::string url = silent.url("/logo" + std::to_string(i));
    // The silent host sent no reply at all, so the time limit counts as a failure to fetch. The
    // figures after "timed out after" vary from run to run and are left out.
    EXPECT_THAT(log,
                ::testing::HasSubstr("Error fetching icon from " + url + ": failed to fetch from " +
                                     url + ": Operation timed out after "));
  }
  // The slow host had begun its reply when the limit struck, so the same timeout is reported as a
  // failure to read the response.
  EXPECT_THAT(log, ::testing::HasSubstr("Error fetching from " + slow.url("/slow") +
                                        ": failed to read response from " + slow.url("/slow") +
                                        ": Operation timed out after "));
}

// A host that never stops sending is cut off at the size limit, however long
// the download may take.
TEST(FetchBinaryFromURL, EndlessBodyIsCutOffAtTheSizeLimit) {
  // Far longer than the transfer should need, so that the size limit and not the clock ends the
  // download.
  ScopedDownloadLimit limit(std::chrono::minutes(5));
  PictureHost endless("127.0.0.12");
  auto tooBig = fetchBinaryFromURL(endless.url("/endless"));
  ASSERT_FALSE(tooBig.ok());
  // The bound for a single picture is 50 * 1024 * 1024 = 52428800 bytes. It is larger than the 32
  // MiB allowed to a whole configuration, which does not apply to a direct call like this one.
  EXPECT_EQ(tooBig.error(), "failed to read response from " + endless.url("/endless") +
                                ": picture is larger than 52428800 bytes");
}

// Checks the wording for a timeout in mid-body on the function itself, without the server or the
// log in between.
TEST(FetchBinaryFromURL, TimeLimitDuringTheBodyIsAReadFailure) {
  ScopedDownloadLimit limit(milliseconds(1000));
  PictureHost slow("127.0.0.13");
  auto result = fetchBinaryFromURL(slow.url("/slow"));
  ASSERT_FALSE(result.ok());
  // Only the start is compared, up to the colon before curl's own text.
  EXPECT_EQ(result.error().rfind("failed to read response from " + slow.url("/slow") + ": ", 0), 0u)
      << result.error();
}

}  // namespace
}  // namespace kestrova::testing
