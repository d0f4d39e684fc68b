#include "webrtc/stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "log/log.h"
#include "webrtc/annexb.h"
#include "webrtc/ffmpeg.h"
#include "webrtc/process.h"
#include "webrtc/runtime.h"

namespace kestrova {
namespace {

// The capture's pace: pictures a second, and a key frame every so many
// pictures; the command line below is built from them.
constexpr int kCaptureFrameRate = 15;
constexpr int kKeyFrameInterval = 30;
// One picture's time on screen, in whole milliseconds.
constexpr GstClockTime kPictureDuration = (1000 / kCaptureFrameRate) * GST_MSECOND;
// Pictures replayed to a starting viewer are spaced this closely, so its
// decoder catches up at once and the live pictures follow without delay.
constexpr GstClockTime kReplaySpacing = GST_MSECOND;
// Three key-frame intervals: beyond this, caching stops until the next key
// frame and a starting viewer waits for it instead.
constexpr std::size_t kMaxCachedPictures = 3 * kKeyFrameInterval;

// Frees an access unit's bytes when GStreamer lets go of the last buffer
// that wraps them, on whichever thread that is.
void freeAccessUnit(gpointer bytes) { delete static_cast<std::vector<std::uint8_t>*>(bytes); }

}  // namespace

// --- ScreenTrack -----------------------------------------------------------

std::shared_ptr<ScreenTrack> ScreenTrack::create(const StreamingRuntime& runtime) {
  return std::shared_ptr<ScreenTrack>(new ScreenTrack(runtime));
}

void ScreenTrack::pushTo(Attached& attached, GstBuffer* buffer,
                         std::vector<std::shared_ptr<TrackSink>>& dropped) {
  if (attached.sink->pushAccessUnit(BufferPtr(gst_buffer_ref(buffer)))) return;
  dropped.push_back(attached.sink);
}

void ScreenTrack::writeAccessUnit(std::vector<std::uint8_t> accessUnit, bool keyFrame) {
  auto* bytes = new std::vector<std::uint8_t>(std::move(accessUnit));
  BufferPtr buffer(gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, bytes->data(),
                                               bytes->size(), 0, bytes->size(), bytes,
                                               freeAccessUnit));
  GST_BUFFER_PTS(buffer.get()) = runtime_.runningTime();
  GST_BUFFER_DURATION(buffer.get()) = kPictureDuration;
  if (!keyFrame) GST_BUFFER_FLAG_SET(buffer.get(), GST_BUFFER_FLAG_DELTA_UNIT);

  std::vector<std::shared_ptr<TrackSink>> dropped;
  {
    std::lock_guard lock(mu_);
    if (keyFrame) sinceKeyFrame_.clear();
    if (!sinceKeyFrame_.empty() || keyFrame) {
      if (sinceKeyFrame_.size() < kMaxCachedPictures) {
        sinceKeyFrame_.emplace_back(gst_buffer_ref(buffer.get()));
      } else {
        sinceKeyFrame_.clear();
      }
    }
    for (auto& attached : sinks_) {
      if (attached.state == SinkState::kAwaitingKeyFrame && keyFrame) {
        attached.state = SinkState::kLive;
      }
      if (attached.state == SinkState::kLive) pushTo(attached, buffer.get(), dropped);
    }
    std::erase_if(sinks_, [&](const Attached& attached) {
      return std::find(dropped.begin(), dropped.end(), attached.sink) != dropped.end();
    });
  }
  for (auto& sink : dropped) sink->onDropped();
}

void ScreenTrack::attach(std::shared_ptr<TrackSink> sink) {
  std::lock_guard lock(mu_);
  sinks_.push_back({std::move(sink), SinkState::kHeld});
}

void ScreenTrack::start(const TrackSink* sink) {
  std::vector<std::shared_ptr<TrackSink>> dropped;
  {
    std::lock_guard lock(mu_);
    auto found = std::find_if(sinks_.begin(), sinks_.end(), [&](const Attached& attached) {
      return attached.sink.get() == sink;
    });
    if (found == sinks_.end() || found->state != SinkState::kHeld) return;
    if (sinceKeyFrame_.empty()) {
      found->state = SinkState::kAwaitingKeyFrame;
      return;
    }
    found->state = SinkState::kLive;
    const GstClockTime now = runtime_.runningTime();
    const std::size_t count = sinceKeyFrame_.size();
    for (std::size_t i = 0; i < count && dropped.empty(); ++i) {
      const GstClockTime back = (count - 1 - i) * kReplaySpacing;
      BufferPtr replay(gst_buffer_copy(sinceKeyFrame_[i].get()));  // shares the bytes
      GST_BUFFER_PTS(replay.get()) = now > back ? now - back : 0;
      pushTo(*found, replay.get(), dropped);
    }
    if (!dropped.empty()) sinks_.erase(found);
  }
  for (auto& failed : dropped) failed->onDropped();
}

void ScreenTrack::detach(const TrackSink* sink) {
  std::lock_guard lock(mu_);
  std::erase_if(sinks_, [&](const Attached& attached) { return attached.sink.get() == sink; });
}

// --- CaptureContext --------------------------------------------------------

void CaptureContext::cancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool CaptureContext::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void CaptureContext::waitCancelled() const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return cancelled_; });
}

// --- StreamManager ---------------------------------------------------------

