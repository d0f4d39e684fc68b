// The capture program's H.264 stream as the streaming reads it: NAL units
// split at start codes and grouped into pictures. The stream arrives in
// pieces of the input's choosing (one read returns at most one piece), with
// small size limits so that over-long units and pictures are dropped often.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "webrtc/annexb.h"

namespace kestrova {
namespace {

// Small enough that every piece fits the socket's buffer at once.
constexpr std::size_t kMaxInput = 16 * 1024;
constexpr std::size_t kMaxPieces = 64;

bool holdsStartCode(std::span<const std::uint8_t> unit) {
  for (std::size_t i = 0; i + 3 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) return true;
  }
  return false;
}

bool beginsWithStartCode(const std::vector<std::uint8_t>& stream) {
  static constexpr std::uint8_t kThree[] = {0, 0, 1}, kFour[] = {0, 0, 0, 1};
  return (stream.size() >= 3 && std::equal(kThree, kThree + 3, stream.begin())) ||
         (stream.size() >= 4 && std::equal(kFour, kFour + 4, stream.begin()));
}

void check(bool holds) {
  if (!holds) std::abort();
}

// The reading loop of the streaming, with the properties of what it yields.
void readStream(int fd, std::size_t maxUnit, std::size_t maxPicture, std::size_t largestPiece,
                bool startsWell, bool empty) {
  AnnexBReader reader(fd, maxUnit);
  AccessUnitBuilder picture(maxPicture);
  auto send = [&] {
    const std::vector<std::uint8_t> bytes = picture.take();
    check(bytes.size() <= maxPicture || bytes.size() <= maxUnit + 2 + largestPiece + 4);
  };
  bool first = true;
  for (;;) {
    NalRead read = reader.next();
    if (first) {
      check((read.status == NalRead::Status::kError) == (!startsWell && !empty));
      first = false;
    }
    if (read.status != NalRead::Status::kUnit) {
      check(reader.next().status == read.status);  // it stays at the end
      if (read.status == NalRead::Status::kEnd && picture.hasPicture()) send();
      return;
    }
    const auto unit = read.unit;
    check(!unit.empty() && unit.back() != 0 && !holdsStartCode(unit));
    check(nalType(unit) != static_cast<std::uint8_t>(NalType::kSei));
    check(unit.size() <= maxUnit + 2 + largestPiece);
    if (picture.hasPicture() && opensAccessUnit(unit).value_or(false)) send();
    picture.add(unit);
    if (picture.hasPicture() && opensAccessUnit(reader.peekNext()).value_or(false)) send();
  }
}

}  // namespace
}  // namespace kestrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova;
  if (size > kMaxInput) return 0;
  FuzzedDataProvider input(data, size);
  const std::size_t maxUnit = input.ConsumeIntegralInRange<std::size_t>(1, 512);
  const std::size_t maxPicture = input.ConsumeIntegralInRange<std::size_t>(1, 2048);
  std::vector<std::size_t> pieces(input.ConsumeIntegralInRange<std::size_t>(1, kMaxPieces));
  for (auto& piece : pieces) piece = input.ConsumeIntegralInRange<std::size_t>(1, 1024);
  const std::vector<std::uint8_t> stream = input.ConsumeRemainingBytes<std::uint8_t>();

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) std::abort();
  std::size_t at = 0, largest = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    // What the pieces leave over goes as one more piece.
    const std::size_t n =
        i < pieces.size() ? std::min(pieces[i], stream.size() - at) : stream.size() - at;
    if (write(fds[1], stream.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
    at += n;
    largest = std::max(largest, n);
  }
  close(fds[1]);
  readStream(fds[0], maxUnit, maxPicture, largest, beginsWithStartCode(stream), stream.empty());
  close(fds[0]);
  return 0;
}
