/*
 * Cuts a byte stream into NAL units and gathers them into pictures. AnnexBReader::next searches
 * one buffer for start codes, calls fill when the bytes run out, and hands out units as views into
 * that buffer, so a unit must be used or copied before the next call. AccessUnitBuilder::add makes
 * such a copy, and opensAccessUnit helps the caller decide when to take the collected bytes first.
 */
#include "webrtc/annexb.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "log/log.h"

namespace kestrova {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

// Length of the start code at the front of `bytes` (3 or 4), 0 when there is
// none; no value when more bytes are needed to tell.
std::optional<std::size_t> leadingStartCode(std::span<const std::uint8_t> bytes, bool atEnd) {
  if (bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) return 3;
  if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1) {
    return 4;
  }
  // Three zeros may still grow into 0 0 0 1, so a short front stays undecided until the stream has
  // ended.
  if (bytes.size() < 4 && !atEnd) return std::nullopt;
  return 0;
}

// Types 3 and 4 carry slice data too, but do not start with first_mb_in_slice, which
// opensAccessUnit reads.
bool isSlice(std::uint8_t type) { return type == 1 || type == 2 || type == 5; }

}  // namespace

AnnexBReader::Fill AnnexBReader::fill() {
  if (eof_) return Fill::kEnd;
  // Moving the rest down only once half the buffer is used up means that no more bytes are moved
  // than dropped. scan_ is at least begin_ here, so the subtraction cannot wrap.
  if (begin_ > 0 && begin_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(begin_));
    scan_ -= begin_;
    begin_ = 0;
  }
  const std::size_t used = buf_.size();
  buf_.resize(used + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + used, kReadChunk);
  } while (n < 0 && errno == EINTR);
  buf_.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n < 0) {
    readError_ = std::strerror(errno);
    return Fill::kError;
  }
  if (n == 0) {
    eof_ = true;
    return Fill::kEnd;
  }
  return Fill::kMore;
}

void AnnexBReader::dropOversizedUnit() {
  if (!droppedBefore_) {
    logf(
        "H264 reader: a NAL unit longer than {} bytes was dropped; resynchronising at the next "
        "start code",
        maxUnitBytes_);
    droppedBefore_ = true;
  }
  dropping_ = true;
  // The last two bytes may begin the start code that ends the unit.
  begin_ = buf_.size() - 2;
}

NalRead AnnexBReader::next() {
  if (!readError_.empty()) return {NalRead::Status::kError, {}, readError_};
  while (!started_) {
    const std::span<const std::uint8_t> head(buf_.data(), buf_.size());
    if (auto length = leadingStartCode(head, eof_)) {
      if (*length == 0) {
        if (buf_.empty()) return {NalRead::Status::kEnd, {}, {}};
        return {NalRead::Status::kError, {}, "data is not a H264 bitstream"};
      }
      begin_ = scan_ = *length;
      started_ = true;
      break;
    }
    if (fill() == Fill::kError) return {NalRead::Status::kError, {}, readError_};
  }
  for (;;) {
    const std::uint8_t* data = buf_.data();
    std::size_t unitEnd = 0;
    std::size_t nextBegin = 0;
    bool found = false;
    for (std::size_t i = std::max(scan_, begin_); i + 3 <= buf_.size(); ++i) {
      if (data[i + 2] > 1) {
        i += 2;  // no start code can begin before i + 3
        continue;
      }
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
        unitEnd = i;
        nextBegin = i + 3;
        found = true;
        break;
      }
    }
    if (!found) {
      if (buf_.size() - begin_ > maxUnitBytes_ + 2) dropOversizedUnit();
      // A start code may straddle two reads: after 100 searched bytes the search resumes at 98,
      // where two zeros may await their 1.
      scan_ = std::max(begin_, buf_.size() >= 2 ? buf_.size() - 2 : 0);
      const Fill filled = fill();
      if (filled == Fill::kError) return {NalRead::Status::kError, {}, readError_};
      if (filled == Fill::kMore) continue;
      unitEnd = nextBegin = buf_.size();
    }
    // Taken only now, because fill may have shifted the buffer and begin_ with it.
    const std::size_t unitBegin = begin_;
    begin_ = scan_ = nextBegin;
    if (std::exchange(dropping_, false)) {
      if (!found) return {NalRead::Status::kEnd, {}, {}};
      continue;  // the tail of a dropped unit
    }
    // Zero bytes in front of a start code belong to it (or are trailing
    // padding), never to the unit.
    while (unitEnd > unitBegin && buf_[unitEnd - 1] == 0) --unitEnd;
    const std::span<const std::uint8_t> unit(buf_.data() + unitBegin, unitEnd - unitBegin);
    // Two start codes in a row give an empty unit, which is skipped like SEI. After the last unit
    // begin_ stands at the buffer's end, so the following call arrives here with an empty unit and
    // reports the end.
    if (!unit.empty() && nalType(unit) != static_cast<std::uint8_t>(NalType::kSei)) {
      return {NalRead::Status::kUnit, unit, {}};
    }
    if (!found) return {NalRead::Status::kEnd, {}, {}};
  }
}

// The view may run on into later units; only its first bytes are sure to describe the pending one.
std::span<const std::uint8_t> AnnexBReader::peekNext() const {
  if (!started_ || begin_ >= buf_.size()) return {};
  return {buf_.data() + begin_, buf_.size() - begin_};
}

std::optional<bool> opensAccessUnit(std::span<const std::uint8_t> unit) {
  if (unit.empty()) return std::nullopt;
  const std::uint8_t type = nalType(unit);
  if (isSlice(type)) {
    // first_mb_in_slice is ue(v): its first bit is 1 exactly when it is 0.
    if (unit.size() < 2) return std::nullopt;
    // For example, 0x65 0x88 is type 5 with the top bit of 0x88 set, so it opens a picture.
    return (unit[1] & 0x80) != 0;
  }
  return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
}

void AccessUnitBuilder::add(std::span<const std::uint8_t> unit) {
  // A unit too long by itself is still kept when the builder is empty.
  if (!bytes_.empty() && bytes_.size() + sizeof kStartCode + unit.size() > maxBytes_) {
    if (!droppedBefore_) {
      logf("H264 reader: {} bytes of NAL units without a picture were dropped", bytes_.size());
      droppedBefore_ = true;
    }
    take();
  }
  bytes_.insert(bytes_.end(), std::begin(kStartCode), std::end(kStartCode));
  bytes_.insert(bytes_.end(), unit.begin(), unit.end());
  const std::uint8_t type = nalType(unit);
  if (type >= 1 && type <= 5) hasPicture_ = true;
  if (type == static_cast<std::uint8_t>(NalType::kSliceIdr)) keyFrame_ = true;
}

std::vector<std::uint8_t> AccessUnitBuilder::take() {
  std::vector<std::uint8_t> out;
  out.swap(bytes_);
  // The flags go with the bytes, so keyFrame() must be read before this call. droppedBefore_
  // stays, which keeps the log to one line per builder.
  hasPicture_ = keyFrame_ = false;
  return out;
}

}  // namespace kestrova
