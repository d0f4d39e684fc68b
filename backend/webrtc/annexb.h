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

// Splits the byte stream of a file descriptor at start codes of three or four
// bytes. The stream must begin with a start code, else the first read fails
// with "data is not a H264 bitstream". SEI units are dropped. A unit is
// returned once the start code behind it (or the end of the stream) has been
// read, so the last unit comes before the end is reported.
class AnnexBReader {
 public:
  explicit AnnexBReader(int fd) : fd_(fd) {}

  NalRead next();

  // The bytes read so far of the unit after the one last returned (possibly
  // none): enough, usually, to tell whether it opens a new picture.
  std::span<const std::uint8_t> peekNext() const;

 private:
  enum class Fill { kMore, kEnd, kError };
  Fill fill();

  int fd_;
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

// Collects the NAL units of one picture as an Annex-B byte stream.
class AccessUnitBuilder {
 public:
  void add(std::span<const std::uint8_t> unit);
  bool empty() const { return bytes_.empty(); }
  bool hasPicture() const { return hasPicture_; }
  bool keyFrame() const { return keyFrame_; }
  // The collected bytes; the builder starts over.
  std::vector<std::uint8_t> take();

 private:
  std::vector<std::uint8_t> bytes_;
  bool hasPicture_ = false;
  bool keyFrame_ = false;
};

}  // namespace kestrova
