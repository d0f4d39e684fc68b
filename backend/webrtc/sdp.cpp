#include "webrtc/sdp.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "webrtc/screen_track.h"

namespace kestrova {
namespace {

// The offered H.264 format to answer with: the first with packetization mode
// 1 (what the payloader writes), else the first at all.
CapsPtr chooseH264Format(const GstSDPMessage* sdp) {
  CapsPtr fallback;
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) continue;
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      const int pt = std::atoi(gst_sdp_media_get_format(media, f));
      CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
      if (!caps) continue;
      GstStructure* s = gst_caps_get_structure(caps.get(), 0);
      if (g_ascii_strcasecmp(gst_structure_get_string(s, "encoding-name") ?: "", "H264") != 0) {
        continue;
      }
      gst_structure_set_name(s, "application/x-rtp");
      // Feedback that this sender does not act on is not answered.
      gst_structure_remove_fields(s, "rtcp-fb-transport-cc", "rtcp-fb-goog-remb", nullptr);
      if (g_strcmp0(gst_structure_get_string(s, "packetization-mode"), "1") == 0) return caps;
      if (!fallback) fallback = std::move(caps);
    }
  }
  return fallback;
}

// Whether a media section sends ("a=sendonly", a flag without a value).
bool isSending(const GstSDPMedia* media) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, "sendonly") == 0) return true;
  }
  return false;
}

}  // namespace

Result<ViewerOffer> readOffer(const std::string& sdpText) {
  GstSDPMessage* parsed = nullptr;
  gst_sdp_message_new(&parsed);
  SdpMessagePtr sdp(parsed);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdpText.data()),
                               static_cast<guint>(sdpText.size()), sdp.get());
  if (!gst_sdp_message_get_version(sdp.get()) || gst_sdp_message_medias_len(sdp.get()) == 0) {
    return Error{"webrtc: the offer is not a session description with media"};
  }
  CapsPtr format = chooseH264Format(sdp.get());
  if (!format) return Error{"webrtc: the offer has no H.264 video"};
  return ViewerOffer{std::move(sdp), std::move(format)};
}

void labelScreenTrack(GstSDPMessage* sdp) {
  const std::string msid = fmt::format("{} {}", ScreenTrack::kStreamId, ScreenTrack::kTrackId);
  for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
    // The message is ours to change; the accessor is const for readers.
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, m));
    if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0 || !isSending(media)) continue;
    for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      const std::string_view key = attribute->key ? attribute->key : "";
      const std::string_view value = attribute->value ? attribute->value : "";
      if (key == "msid") {
        gst_sdp_media_remove_attribute(media, a);
      } else if (const auto at = value.find(" msid:"); key == "ssrc" && at != value.npos) {
        GstSDPAttribute relabelled{};
        gst_sdp_attribute_set(&relabelled, "ssrc",
                              fmt::format("{} msid:{}", value.substr(0, at), msid).c_str());
        gst_sdp_media_replace_attribute(media, a, &relabelled);
      }
    }
    gst_sdp_media_add_attribute(media, "msid", msid.c_str());
  }
}

std::string turnServerUri(const StreamingSettings& settings) {
  if (settings.turnURL.empty()) return {};
  std::string_view url = settings.turnURL;
  std::string scheme;
  for (const char* candidate : {"turns:", "turn:"}) {
    if (url.starts_with(candidate)) {
      scheme = std::string(candidate, std::strlen(candidate) - 1);
      url.remove_prefix(std::strlen(candidate));
      break;
    }
  }
  if (scheme.empty()) return {};
  while (url.starts_with("/")) url.remove_prefix(1);
  g_autofree gchar* user = g_uri_escape_string(settings.turnUsername.c_str(), nullptr, FALSE);
  g_autofree gchar* password = g_uri_escape_string(settings.turnPassword.c_str(), nullptr, FALSE);
  return fmt::format("{}://{}:{}@{}", scheme, user, password, url);
}

}  // namespace kestrova
