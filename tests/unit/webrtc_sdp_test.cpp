// The negotiation's session descriptions without a connection: the offered
// format the answer takes, how the answer names the screen's track, and the
// TURN server's address with its credential escaped.
#include <gtest/gtest.h>

#include <string>

#include "webrtc/screen_track.h"
#include "webrtc/sdp.h"

namespace kestrova {
namespace {

class WebrtcSdp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

std::string offerWith(const std::string& video) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + video;
}

TEST_F(WebrtcSdp, OffersAreAnsweredWithTheirH264FormatInPacketizationModeOne) {
  const std::string h264Modes =
      "m=video 9 UDP/TLS/RTP/SAVPF 96 102 97\r\n"
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 packetization-mode=0;profile-level-id=42e01f\r\n"
      "a=rtpmap:97 H264/90000\r\n"
      "a=fmtp:97 packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtcp-fb:97 transport-cc\r\n";
  const std::string h264Only =
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
      "a=rtpmap:102 h264/90000\r\n"
      "a=fmtp:102 packetization-mode=0\r\n";
  const std::string vp8Only = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n";
  const struct {
    const char* name;
    std::string sdp;
    int payload;  // 0: refused
    const char* error;
  } cases[] = {
      {"mode 1 preferred", offerWith(h264Modes), 97, ""},
      {"else the first H.264", offerWith(h264Only), 102, ""},
      {"no H.264", offerWith(vp8Only), 0, "webrtc: the offer has no H.264 video"},
      {"no media", offerWith(""), 0, "webrtc: the offer is not a session description with media"},
      {"not SDP", "hello", 0, "webrtc: the offer is not a session description with media"},
  };
  for (const auto& c : cases) {
    auto offer = readOffer(c.sdp);
    if (c.payload == 0) {
      ASSERT_FALSE(offer) << c.name;
      EXPECT_EQ(offer.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(offer) << c.name << ": " << offer.error();
    const GstStructure* format = gst_caps_get_structure(offer->format.get(), 0);
    int payload = 0;
    gst_structure_get_int(format, "payload", &payload);
    EXPECT_EQ(payload, c.payload) << c.name;
    EXPECT_STREQ(gst_structure_get_name(format), "application/x-rtp") << c.name;
    // Feedback the sender does not act on is not answered.
    EXPECT_FALSE(gst_structure_has_field(format, "rtcp-fb-transport-cc")) << c.name;
  }
}

TEST_F(WebrtcSdp, TheSentVideoIsLabelledWithTheScreenTrack) {
  auto offer =
      readOffer(offerWith("m=video 9 UDP/TLS/RTP/SAVPF 97\r\n"
                          "a=rtpmap:97 H264/90000\r\n"
                          "a=sendonly\r\n"
                          "a=msid:webrtctransceiver0 webrtctransceiver0\r\n"
                          "a=ssrc:42 msid:webrtctransceiver0 webrtctransceiver0\r\n"
                          "a=ssrc:42 cname:x\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 97\r\n"
                          "a=rtpmap:97 H264/90000\r\n"
                          "a=recvonly\r\n"));
  ASSERT_TRUE(offer) << offer.error();
  labelScreenTrack(offer->sdp.get());
  g_autofree gchar* text = gst_sdp_message_as_text(offer->sdp.get());
  const std::string sdp = text;
  const std::string msid = std::string(ScreenTrack::kStreamId) + " " + ScreenTrack::kTrackId;
  const std::string sending = sdp.substr(0, sdp.rfind("m=video"));
  const std::string receiving = sdp.substr(sdp.rfind("m=video"));
  EXPECT_NE(sending.find("a=msid:" + msid + "\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sending.find("a=ssrc:42 msid:" + msid + "\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sending.find("a=ssrc:42 cname:x\r\n"), std::string::npos) << sdp;
  EXPECT_EQ(sending.find("webrtctransceiver0"), std::string::npos) << sdp;
  EXPECT_EQ(receiving.find("msid"), std::string::npos) << sdp;
}

TEST(WebrtcTurn, TheRelayAddressCarriesTheCredentialEscaped) {
  const struct {
    const char* url;
    const char* user;
    const char* password;
    const char* uri;
  } cases[] = {
      {"", "u", "p", ""},
      {"turn:relay.example:3478", "u", "p", "turn://u:p@relay.example:3478"},
      {"turns:relay.example:5349", "u", "p", "turns://u:p@relay.example:5349"},
      {"turn://10.0.0.2:3478", "u", "p", "turn://u:p@10.0.0.2:3478"},
      {"turn:relay.example:3478", "gate 7@lot", "p:w/d%?#",
       "turn://gate%207%40lot:p%3Aw%2Fd%25%3F%23@relay.example:3478"},
      {"turn:relay.example:3478", "pétur", "", "turn://p%C3%A9tur:@relay.example:3478"},
      {"stun:relay.example:3478", "u", "p", ""},
      {"relay.example:3478", "u", "p", ""},
  };
  for (const auto& c : cases) {
    StreamingSettings settings{
        .turnURL = c.url, .turnUsername = c.user, .turnPassword = c.password};
    EXPECT_EQ(turnServerUri(settings), c.uri) << c.url << " " << c.user;
  }
}

}  // namespace
}  // namespace kestrova
