/*
 * Keeps one display configuration as a JSON file across restarts. save writes a temporary file
 * beside the real one and renames it into place, so that an interrupted save leaves the earlier
 * file whole. load decodes and validates the text, and moves a file it cannot use out of the way
 * instead of passing the error on. systemError reads errno, so it has to be called before anything
 * else can change it.
 */
#include "app/kept_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/config.h"
#include "log/log.h"
#include "records/json.h"
#include "validator/validator.h"

namespace kestrova {
namespace {

// Owns a file descriptor; closed on every early return.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    // Negative after a failed open or once close() has run; then there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now: a close that fails may be the only report of a failed write.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

Error systemError(std::string_view operation, const std::string& path) {
  return Error{std::string(operation) + " " + path + ": " + systemErrorText(errno)};
}

// The file's text; none (and no error) when there is no file.
Result<std::optional<std::string>> readIfPresent(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return systemError("open", path);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return systemError("stat", path);
  // Opening a directory for reading succeeds, so it has to be told apart here.
  if (S_ISDIR(info.st_mode)) return Error{"read " + path + ": is a directory"};
  if (static_cast<std::uint64_t>(info.st_size) > kMaxKeptConfigBytes)
    return Error{"read " + path + ": larger than " + std::to_string(kMaxKeptConfigBytes >> 20) +
                 " MiB"};
  std::string text;
  // Room for the JSON parser to read past the end without a copy.
  text.reserve(static_cast<std::size_t>(info.st_size) + kJsonPadding);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return systemError("read", path);
    }
    // The file may have grown since fstat, so the limit is applied again to the bytes that really
    // arrive.
    if (text.size() + static_cast<std::size_t>(got) > kMaxKeptConfigBytes)
      return Error{"read " + path + ": grew while being read"};
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(text));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path);
    }
    // write may take less than it was offered: if 60 of 100 bytes went out, the next round offers
    // the other 40.
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// A rename changes the folder, not the file, so the folder needs an fsync of its own for the new
// name to outlast a power cut.
Status syncFolder(const std::string& directory) {
  FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return systemError("open", directory);
  if (::fsync(folder.get()) != 0) return systemError("sync", directory);
  return {};
}

}  // namespace

std::string stateDirectory() {
  // Set but empty counts as unset. Of several folders the first is taken: "/a:/b" gives "/a".
  if (const char* given = std::getenv("STATE_DIRECTORY"); given && *given) {
    const std::string_view list = given;
    return std::string(list.substr(0, list.find(':')));
  }
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    return (std::filesystem::path(xdg) / "kestrova-display").string();
  }
  return ".";
}

KeptConfig::KeptConfig(std::string directory)
    : directory_(std::move(directory)),
      path_((std::filesystem::path(directory_) / kKeptConfigFileName).string()) {}

std::optional<ConfigData> KeptConfig::load() const {
  auto text = readIfPresent(path_);
  Status loaded;
  ConfigData data;
  if (!text) {
    loaded = Error{text.error()};
  } else if (!*text) {
    return std::nullopt;
  } else {
    const std::string& json = **text;
    // Passes the spare room the string really has, since growth during the read may have used up
    // some of what was reserved.
    if (auto decoded = decodeJson(json, data, json.capacity() - json.size()); !decoded) {
      loaded = Error{"decode " + path_ + ": " + decoded.error()};
    } else if (auto valid = ValidateStruct(data); !valid) {
      loaded = Error{"check " + path_ + ": " + valid.error()};
    }
  }
  if (loaded) return data;

  // Reached on any failure, a file that cannot be opened as well as one that does not decode. Once
  // it is renamed, the next start finds no file; an earlier ".damaged" file is replaced.
  const std::string aside = path_ + ".damaged";
  if (::rename(path_.c_str(), aside.c_str()) == 0) {
    logf("Warning: Could not load the kept display config: {}; set aside as {}, using defaults",
         loaded.error(), aside);
  } else {
    const std::string why = systemErrorText(errno);
    logf(
        "Warning: Could not load the kept display config: {}; could not set it aside: {}, using "
        "defaults",
        loaded.error(), why);
  }
  return std::nullopt;
}

Status KeptConfig::save(const ConfigData& data) const {
  std::error_code ignored;  // a folder that cannot be made fails the open below
  std::filesystem::create_directories(directory_, ignored);

  // The name is fixed, so only one save may run at a time; App::PublishConfig sees to that with
  // its lock.
  const std::string temporary = path_ + ".tmp";
  const std::string json = toJson(data);
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (file.get() < 0) return systemError("open", temporary);
  Status written = writeAll(file.get(), json, temporary);
  // The data must be on disk before the rename, or a power cut could leave the new name on an
  // incomplete file. Each step runs only if those before it succeeded, so the first error is the
  // one kept.
  if (written && ::fsync(file.get()) != 0) written = systemError("sync", temporary);
  if (written && !file.close()) written = systemError("close", temporary);
  if (written && ::rename(temporary.c_str(), path_.c_str()) != 0)
    written = systemError("rename", temporary);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The new file is already in place: an error from here does not mean that the old configuration
  // is back.
  return syncFolder(directory_);
}

}  // namespace kestrova
