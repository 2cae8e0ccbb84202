/*
 * Checks reading and writing of numbers in both byte orders, and the behaviour that memory and
 * file streams share. Reads move a cursor forward, and one that would pass the end raises and
 * leaves the cursor alone.
 */
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Stream.h"

#include <gtest/gtest.h>

#include <functional>

TEST(ByteReader, ReadsBothByteOrders) {
  const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteReader r(bytes);
  // The four checks follow one cursor: bytes 1 and 2, then 3 and 4, then 5 to 8, which is the end.
  EXPECT_EQ(r.U16LE(), 0x0201);
  EXPECT_EQ(r.U16BE(), 0x0304);
  EXPECT_EQ(r.U32LE(), 0x08070605u);
  EXPECT_TRUE(r.AtEnd());
  r.Seek(0);
  EXPECT_EQ(r.U64BE(), 0x0102030405060708ull);
  r.Seek(0);
  EXPECT_EQ(r.U64LE(), 0x0807060504030201ull);
}

TEST(ByteReader, EveryReadPastTheEndRaisesAndLeavesTheCursor) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  // Each entry needs more than the three bytes there are.
  const std::vector<std::function<void(ByteReader&)>> reads = {
      [](ByteReader& r) { r.U32LE(); },   [](ByteReader& r) { r.U32BE(); },
      [](ByteReader& r) { r.Skip(4); },   [](ByteReader& r) { r.Bytes(4); },
      [](ByteReader& r) { r.String(4); }, [](ByteReader& r) { r.Seek(4); },
      [](ByteReader& r) { r.U32LEAt(0); }, [](ByteReader& r) { r.Skip(SIZE_MAX); },
  };
  for (size_t i = 0; i < reads.size(); ++i) {
    ByteReader r(bytes);
    EXPECT_THROW(reads[i](r), EEndOfData) << "read " << i;
    EXPECT_EQ(r.Position(), 0u) << "read " << i;
  }
  ByteReader r(bytes);
  r.Skip(3);
  EXPECT_THROW(r.U8(), EEndOfData);
}

TEST(ByteWriter, WritesAndPatchesValues) {
  ByteWriter w;
  w.U32LE(0);
  w.U16BE(0x0102);
  w.Append("ab");
  // Four, two and two bytes make 8 already, so no padding is added.
  w.Align(4);
  w.PatchU32LE(0, 0xAABBCCDD);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA, 1, 2, 'a', 'b'}));
  // Four bytes from offset 6 would end at 10, past the 8 written.
  EXPECT_THROW(w.PatchU32LE(6, 1), ERangeError);
}

TEST(Streams, MemoryAndFileStreamsShareTheContract) {
  std::string path = testing::TempDir() + "/ktv-stream-test.bin";
  TMemoryStream memory;
  TFileStream file(path, TFileStream::Mode::Create);
  for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
    s->WriteBuffer("hello world", 11);
    EXPECT_EQ(s->Size(), 11);
    s->SetPosition(6);
    char out[8] = {};
    EXPECT_EQ(s->Read(out, 8), 5);  // short read at the end
    EXPECT_STREQ(out, "world");
    // Two bytes are left. Read would return them; ReadBuffer wants all three and raises.
    s->SetPosition(9);
    EXPECT_THROW(s->ReadBuffer(out, 3), EReadError);
    s->SetSize(5);
    EXPECT_EQ(s->Size(), 5);
  }
  std::remove(path.c_str());
}
