#include "webrtc/capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "log/log.h"
#include "webrtc/annexb.h"
#include "webrtc/ffmpeg.h"
#include "webrtc/process.h"

namespace kestrova {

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
