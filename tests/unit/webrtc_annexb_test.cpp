// Reading the capture program's H.264 stream: NAL units split at start codes,
// whatever way the bytes arrive on the pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "webrtc/annexb.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
  std::vector<Bytes> units;
  NalRead::Status last;
  std::string error;
  std::size_t bufferCapacity;
};

// Feeds `stream` through a pipe, `chunk` bytes per write, and reads units
// until the end or an error (then reads once more: it must stay there).
Outcome readAll(const Bytes& stream, std::size_t chunk,
                std::size_t maxUnitBytes = kMaxNalUnitBytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - at);
      EXPECT_EQ(write(fds[1], stream.data() + at, n), static_cast<ssize_t>(n));
    }
    close(fds[1]);
  });
  AnnexBReader reader(fds[0], maxUnitBytes);
  Outcome out;
  for (;;) {
    NalRead read = reader.next();
    if (read.status == NalRead::Status::kUnit) {
      out.units.emplace_back(read.unit.begin(), read.unit.end());
      continue;
    }
    out.last = read.status;
    out.error = read.error;
    EXPECT_EQ(reader.next().status, read.status);
    break;
  }
  writer.join();
  close(fds[0]);
  out.bufferCapacity = reader.bufferCapacity();
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(WebrtcAnnexB, SplitsAtThreeAndFourByteStartCodesAndDropsSei) {
  const Bytes stream = concat({
      {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f},              // SPS
      {0, 0, 1, 0x68, 0xce, 0x3c, 0x80},                 // PPS
      {0, 0, 1, 0x06, 0x05, 0x01, 0xff},                 // SEI: dropped
      {0, 0, 0, 1, 0x65, 0x88, 0x00, 0x00, 0x03, 0x01},  // IDR slice (emulation prevention kept)
      {0, 0, 0, 0, 1, 0x41, 0x9a},                       // extra zero: belongs to the start code
  });
  const std::vector<Bytes> expected = {{0x67, 0x42, 0x00, 0x1f},
                                       {0x68, 0xce, 0x3c, 0x80},
                                       {0x65, 0x88, 0x00, 0x00, 0x03, 0x01},
                                       {0x41, 0x9a}};
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{3}}) {
    Outcome out = readAll(stream, chunk);
    EXPECT_EQ(out.units, expected) << "written " << chunk << " bytes at a time";
    EXPECT_EQ(out.last, NalRead::Status::kEnd);
  }
}

TEST(WebrtcAnnexB, UnitsLargerThanOneReadArriveWhole) {
  Bytes big(300 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(0x10 + i % 200);
  big[0] = 0x65;
  const Bytes stream = concat({{0, 0, 0, 1}, big, {0, 0, 1, 0x41, 0x01}, {0, 0, 0, 1}, big});
  Outcome out = readAll(stream, 4096);
  ASSERT_EQ(out.units.size(), 3u);
  EXPECT_EQ(out.units[0], big);
  EXPECT_EQ(out.units[1], (Bytes{0x41, 0x01}));
  EXPECT_EQ(out.units[2], big);
  EXPECT_EQ(out.last, NalRead::Status::kEnd);
}

TEST(WebrtcAnnexB, StreamsThatDoNotBeginWithAStartCode) {
  const struct {
    Bytes stream;
    NalRead::Status last;
  } cases[] = {
      {{'t', 'h', 'i', 's', ' ', 'i', 's', ' ', 'n', 'o', 't'}, NalRead::Status::kError},
      {{0, 0, 2, 0x65, 0x01}, NalRead::Status::kError},
      {{0, 1}, NalRead::Status::kError},  // too short to hold one
      {{}, NalRead::Status::kEnd},        // nothing at all: just the end
  };
  for (const auto& c : cases) {
    Outcome out = readAll(c.stream, c.stream.size() + 1);
    EXPECT_TRUE(out.units.empty());
    EXPECT_EQ(out.last, c.last);
    if (c.last == NalRead::Status::kError) {
      EXPECT_EQ(out.error, "data is not a H264 bitstream");
    }
  }
}

// What a capture program that writes garbage without start codes looks like
// to the reader: a unit that never ends.
Bytes garbage(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(0x10 + i % 200);
  return out;
}

TEST(WebrtcAnnexB, AnOverlongUnitIsDroppedWithinItsBoundAndReadingResumesAtTheNextStartCode) {
  constexpr std::size_t kBound = 4096;
  constexpr std::size_t kMiB = 1024 * 1024;
  const struct {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  } cases[] = {
      {"garbage, then units",
       concat({{0, 0, 0, 1, 0x65},
               garbage(4 * kMiB),
               {0, 0, 1, 0x41, 0x9a},
               {0, 0, 0, 1, 0x41, 0x01}}),
       {{0x41, 0x9a}, {0x41, 0x01}}},
      {"a unit, then garbage to the end",
       concat({{0, 0, 1, 0x67, 0x42}, {0, 0, 1, 0x65}, garbage(4 * kMiB)}),
       {{0x67, 0x42}}},
      {"a unit just within the bound is kept",
       concat({{0, 0, 1}, garbage(kBound), {0, 0, 1, 0x41, 0x01}}),
       {garbage(kBound), {0x41, 0x01}}},
  };
  for (const auto& c : cases) {
    Outcome out = readAll(c.stream, 64 * 1024, kBound);
    EXPECT_EQ(out.units, c.units) << c.name;
    EXPECT_EQ(out.last, NalRead::Status::kEnd) << c.name;
    // The bound, plus what one read may bring in before it is checked.
    EXPECT_LT(out.bufferCapacity, kBound + 3 * 64 * 1024) << c.name;
  }
}

TEST(WebrtcAnnexB, UnitsThatNeverFormAPictureAreNotCollectedWithoutBound) {
  AccessUnitBuilder picture(/*maxBytes=*/64);
  const Bytes filler = {0x0c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  for (int i = 0; i < 1000; ++i) picture.add(filler);
  EXPECT_FALSE(picture.hasPicture());
  picture.add(Bytes{0x65, 0x88});
  ASSERT_TRUE(picture.hasPicture());
  const Bytes collected = picture.take();
  EXPECT_LE(collected.size(), 64u);
  EXPECT_EQ(Bytes(collected.end() - 6, collected.end()), (Bytes{0, 0, 0, 1, 0x65, 0x88}));
}

TEST(WebrtcAnnexB, TellsWhichUnitsOpenAPicture) {
  EXPECT_EQ(opensAccessUnit(Bytes{0x67, 0x42}), true);    // SPS
  EXPECT_EQ(opensAccessUnit(Bytes{0x09, 0xf0}), true);    // access unit delimiter
  EXPECT_EQ(opensAccessUnit(Bytes{0x65, 0x88}), true);    // first slice: first_mb_in_slice 0
  EXPECT_EQ(opensAccessUnit(Bytes{0x41, 0x40}), false);   // a later slice of the same picture
  EXPECT_EQ(opensAccessUnit(Bytes{0x41}), std::nullopt);  // not enough bytes yet
  EXPECT_EQ(opensAccessUnit(Bytes{0x0c, 0xff}), false);   // filler data
}

}  // namespace
}  // namespace kestrova
