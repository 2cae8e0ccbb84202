// The buffered stream wrappers: relative positions, the soEnd rule, the end
// of data, the position handed back, and write buffering.
#include "formats/image/streams/BufferedStream.h"

#include <gtest/gtest.h>

#include "components/imaging/IEException.h"

#include <numeric>

namespace {

// Byte i is i * 7 + 3 modulo 256. As 7 is odd, 256 neighbouring bytes all differ, so data read
// from a slightly wrong place is noticed.
TMemoryStream Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
  return TMemoryStream(std::move(bytes));
}

// A stream that records each write's size and can accept fewer bytes.
class RecordingStream : public TMemoryStream {
 public:
  // Records the size asked for before accept limits it, so the list shows how the wrapper cuts its
  // writes even when the stream takes less.
  int64_t Write(const void* buffer, int64_t count) override {
    writes.push_back(count);
    return TMemoryStream::Write(buffer, std::min(count, accept));
  }
  std::vector<int64_t> writes;
  int64_t accept = INT64_MAX;
};

TEST(BufferedReadStream, RelativePositionShowsTheStartAsZero) {
  TMemoryStream base = Counting(5000);
  base.SetPosition(500);
  // The third argument turns on relative positions: 500, where the base stood, becomes 0, and the
  // size shrinks to 5000 - 500 = 4500.
  TIEBufferedReadStream in(base, 1024, true);
  EXPECT_EQ(in.Seek(0, TSeekOrigin::soBeginning), 0);
  uint8_t b = 0;
  ASSERT_EQ(in.Read(&b, 1), 1);
  EXPECT_EQ(b, base.Bytes()[500]);
  EXPECT_EQ(in.Size(), 4500);
}

TEST(BufferedReadStream, SeekFromTheEndUsesTheMagnitude) {
  TMemoryStream base = Counting(5000);
  // -4 and 4 must both land 4 bytes before the end, at 4996. Each offset gets a new wrapper.
  for (int64_t offset : {-4, 4}) {
    TIEBufferedReadStream in(base, 1024, false);
    EXPECT_EQ(in.Seek(offset, TSeekOrigin::soEnd), 4996) << offset;
    uint8_t b = 0;
    ASSERT_EQ(in.Read(&b, 1), 1);
    EXPECT_EQ(b, base.Bytes()[4996]);
  }
}

TEST(BufferedReadStream, EndOfDataIsShortNotAnError) {
  TMemoryStream base = Counting(100);
  TIEBufferedReadStream in(base, 16, false);
  // Seeking exactly to the end is allowed and sets OverPosition; the next read returns 0 bytes.
  // From 97 a request for 10 gets the 3 that remain.
  EXPECT_EQ(in.Seek(100, TSeekOrigin::soBeginning), 100);
  EXPECT_TRUE(in.OverPosition());
  uint8_t buffer[10];
  EXPECT_EQ(in.Read(buffer, 10), 0);
  EXPECT_EQ(in.Seek(97, TSeekOrigin::soBeginning), 97);
  EXPECT_FALSE(in.OverPosition());
  EXPECT_EQ(in.Read(buffer, 10), 3);
  EXPECT_TRUE(in.OverPosition());
  EXPECT_EQ(buffer[2], base.Bytes()[99]);
  // Counted from 100, where the short read stopped. The next seek would pass below the start and
  // is held at 0.
  EXPECT_EQ(in.Seek(-50, TSeekOrigin::soCurrent), 50);
  EXPECT_EQ(in.Seek(-500, TSeekOrigin::soCurrent), 0);
  EXPECT_THROW(in.Write(buffer, 1), EIEException);
}

TEST(BufferedReadStream, ReadsAcrossRefillsAndLeavesTheLogicalPosition) {
  TMemoryStream base = Counting(3000);
  base.SetPosition(11);
  {
    // A 64-byte buffer must be refilled many times for 1000 bytes, and the single-byte reads go on
    // from the same position. The block ends the wrapper's life before the base is looked at.
    TIEBufferedReadStream in(base, 64, false);
    std::vector<uint8_t> got(1000);
    ASSERT_EQ(in.Read(got.data(), 1000), 1000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), base.Bytes().begin() + 11));
    for (int i = 0; i < 37; ++i) EXPECT_EQ(in.ReadByte(), base.Bytes()[size_t(1011 + i)]);
  }
  // The base is left after the last byte handed out, at 1048, not where reading ahead had taken
  // it.
  EXPECT_EQ(base.Position(), 11 + 1000 + 37);
}

TEST(BufferedReadStream, ZeroBufferPassesThrough) {
  TMemoryStream base = Counting(50);
  TIEBufferedReadStream in(base, 0, false);
  EXPECT_EQ(in.Seek(-10, TSeekOrigin::soEnd), 40);  // the wrapped stream's own rule
  uint8_t b[20];
  EXPECT_EQ(in.Read(b, 20), 10);
}

TEST(BufferedWriteStream, WritesWholeBuffersThenTheRestAtTheEnd) {
  RecordingStream base;
  std::vector<uint8_t> data(100000);
  std::iota(data.begin(), data.end(), 0);
  {
    TIEBufferedWriteStream out(base, 65536);
    EXPECT_EQ(out.Write(data.data(), 100000), 100000);
    // One full buffer has gone out; the other 34464 bytes wait in memory and are written when the
    // wrapper is destroyed at the end of the block.
    EXPECT_EQ(base.writes, std::vector<int64_t>({65536}));
    EXPECT_THROW(out.Read(data.data(), 1), EIEException);
  }
  EXPECT_EQ(base.writes, std::vector<int64_t>({65536, 100000 - 65536}));
  EXPECT_EQ(base.Bytes(), data);
}

TEST(BufferedWriteStream, ShortWriteSetsTheAbortFlag) {
  RecordingStream base;
  base.accept = 10;
  // Declared outside the block because the wrapper sets it while being destroyed, so it must
  // outlive the wrapper.
  std::atomic<bool> aborting{false};
  {
    TIEBufferedWriteStream out(base, 64, &aborting);
    std::vector<uint8_t> data(40, 1);
    // 40 bytes fit the 64-byte buffer, so the base sees them at destruction and takes 10. The flag
    // is how this late failure reaches the caller.
    out.Write(data.data(), 40);
  }
  EXPECT_TRUE(aborting.load());
}

TEST(StreamHelpers, AlignAndLines) {
  TMemoryStream s;
  bool aborting = false;
  s.Write("1234567", 7);
  // Pads an odd size with one zero byte, 7 to 8, and returns the new position. The second call
  // finds it even and adds nothing.
  EXPECT_EQ(IEStreamWordAlign(s, aborting), 8);
  EXPECT_EQ(IEStreamWordAlign(s, aborting), 8);
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Bytes()[7], 0);
  TMemoryStream t;
  IEStreamWriteLn(t, "abc");
  EXPECT_EQ(t.Bytes(), std::vector<uint8_t>({0x61, 0x62, 0x63, 0x0D, 0x0A}));
  t.SetPosition(0);
  // The flag selects the byte order: bytes 61 62 read as 0x6261 with the low byte first, and as
  // 0x6162 with true. Each read moves the position, hence the resets.
  EXPECT_EQ(IEStreamReadWord(t, false), 0x6261);
  t.SetPosition(0);
  EXPECT_EQ(IEStreamReadWord(t, true), 0x6162);
  t.SetPosition(0);
  EXPECT_EQ(IEStreamReadDWord(t, true), 0x6162630Du);
}

}  // namespace
