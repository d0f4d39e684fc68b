#pragma once
// Reading an H.264 elementary stream in Annex-B form (NAL units behind start
// codes) and grouping its NAL units into access units (pictures).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

enum class NalType : std::uint8_t {
  kSlice = 1,
  kSliceIdr = 5,
  kSei = 6,
  kSps = 7,
  kPps = 8,
  kAccessUnitDelimiter = 9,
};

inline std::uint8_t nalType(std::span<const std::uint8_t> unit) {
  return unit.empty() ? 0 : unit[0] & 0x1f;
}

struct NalRead {
  enum class Status { kUnit, kEnd, kError };
  Status status;
  // kUnit: header byte and payload, without start code; valid until the next
  // read.
  std::span<const std::uint8_t> unit;
  std::string error;  // kError
};

// No NAL unit, and no picture, of a screen capture comes near this: a raw
// 2560x1440 picture is 5.3 MiB.
inline constexpr std::size_t kMaxNalUnitBytes = 8u * 1024 * 1024;

// Splits the byte stream of a file descriptor at start codes of three or four
// bytes. The stream must begin with a start code, else the first read fails
// with "data is not a H264 bitstream". SEI units are dropped. A unit is
// returned once the start code behind it (or the end of the stream) has been
// read, so the last unit comes before the end is reported. A unit longer than
// `maxUnitBytes` (bytes without start codes) is dropped as it arrives and the
// reader resynchronises at the next start code; the first time, it logs so.
class AnnexBReader {
 public:
  explicit AnnexBReader(int fd, std::size_t maxUnitBytes = kMaxNalUnitBytes)
      : fd_(fd), maxUnitBytes_(maxUnitBytes) {}

  NalRead next();

  // The bytes read so far of the unit after the one last returned (possibly
  // none): enough, usually, to tell whether it opens a new picture.
  std::span<const std::uint8_t> peekNext() const;

  // The most bytes ever held at once.
  std::size_t bufferCapacity() const { return buf_.capacity(); }

 private:
  enum class Fill { kMore, kEnd, kError };
  Fill fill();
  void dropOversizedUnit();

  int fd_;
  std::size_t maxUnitBytes_;
  bool dropping_ = false;  // inside a unit too long to keep
  bool droppedBefore_ = false;
  std::vector<std::uint8_t> buf_;
  std::size_t begin_ = 0;  // first byte of the pending unit
  std::size_t scan_ = 0;   // where the search for the next start code resumes
  bool started_ = false;
  bool eof_ = false;
  std::string readError_;
};

// Whether `unit` opens a new access unit when it follows a picture's slices
// (ITU-T H.264, 7.4.1.2.3, for streams without redundant pictures). No value
// when too few of its bytes are known.
std::optional<bool> opensAccessUnit(std::span<const std::uint8_t> unit);

// Collects the NAL units of one picture as an Annex-B byte stream. A
// collection that grows beyond `maxBytes` without becoming a picture (units
// that never form one) is dropped; the first time, it logs so.
class AccessUnitBuilder {
 public:
  explicit AccessUnitBuilder(std::size_t maxBytes = kMaxNalUnitBytes) : maxBytes_(maxBytes) {}
  void add(std::span<const std::uint8_t> unit);
  bool empty() const { return bytes_.empty(); }
  bool hasPicture() const { return hasPicture_; }
  bool keyFrame() const { return keyFrame_; }
  // The collected bytes; the builder starts over.
  std::vector<std::uint8_t> take();

 private:
  std::size_t maxBytes_;
  std::vector<std::uint8_t> bytes_;
  bool hasPicture_ = false;
  bool keyFrame_ = false;
  bool droppedBefore_ = false;
};

}  // namespace kestrova