Result<std::shared_ptr<ScreenTrack>> StreamManager::GetTrack(std::int64_t maxViewers) {
  std::lock_guard lock(mu);
  if (viewerCount >= maxViewers) {
    return Error{
        fmt::format("too many viewers: {} watch already, max_viewers is {}; try again later",
                    viewerCount, maxViewers)};
  }
  ++viewersTotal;
  if (track) {
    ++viewerCount;
    logf("Reusing existing stream. Viewers: {}", viewerCount);
    return track;
  }
  track = ScreenTrack::create(runtime_);
  auto ctx = std::make_shared<CaptureContext>();
  std::thread(captureAndStreamVideo, ctx, track, capturesEnded).detach();
  ++capturesStarted;
  cancel = [ctx] { ctx->cancel(); };
  viewerCount = 1;
  logLine("Started new stream. Viewers: 1");
  return track;
}

void StreamManager::RemoveViewer() {
  std::lock_guard lock(mu);
  if (viewerCount > 0) {
    --viewerCount;
    logf("Viewer disconnected. Remaining: {}", viewerCount);
  }
  if (viewerCount == 0 && cancel) {
    logLine("No viewers left. Stopping FFmpeg stream.");
    cancel();
    track = nullptr;
    cancel = nullptr;
  }
}

StreamStats StreamManager::stats() {
  std::lock_guard lock(mu);
  return {viewerCount, viewersTotal, capturesStarted, capturesEnded->load()};
}

// --- Capture ---------------------------------------------------------------

const std::vector<std::string>& captureArguments() {
  static const std::vector<std::string> arguments = {
      "-rtbufsize", "100M",                             //
      "-f",         "x11grab",                          //
      "-framerate", std::to_string(kCaptureFrameRate),  //
      "-probesize", "42M",                              //
      "-i",         ":0.0",                             //
      "-nostats",                                       //
      "-pix_fmt",   "yuv420p",                          //
      "-c:v",       "h264_v4l2m2m",                     //
      "-b:v",       "1000k",                            //
      "-maxrate",   "1000k",                            //
      "-bufsize",   "2000k",                            //
      "-threads",   "4",                                //
      "-bsf:v",     "h264_mp4toannexb,dump_extra",      //
      "-max_delay", "0",                                //
      "-bf",        "0",                                //
      "-g",         std::to_string(kKeyFrameInterval),  //
      "-f",         "h264",                             //
      "pipe:1",
  };
  return arguments;
}

namespace {

// The running capture program. The routine and the watcher may both kill it;
// once the routine has reaped it the pid may belong to another process, so
// killing and reaping are serialised.
class CaptureProcess {
 public:
  explicit CaptureProcess(pid_t pid) : pid_(pid) {}

  void kill() {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  // Waits for the (killed) process to end, then collects its exit status.
  void reap() {
    siginfo_t info{};
    // WNOWAIT leaves it a zombie, so its pid stays reserved until marked.
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  std::mutex mu_;
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

void captureAndStreamVideo(std::shared_ptr<CaptureContext> ctx, std::shared_ptr<ScreenTrack> track,
                           std::shared_ptr<std::atomic<std::uint64_t>> ended) {
  const std::string path = GetFFmpegPath();
  logf("Using FFmpeg path: {}", path);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    logf("FFmpeg stdout error: {}", std::strerror(errno));
    ++*ended;
    return;
  }
  const int readEnd = fds[0];
  const int writeEnd = fds[1];
  auto pid = spawnChild(path, captureArguments(), ChildStdio{writeEnd, false});
  close(writeEnd);
  if (!pid) {
    close(readEnd);
    logf("FFmpeg start error: {} (Ensure ffmpeg is in PATH)", pid.error());
    ++*ended;
    return;
  }
  logLine("FFmpeg started successfully");

  auto process = std::make_shared<CaptureProcess>(*pid);
  std::thread([ctx, process] {
    ctx->waitCancelled();
    process->kill();
  }).detach();

  AnnexBReader reader(readEnd);
  AccessUnitBuilder picture;
  auto sendPicture = [&] {
    const bool keyFrame = picture.keyFrame();
    track->writeAccessUnit(picture.take(), keyFrame);
  };
  std::int64_t frames = 0;
  for (;;) {
    if (ctx->cancelled()) {
      logf("Context done, stopping reader loop. Total frames sent: {}", frames);
      break;
    }
    NalRead read = reader.next();
    if (read.status == NalRead::Status::kEnd) {
      if (picture.hasPicture()) sendPicture();
      logf("FFmpeg stdout reached EOF. Total frames sent: {}", frames);
      break;
    }
    if (read.status == NalRead::Status::kError) {
      logf("NAL error: {} (Context likely cancelled). Total frames sent: {}", read.error, frames);
      break;
    }
    ++frames;
    // Every NAL unit of one picture shares that picture's time stamp: a
    // picture is sent as soon as the unit behind it shows that it is whole.
    if (picture.hasPicture() && opensAccessUnit(read.unit).value_or(false)) sendPicture();
    picture.add(read.unit);
    if (picture.hasPicture() && opensAccessUnit(reader.peekNext()).value_or(false)) {
      sendPicture();
    }
  }
  if (!ctx->cancelled()) ++*ended;
  process->kill();
  process->reap();
  close(readEnd);
}

}  // namespace kestrova
