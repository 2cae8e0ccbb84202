// The OfficeArt structures on bytes made here: record headers and
// containers, shape property tables, pictures and the picture store, shape
// anchors and break tables, picture descriptors, the drawing written for a
// document; and damaged or hostile sizes, which must load without a crash
// and without allocating what the file claims.
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/doc/DocPictures.h"
#include "formats/doc/DocTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>

using doc_test::Bytes;
using richedit::OfficeImage;
using richedit::OfficeImageFormat;

namespace {

// Takes the length unsigned so that a test can claim any 32-bit value; the cast to int32_t turns
// 0xFFFFFFF0 into -16, which the negative length test relies on.
void Header(ByteWriter& w, int version, int instance, int type, uint32_t length) {
  TdxOfficeArtRecordHeader{version, instance, type, int32_t(length)}.Write(w);
}

// Runs the call and hands back the text of the exception it threw. A call that throws nothing
// gives an empty string, so comparing the result with an expected message also fails when no error
// was raised. Exceptions not derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A creator that records what it was asked for.
struct RecordingCreator : IdxDocOfficeImageCreator {
  OfficeImage CreateImageFromStream(std::vector<uint8_t> bytes) override {
    OfficeImage image;
    image.RawFormat = OfficeImageFormat::Png;
    image.Bytes = std::move(bytes);
    // The size is fixed whatever the bytes are, so nothing here needs to be a decodable picture.
    // At 15 twips a pixel it is 60x45 twips, which the picture descriptor test uses to work out
    // its scale.
    image.SizeInPixels = {4, 3};
    ++rasters;
    return image;
  }
  OfficeImage CreateMetafileImage(std::vector<uint8_t> bytes, OfficeImageFormat format, int32_t, int32_t width,
                                  int32_t height) override {
    OfficeImage image;
    image.RawFormat = format;
    image.Bytes = std::move(bytes);
    image.MetafileSizeInHundredthsOfMillimeter = {width, height};
    ++metafiles;
    return image;
  }
  // Counts of pictures that reached the creator. Tests use them to tell a picture built from the
  // record's data from a placeholder, which does not pass through here.
  int rasters = 0, metafiles = 0;
};

// A primary table of the entries (identifier, value) with complex data after them.
std::vector<uint8_t> Table(int type, const std::vector<std::pair<uint16_t, int32_t>>& entries,
                           const std::vector<uint8_t>& complex = {}) {
  ByteWriter w;
  // The header's instance is the number of entries, and its length covers 6 bytes for each entry
  // (2 of identifier, 4 of value) plus the complex data. Two entries without complex data give 12.
  Header(w, 3, int(entries.size()), type, uint32_t(entries.size() * 6 + complex.size()));
  for (auto [id, value] : entries) {
    w.U16LE(id);
    w.U32LE(uint32_t(value));
  }
  w.Append(complex);
  return w.Take();
}

// Reads the header first and then the body, as ReadBody needs the header for the entry count and
// the length. The position check makes each caller also prove that the table consumed exactly its
// record.
template <class T>
T ReadTable(const std::vector<uint8_t>& bytes) {
  ByteReader r(bytes);
  const auto header = TdxOfficeArtRecordHeader::FromStream(r);
  T table;
  table.ReadBody(r, header);
  EXPECT_EQ(r.Position(), bytes.size());
  return table;
}

TEST(OfficeArtRecords, HeaderSplitsVersionAndInstanceAndWritesThemBack) {
  // The first two bytes are the little-endian word 0x0F0F: the low 4 bits are the version, 15, and
  // the upper 12 bits are the instance, 0x0F0. The type follows as 0B F0, then the length as four
  // bytes.
  const std::vector<uint8_t> bytes = Bytes("0F 0F 0B F0 10 00 00 00");
  ByteReader r(bytes);
  const auto h = TdxOfficeArtRecordHeader::FromStream(r);
  EXPECT_EQ(h.Version, 15);
  EXPECT_EQ(h.InstanceInfo, 0xF0);
  EXPECT_EQ(h.TypeCode, 0xF00B);
  EXPECT_EQ(h.Length, 16);
  ByteWriter w;
  h.Write(w);
  EXPECT_EQ(w.Bytes(), bytes);
}

TEST(OfficeArtRecords, ContainersSkipUnknownChildrenExceptShapeGroups) {
  // A shape container with an unknown child before its shape record.
  ByteWriter shape;
  // The length is the sum of both children with their headers: 8 + 3 for the unknown one and 8 + 8
  // for the shape record, 27 in all. The final position check fails if the unknown child is
  // skipped by a wrong amount.
  Header(shape, 15, 0, kOfficeArtSpContainer, 8 + 3 + 8 + 8);
  Header(shape, 0, 0, 0xF0AA, 3);
  shape.Append("abc");
  Header(shape, 2, 202, kOfficeArtFSP, 8);
  shape.U32LE(1030);
  shape.U32LE(0xA00);
  ByteReader r(shape.Bytes());
  const auto sh = TdxOfficeArtRecordHeader::FromStream(r);
  auto container = TdxOfficeArtShapeContainer::FromStream(r, sh);
  EXPECT_EQ(container->ShapeRecord->ShapeIdentifier, 1030);
  EXPECT_EQ(r.Position(), shape.Size());

  ByteWriter group;
  // The group's only child is an empty unknown record, complete and within the group's length, so
  // the refusal comes from its type and not from missing data.
  Header(group, 15, 0, kOfficeArtSpgrContainer, 8);
  Header(group, 0, 0, 0xF0AA, 0);
  ByteReader g(group.Bytes());
  const auto gh = TdxOfficeArtRecordHeader::FromStream(g);
  EXPECT_EQ(ErrorOf([&] { TdxOfficeArtShapeGroupContainer::FromStream(g, gh, 0); }), kInvalidOfficeArtContentMessage);
}

TEST(OfficeArtRecords, NestingAndNegativeLengthsAreRefused) {
  // Shape groups nested far deeper than any drawing, in a few kilobytes.
  const int depth = 200;
  ByteWriter w;
  // Each length covers exactly the headers still to come: 1592 for the outermost group, 0 for the
  // innermost, 1600 bytes in all. No length runs past the data, so length checks alone would let
  // the nesting through to one recursive call per level.
  for (int i = 0; i < depth; ++i) Header(w, 15, 0, kOfficeArtSpgrContainer, uint32_t(8 * (depth - 1 - i)));
  ByteReader r(w.Bytes());
  const auto h = TdxOfficeArtRecordHeader::FromStream(r);
  EXPECT_EQ(ErrorOf([&] { TdxOfficeArtShapeGroupContainer::FromStream(r, h, 0); }), kInvalidOfficeArtContentMessage);

  ByteWriter negative;
  Header(negative, 15, 0, kOfficeArtDgContainer, 8);
  // As a signed value this length is -16. Added to the position after the child's header, 16, it
  // would lead back to 0, the start of the stream, so a reader that skipped by it could go round
  // without end.
  Header(negative, 0, 0, 0xF0AA, 0xFFFFFFF0u);
  ByteReader n(negative.Bytes());
  EXPECT_EQ(ErrorOf([&] { TdxOfficeArtDrawingObjectsContainer::FromStream(n, true); }), kInvalidOfficeArtContentMessage);
}

TEST(OfficeArtRecords, ContainerLengthCountsOnlyWrittenChildren) {
  TdxOfficeArtShapeContainer shape(75);
  // The empty tertiary table is not written and not counted.
  shape.ArtProperties->AddProperty(kDrawingBlipIdentifier, 1);
  // The sum is the shape record (8 header, 8 body) and the property table (8 header, one entry of
  // 6), 30 bytes. An empty tertiary table would add 8 more if it were counted but not written, and
  // the container's length would then reach into the next record.
  EXPECT_EQ(shape.GetBodySize(), 8 + 8 + 8 + 6);
  ByteWriter w;
  shape.Write(w);
  EXPECT_EQ(w.Size(), size_t(8 + shape.GetBodySize()));
}

TEST(OfficeArtProperties, EntriesActOnTheirTables) {
  struct Case {
    const char* name;
    uint16_t id;
    int32_t value;
    std::function<void(const TdxOfficeArtProperties&)> check;
  };
  // Values are packed in several ways. Rotation is 16.16 fixed point: 0xFFFF8000 is -32768 / 65536
  // = -0.5. A text identifier sits in the high word, so 0x00030000 is 3. Boolean groups keep the
  // use flags in the high word and the values in the low one. Colours store red in the lowest
  // byte, so 0x00332211 becomes opaque 0xFF112233; a nonzero top byte marks a scheme or system
  // colour, which leaves the field at 0.
  const std::vector<Case> cases = {
      {"picture index through the fallback", 0x0104, 2, [](auto& p) { EXPECT_EQ(p.BlipIndex, 2); EXPECT_EQ(p.ZOrder, 2); }},
      {"fill colour with the picture flag is unknown", 0x4181, 0x0000FF, [](auto& p) { EXPECT_EQ(p.FillColor, 0u); }},
      {"text identifier in the high word", 0x0080, 0x00030000, [](auto& p) { EXPECT_EQ(p.TextIndex, 3); EXPECT_EQ(p.ZOrder, 3); }},
      {"rotation -0.5", 0x0004, int32_t(0xFFFF8000u), [](auto& p) { EXPECT_DOUBLE_EQ(p.Rotation, -0.5); }},
      {"group booleans: use flag only", 0x03BF, 0x00200000, [](auto& p) { EXPECT_FALSE(p.IsBehindDoc); EXPECT_TRUE(p.UseIsBehindDoc); }},
      {"RGB fill colour", 0x0181, 0x00332211, [](auto& p) { EXPECT_EQ(p.FillColor, 0xFF112233u); }},
      {"scheme fill colour is not set", 0x0181, 0x08000001, [](auto& p) { EXPECT_EQ(p.FillColor, 0u); }},
      {"system line colour is not set", 0x01C0, 0x10000005, [](auto& p) { EXPECT_EQ(p.LineColor, 0u); }},
      {"wrap distance", 0x0384, 12700, [](auto& p) { EXPECT_TRUE(p.UseWrapLeftDistance); EXPECT_EQ(p.WrapLeftDistance, 12700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table is read for each case, so a field set by one entry cannot leak into the check
    // of the next.
    c.check(ReadTable<TdxOfficeArtProperties>(Table(kOfficeArtFOPT, {{c.id, c.value}})));
  }
  // Entries act only on the table kind they belong to.
  const auto tertiary = ReadTable<TdxOfficeArtTertiaryProperties>(Table(kOfficeArtTertiaryFOPT, {{0x0384, 5}, {0x038F, 2}}));
  EXPECT_TRUE(tertiary.UsePosH);
  EXPECT_EQ(tertiary.PosH, 2);
  const auto primary = ReadTable<TdxOfficeArtProperties>(Table(kOfficeArtFOPT, {{0x038F, 2}}));
  // An entry that belongs to the tertiary table is still kept in the primary table's list.
  EXPECT_EQ(primary.Properties.size(), 1u);
}

TEST(OfficeArtProperties, ComplexDataStaysInsideItsTable) {
  // A name claiming 4000 bytes in a table that holds 10.
  const std::vector<uint8_t> name = {'B', 0, 'o', 0, 'x', 0, '1', 0, 0, 0};
  ByteWriter w;
  // The record's own length is right: one entry of 6 bytes and 10 bytes of name. Only the 4000
  // inside the entry is wrong, so the reader has to limit the complex data by what is left of the
  // record.
  Header(w, 3, 1, kOfficeArtFOPT, 6 + 10);
  w.U16LE(kDrawingShapeName);
  w.U32LE(4000);
  w.Append(name);
  // Bytes after the record make the test stricter: a reader limited only by the end of the stream
  // would take these into the name, and the size and position checks would show it.
  w.Append("trailing bytes of the stream");
  ByteReader r(w.Bytes());
  const auto header = TdxOfficeArtRecordHeader::FromStream(r);
  TdxOfficeArtProperties table;
  table.ReadBody(r, header);
  EXPECT_EQ(table.Name, u"Box1");
  EXPECT_EQ(table.Properties[0].ComplexData.size(), 10u);
  EXPECT_EQ(r.Position(), size_t(8 + 16));
}

TEST(OfficeArtProperties, WrittenTablesReadBack) {
  richedit::Shape shape;
  shape.SetRotation(richedit::UnitConverter::DegreeToModelUnits(30));
  shape.SetFillColor(0xFF102030u);
  shape.SetOutlineColor(0xFF000000u);
  shape.SetOutlineWidth(20);
  TdxOfficeArtProperties p;
  p.BlipIndex = 3;
  p.Name = u"Pict";
  // The table is given a pointer to the local shape, which has to stay alive until
  // CreateProperties has taken the rotation, colours and line width from it.
  p.Shape = &shape;
  // Turns the fields and the shape's formatting into the entries that Write puts out, so
  // everything to be written has to be set before this call.
  p.CreateProperties();
  ByteWriter w;
  p.Write(w);
  const auto back = ReadTable<TdxOfficeArtProperties>(w.Bytes());
  EXPECT_EQ(back.BlipIndex, 3);
  EXPECT_EQ(back.Name, u"Pict");
  EXPECT_DOUBLE_EQ(back.Rotation, 30);
  EXPECT_EQ(back.FillColor, 0xFF102030u);
  EXPECT_TRUE(back.UseFilled && back.Filled);
  EXPECT_TRUE(back.UseLine && back.Line);
  // Widths are kept in twips in the model and in EMUs in the file, at 635 EMUs a twip: 20 twips,
  // one point, become 12700.
  EXPECT_EQ(back.LineWidth, 20 * 635);
  // A name of four characters: 10 bytes of UTF-16 with its NUL.
  const auto& entry = *std::find_if(p.Properties.begin(), p.Properties.end(),
                                    [](auto& e) { return e.Identifier == kDrawingShapeName; });
  EXPECT_EQ(entry.ComplexData.size(), 10u);
}

// --- Pictures ---------------------------------------------------------------------------------

std::vector<uint8_t> MetafileRecord(int type, int instance, const TdxDocMetafileHeader& h, const std::vector<uint8_t>& data,
                                    int uid = 16) {
  // Lays out a metafile record: the identifier block, the 34-byte metafile header, then the data.
  // The record length follows the real data while the sizes in h are written as given, which lets
  // a test make the two disagree.
  ByteWriter w;
  Header(w, 0, instance, type, uint32_t(uid + 34 + data.size()));
  w.Fill(0x11, size_t(uid));
  h.Write(w);
  w.Append(data);
  return w.Take();
}

// TdxBlip::FromStream expects the record header to be already read and the reader to stand at the
// first byte of the body.
std::unique_ptr<TdxBlip> ReadBlip(const std::vector<uint8_t>& bytes, IdxDocOfficeImageCreator& creator) {
  ByteReader r(bytes);
  const auto header = TdxOfficeArtRecordHeader::FromStream(r);
  return TdxBlip::FromStream(r, header, creator);
}

TEST(OfficeArtBlips, MetafilesAbove32768BytesAreCompressedAndReadBack) {
  // The two sizes lie on either side of the limit: 32768 bytes are stored as they are, 32769 are
  // compressed.
  for (size_t size : {size_t(32768), size_t(32769)}) {
    SCOPED_TRACE(size);
    OfficeImage image;
    image.RawFormat = OfficeImageFormat::Wmf;
    image.Bytes.resize(size);
    // The bytes vary along the data, so a shifted or cut read shows up in the comparison, and they
    // repeat enough to compress.
    for (size_t i = 0; i < size; ++i) image.Bytes[i] = uint8_t(i * 7 / 13);
    image.MetafileSizeInHundredthsOfMillimeter = {5080, 2540};
    TdxBlip blip(TdxBlipKind::Wmf);
    blip.Image = image;
    ByteWriter w;
    const TdxMD4Digest digest = blip.Write(w);
    // The digest is taken over the image's own bytes, not over the compressed form, so it does not
    // depend on how the data was packed.
    EXPECT_EQ(digest, dxMD4Digest(image.Bytes.data(), image.Bytes.size()));
    ByteReader r(w.Bytes());
    // Steps over the record header and one 16-byte identifier to reach the metafile header.
    r.Skip(8 + 16);
    const auto h = TdxDocMetafileHeader::FromStream(r);
    EXPECT_EQ(h.UncompressedSize, size);
    EXPECT_EQ(h.Compressed, size > 32768);
    // A hundredth of a millimetre is 360 EMUs, so 5080 of them, two inches, are written as
    // 1828800.
    EXPECT_EQ(h.WidthInEmus, 5080 * 360);
    RecordingCreator creator;
    const auto back = ReadBlip(w.Bytes(), creator);
    ASSERT_TRUE(back && back->Image);
    EXPECT_EQ(back->Image->Bytes, image.Bytes);
    EXPECT_EQ(back->Image->MetafileSizeInHundredthsOfMillimeter, (richedit::Size32{5080, 2540}));
  }
}

TEST(OfficeArtBlips, DamagedMetafilesGiveThePlaceholderOrTheError) {
  RecordingCreator creator;
  std::vector<uint8_t> data(64, 'x');
  uLongf packedSize = compressBound(64);
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, data.data(), 64, 1);
  // compress2 has replaced packedSize, the upper bound, with the real length. Without this cut the
  // record would carry unused bytes after the zlib stream.
  packed.resize(packedSize);
  TdxDocMetafileHeader h;
  h.Compressed = true;
  h.CompressedSize = uint32_t(packed.size());

  h.UncompressedSize = 0xFFFFFFFFu;  // 4 GB claimed: the data inflates to what it holds
  // The allocation must follow what inflating really yields, here 64 bytes, and not the declared
  // size.
  auto huge = ReadBlip(MetafileRecord(0xF01B, 0x216, h, packed), creator);
  ASSERT_TRUE(huge->Image);
  EXPECT_EQ(huge->Image->Bytes, data);

  h.UncompressedSize = 10;  // inflating beyond the declared size: damaged
  // The stream yields 64 bytes where 10 are declared. The picture is replaced by the placeholder
  // and no exception leaves the reader, so one bad picture does not stop the load.
  EXPECT_EQ(ReadBlip(MetafileRecord(0xF01B, 0x216, h, packed), creator)->Image->Bytes, DocPlaceholderImage().Bytes);

  h.CompressedSize = 1 << 30;  // more than the record holds
  EXPECT_EQ(ReadBlip(MetafileRecord(0xF01B, 0x216, h, packed), creator)->Image->Bytes, DocPlaceholderImage().Bytes);

  // Puts the right compressed size back, so that the cases below fail for their own reason and not
  // for the previous one.
  h.CompressedSize = uint32_t(packed.size());
  std::vector<uint8_t> notZlib = packed;
  // The low 4 bits of a zlib stream's first byte name the method, and 8 is deflate. 0x79 names
  // method 9, so the data is refused at its header, and this gives the error and not the
  // placeholder.
  notZlib[0] = 0x79;
  EXPECT_EQ(ErrorOf([&] { ReadBlip(MetafileRecord(0xF01B, 0x216, h, notZlib), creator); }), kInvalidOfficeArtContentMessage);

  std::vector<uint8_t> filtered = MetafileRecord(0xF01B, 0x216, h, packed);
  // Offset 57 is the last of the 34 metafile header bytes, after the 8-byte record header and the
  // 16-byte identifier.
  filtered[8 + 16 + 33] = 0;  // the filter byte
  EXPECT_EQ(ErrorOf([&] { ReadBlip(filtered, creator); }), kInvalidOfficeArtContentMessage);
  // 0x216 is the instance accepted above for this type; one that does not fit the type is an error
  // even before any picture data matters.
  EXPECT_EQ(ErrorOf([&] { ReadBlip(MetafileRecord(0xF01B, 0x999, TdxDocMetafileHeader{}, {}), creator); }),
            kInvalidOfficeArtContentMessage);
  // Only the picture with the 4 GB claim was built by the creator; the placeholder and error cases
  // never got that far.
  EXPECT_EQ(creator.metafiles, 1);
}

std::vector<uint8_t> DibRecord(int32_t width, int32_t height, uint16_t bits, size_t pixelBytes) {
  ByteWriter w;
  // The body is a 16-byte identifier, one tag byte, a 40-byte bitmap header and the pixels.
  // pixelBytes is independent of the dimensions, so a record can declare rows that it does not
  // hold.
  Header(w, 0, 0x7A8, 0xF01F, uint32_t(17 + 40 + pixelBytes));
  w.Fill(0, 16);
  w.U8(0xFF);
  w.U32LE(40);
  // The casts keep the bit pattern of negative values; a negative height marks a bitmap stored
  // from the top row down.
  w.U32LE(uint32_t(width));
  w.U32LE(uint32_t(height));
  w.U16LE(1);
  w.U16LE(bits);
  // The remaining 24 bytes of the bitmap header stay zero, which means uncompressed pixels and no
  // palette count.
  w.Fill(0, 24);
  w.Fill(0x80, pixelBytes);
  return w.Take();
}

TEST(OfficeArtBlips, BitmapsAreWrappedAsBmpFilesWhenTheirBitsAreThere) {
  RecordingCreator creator;
  // Top-down 3x2 24-bit: rows of 12 bytes (9 padded to 4).
  auto topDown = ReadBlip(DibRecord(3, -2, 24, 24), creator);
  ASSERT_TRUE(topDown->Image);
  const auto& file = topDown->Image->Bytes;
  ASSERT_GE(file.size(), 14u);
  EXPECT_EQ(file[0], 'B');
  // A BMP file header of 14 bytes is put before the record's data. It stores the file size at
  // offset 2, here 78, and the start of the pixels at offset 10, here 54.
  EXPECT_EQ(doc_test::Get32(file, 2), 14 + 40 + 24u);
  EXPECT_EQ(doc_test::Get32(file, 10), 14 + 40u);
  // A width whose bit count overflows 32 bits, and rows that are not there.
  for (const auto& record : {DibRecord(0x7FFFFFFF, 1, 32, 8), DibRecord(1 << 19, 1 << 19, 32, 16), DibRecord(3, 2, 24, 10)})
    EXPECT_EQ(ReadBlip(record, creator)->Image->Bytes, DocPlaceholderImage().Bytes);
  // Only the first bitmap reached the creator. Of the others, the square one needs 2^19 x 2^19 x 4
  // = 2^40 bytes, which wraps to 0 in 32 bits and would then look as if it fitted; the last needs
  // 24 bytes and has 10.
  EXPECT_EQ(creator.rasters, 1);
}

TEST(OfficeArtBlips, StoreEntriesFindTheirPictures) {
  RecordingCreator creator;
  // A PNG picture written delayed, then read back from its delay offset.
  OfficeImage png;
  png.RawFormat = OfficeImageFormat::Png;
  png.Bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
  TdxFileBlipStoreEntry entry(png, true);
  ByteWriter table, word;
  // Filler moves the picture away from offset 0, so an entry that lost its delay offset could not
  // find it by chance.
  word.Fill(0, 100);
  const TdxMD4Digest digest = entry.Write(table, &word);
  ByteReader t(table.Bytes()), wd(word.Bytes());
  const auto header = TdxOfficeArtRecordHeader::FromStream(t);
  EXPECT_EQ(header.InstanceInfo, 6);
  // The body is only the fixed 36 bytes, as the picture itself goes to the other stream.
  EXPECT_EQ(header.Length, 36);
  auto back = TdxFileBlipStoreEntry::FromStream(t, wd, header, creator);
  EXPECT_EQ(back->EmbeddedBlipOffset, 100u);
  ASSERT_TRUE(back->Image);
  EXPECT_EQ(back->Image->Bytes, png.Bytes);
  // The same digest identifies the picture in both places: in the entry after its header and two
  // type bytes, and in the picture record right after its header.
  EXPECT_EQ(std::memcmp(table.Bytes().data() + 8 + 2, digest.data(), 16), 0);
  EXPECT_EQ(std::memcmp(word.Bytes().data() + 100 + 8, digest.data(), 16), 0);

  struct Case {
    const char* name;
    int32_t references;
    uint32_t delay;
    bool image;
  };
  for (const Case& c : {Case{"no references", 0, 100, false}, Case{"no delay offset", 1, 0xFFFFFFFFu, false},
                        Case{"offset beyond the stream", 1, 5000, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = table.Bytes();
    // Patches the written entry in place: the reference count is at byte 24 of its body and the
    // delay offset at byte 28.
    doc_test::Put32(bytes, 8 + 24, uint32_t(c.references));
    doc_test::Put32(bytes, 8 + 28, c.delay);
    ByteReader r(bytes);
    const auto h = TdxOfficeArtRecordHeader::FromStream(r);
    auto e = TdxFileBlipStoreEntry::FromStream(r, wd, h, creator);
    // An entry without references or without an offset stands for no picture and stays empty. One
    // whose offset points past the stream still gets an image, so its shape is not left without
    // one.
    EXPECT_EQ(bool(e->Image), c.image);
  }
}

TEST(OfficeArtBlips, BitmapRecordsTakeTheIdentifierBlockOfTheirInstance) {
  RecordingCreator creator;
  // The block is one 16-byte identifier and a tag byte, 17, or two identifiers and the tag, 33;
  // the instance alone tells which. With 17 assumed for 33, sixteen zero bytes would come before
  // JPG in the image.
  for (auto [instance, uid] : {std::pair{0x46A, 17}, std::pair{0x6E3, 33}, std::pair{0x46B, 33}}) {
    ByteWriter w;
    Header(w, 0, instance, 0xF01D, uint32_t(uid + 3));
    w.Fill(0, size_t(uid));
    w.Append("JPG");
    const auto blip = ReadBlip(w.Bytes(), creator);
    ASSERT_TRUE(blip->Image);
    EXPECT_EQ(blip->Image->Bytes, (std::vector<uint8_t>{'J', 'P', 'G'}));
  }
}

// --- Anchors ----------------------------------------------------------------------------------

TEST(ShapeAnchors, FlagsReadAndWriteByTheirTables) {
  // The wrap type is held in bits 5 to 8 of the flags: 0x0060 gives 3, 0x0040 gives 2 and 0x0080
  // gives 4. Bit 14, 0x4000, puts the shape behind the text and is taken into account only when
  // there is no wrapping.
  struct Case {
    uint16_t flags;
    uint8_t wrap;
    bool useBehind, behind;
    uint16_t written;
  };
  using W = richedit::FloatingObjectTextWrapType;
  for (const Case& c : {Case{0x4060, uint8_t(W::None), true, true, 0x0000}, Case{0x0060, uint8_t(W::None), true, false, 0},
                        Case{0x0046, uint8_t(W::Square), false, false, 0x0040}, Case{0x0080, uint8_t(W::Tight), false, false, 0x0080}}) {
    SCOPED_TRACE(c.flags);
    ByteWriter w;
    // The flags follow the 4-byte shape identifier and the four 4-byte edges, so they are at
    // offset 20 both here and in the checks of written anchors.
    w.Fill(0, 20);
    w.U16LE(c.flags);
    w.U32LE(0);
    ByteReader r(w.Bytes());
    TdxFileShapeAddress a = TdxFileShapeAddress::FromStream(r);
    EXPECT_EQ(a.TextWrapType, c.wrap);
    EXPECT_EQ(a.UseIsBehindDoc, c.useBehind);
    EXPECT_EQ(a.IsBehindDoc, c.behind);
    ByteWriter back;
    // Cleared so that the written flags show the wrap type alone. The low bits of 0x0046 are not
    // written back, which leaves 0x0040.
    a.IsBehindDoc = false;
    a.Write(back);
    EXPECT_EQ(back.Bytes()[20] | back.Bytes()[21] << 8, c.written);
  }
  TdxFileShapeAddress a;
  a.TextWrapType = TdxFileShapeAddress::kNoWrap;
  a.IsBehindDoc = true;
  ByteWriter behind;
  a.Write(behind);
  EXPECT_EQ(behind.Bytes()[20] | behind.Bytes()[21] << 8, 0x4060);
  a.TextWrapType = uint8_t(W::Tight);
  ByteWriter tight;
  a.Write(tight);
  // IsBehindDoc is still set from the case above, but with tight wrapping it adds no bit to the
  // flags.
  EXPECT_EQ(tight.Bytes()[20] | tight.Bytes()[21] << 8, 0x0080);
}

TEST(ShapeAnchors, TablesOfAnchorsAndBreaks) {
  ByteWriter one;
  one.U32LE(7);
  ByteReader r(one.Bytes());
  // A table holds one more position than it has anchors, so four bytes are a lone closing position
  // and no anchor.
  EXPECT_EQ(TdxFileShapeAddressTable::FromStream(r, 0, 4)->AddressesCount(), 0u);
  ByteReader past(one.Bytes());
  // A table said to be longer than its stream has to end in an exception, not in a table filled
  // from missing data.
  EXPECT_THROW(TdxFileShapeAddressTable::FromStream(past, 0, 64), EEndOfData);

  TdxBreakDescriptorTable breaks;
  breaks.AddEntry(0);
  breaks.AddEntry(5);
  // Adds position 9 together with a closing descriptor whose index is -1, seen as FF FF in the
  // bytes below.
  breaks.Finish(9);
  // Positions have to outnumber descriptors by one. With this fourth position the 34 bytes divide
  // as (34 - 4) / (4 + 6) = 3 descriptors, which is how many are read back.
  breaks.CharacterPositions.push_back(20);
  ByteWriter w;
  breaks.Write(w);
  EXPECT_EQ(doc_test::Hex(w.Bytes()), "00 00 00 00 05 00 00 00 09 00 00 00 14 00 00 00 "
                                      "00 00 00 00 00 00 01 00 00 00 00 00 FF FF 00 00 00 00");
  ByteReader b(w.Bytes());
  const auto back = TdxBreakDescriptorTable::FromStream(b, 0, int64_t(w.Size()));
  ASSERT_EQ(back->BreakDescriptors.size(), 3u);
  EXPECT_EQ(back->BreakDescriptors[2].Index, -1);
}

// --- Picture descriptors ------------------------------------------------------------------------

std::vector<uint8_t> Picf(int32_t lcb, uint16_t mm, uint16_t width, uint16_t height, uint16_t mx, uint16_t my,
                          const std::string& name = "") {
  // The fixed part comes to 68 bytes, the value also written as the header size. The name, one
  // length byte and its characters, is added only for type 0x66.
  ByteWriter w;
  w.U32LE(uint32_t(lcb));
  w.U16LE(68);
  w.U16LE(mm);
  w.Fill(0, 20);
  for (uint16_t v : {width, height, mx, my}) w.U16LE(v);
  w.Fill(0, 10);
  w.Fill(0xFF, 16);
  w.Fill(0, 6);
  if (mm == 0x66) {
    w.U8(uint8_t(name.size()));
    w.Append(name);
  }
  return w.Take();
}

TEST(PictureDescriptors, NamesSizesAndShortDescriptors) {
  RecordingCreator creator;
  // A named picture whose inline shape is a bare shape container and one JPEG record.
  ByteWriter shape;
  TdxOfficeArtShapeContainer(75).Write(shape);
  ByteWriter jpeg;
  Header(jpeg, 0, 0x46A, 0xF01D, 17 + 2);
  jpeg.Fill(0, 17);
  jpeg.Append("JP");
  std::vector<uint8_t> bytes = Picf(0, 0x66, 10000, 5000, 1000, 1000, "Name5");
  bytes.insert(bytes.end(), shape.Bytes().begin(), shape.Bytes().end());
  bytes.insert(bytes.end(), jpeg.Bytes().begin(), jpeg.Bytes().end());
  // The total size is known only once the shape and the picture record are appended, so the 0
  // given to Picf is replaced here.
  doc_test::Put32(bytes, 0, uint32_t(bytes.size()));
  ByteReader r(bytes);
  auto d = TdxPictureDescriptor::FromStream(r, 0, creator);
  EXPECT_EQ(d->FPictureName, u"Name5");
  ASSERT_EQ(d->FImages.size(), 1u);
  // 4x3 pixels of the creator are 60x45 twips: a goal of 10000 twips at 100 %.
  const auto images = CreateDocImages({}, *d, nullptr);
  // The scale is a percentage of the natural size: 10000 twips over 60 is about 166.67 times, so
  // 16667 is expected. The factor of 1000 in the descriptor is tenths of a percent, hence the
  // division by 10.
  EXPECT_EQ(images[0]->FScaleX, int32_t(std::nearbyint(10000.0 * 1000 / (60 * 10))));

  // Descriptors shorter than their header and name hold no picture.
  for (int32_t lcb : {0, 68, 70}) {
    // The header and the name need 68 + 1 + 5 = 74 bytes. A size of 70 ends inside the name, 68
    // right after the header, and 0 leaves not even a header.
    std::vector<uint8_t> shortOne = Picf(lcb, 0x66, 10, 10, 1000, 1000, "Name5");
    shortOne.insert(shortOne.end(), shape.Bytes().begin(), shape.Bytes().end());
    ByteReader s(shortOne);
    EXPECT_TRUE(TdxPictureDescriptor::FromStream(s, 0, creator)->FImages.empty()) << lcb;
  }
  // An offset at the very end of the stream gives an empty descriptor and does not throw.
  ByteReader beyond(bytes);
  EXPECT_TRUE(TdxPictureDescriptor::FromStream(beyond, int64_t(bytes.size()), creator)->FImages.empty());
}

TEST(PictureDescriptors, WrittenGoalSizesAndScales) {
  OfficeImage image;
  image.RawFormat = OfficeImageFormat::Png;
  image.Bytes = DocPlaceholderImage().Bytes;
  image.SizeInPixels = {40000 / 15, 300};  // 40000 twips wide at 96 dpi
  richedit::InlinePicture picture;
  picture.OriginalSize = image.SizeInTwips();
  TdxPictureDescriptor d(picture, image, 1, 0x402);
  // The goal width is limited to 31680 twips and the rest goes into the scale. The integer
  // division gives 2666 pixels, or 39990 twips, so the factor is 1262 tenths of a percent, cut and
  // not rounded.
  EXPECT_EQ(d.FWidth, 31680);
  EXPECT_EQ(d.FHorizontalScaleFactor, uint16_t(std::trunc(100.0 * (image.SizeInTwips().Width / 31680.0) * 10)));
  // 300 pixels are 4500 twips, below the limit, so the height is kept and its scale stays at 100
  // %.
  EXPECT_EQ(d.FHeight, 4500);
  EXPECT_EQ(d.FVerticalScaleFactor, 1000);
  ByteWriter w;
  d.Write(w);
  EXPECT_EQ(doc_test::Get32(w.Bytes(), 0), w.Size());
  EXPECT_EQ(w.Bytes()[4] | w.Bytes()[5] << 8, 0x44);
  EXPECT_EQ(w.Bytes()[6] | w.Bytes()[7] << 8, 0x64);
  // A zero original size gives 0 and no division by zero, and a result too large for a signed
  // 16-bit value is held at 32767.
  EXPECT_EQ(TdxPictureDescriptor::ScaleFactor(100, 0), 0);
  EXPECT_EQ(TdxPictureDescriptor::ScaleFactor(100000, 3), 32767);
}

// --- Drawings --------------------------------------------------------------------------------

TEST(OfficeArtDrawings, ADocumentWithoutShapesStillHasItsDrawing) {
  TdxOfficeArtContent content;
  // The colour has to be set before Write, which stores it in the drawing from which it is read
  // back.
  content.SetPageBackColor(0xFFFFFF00u);
  ByteWriter table, word;
  content.Write(table, word);
  RecordingCreator creator;
  ByteReader t(table.Bytes()), w(word.Bytes());
  auto back = TdxOfficeArtContent::FromStream(t, w, 0, int64_t(table.Size()), creator);
  ASSERT_EQ(back->Drawings().size(), 1u);
  const auto& drawing = *back->Drawings()[0]->DrawingObjectsContainer;
  EXPECT_EQ(drawing.DrawingData->NumberOfShapes, 0);
  EXPECT_EQ(back->PageBackColor(), 0xFFFFFF00u);
  // spidMax 1026, cidcl 2, cspSaved 1, cdgSaved 1, cluster (1, 2).
  EXPECT_EQ(doc_test::Hex(std::vector<uint8_t>(table.Bytes().begin() + 16, table.Bytes().begin() + 40)),
            "02 04 00 00 02 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00");
  // Shape 1024 is present although the drawing counts no shapes.
  EXPECT_TRUE(back->MainDocumentBlips().ShapeRecords.count(1024));
}

TEST(OfficeArtDrawings, FloatingPicturesAndTextBoxesAreIndexedByTheirShapes) {
  TdxOfficeArtContent content;
  richedit::FloatingObject picture;
  picture.Name = u"Frame";
  picture.Properties.SetIsBehindDoc(true);
  OfficeImage png;
  png.RawFormat = OfficeImageFormat::Png;
  png.Bytes = DocPlaceholderImage().Bytes;
  content.InsertPictureFloatingObject(png, TdxOfficeArtContent::StateMainDocument, 1026, picture);
  richedit::FloatingObject box;
  box.TextBox.SetLeftMargin(200);
  content.InsertTextBoxFloatingObject(TdxOfficeArtContent::StateHeaders, 2049, 1, box);
  // A box given for a state that has no drawing is dropped without an error, and no third drawing
  // appears.
  content.InsertTextBoxFloatingObject(5, 3000, 1, box);  // comments hold no shapes
  // The test sets these counts itself, and does so before Write, since they are part of what is
  // written.
  content.DrawingContainer().FileDrawingBlock->MainDocumentFloatingObjectsCount = 1;
  content.DrawingContainer().FileDrawingBlock->HeaderFloatingObjectsCount = 1;
  ByteWriter table, word;
  content.Write(table, word);
  RecordingCreator creator;
  ByteReader t(table.Bytes()), w(word.Bytes());
  auto back = TdxOfficeArtContent::FromStream(t, w, 0, int64_t(table.Size()), creator);
  ASSERT_EQ(back->Drawings().size(), 2u);
  const auto& main = back->MainDocumentBlips();
  ASSERT_TRUE(main.Blips.count(1026));
  EXPECT_EQ(main.Blips.at(1026)->Image->Bytes, png.Bytes);
  EXPECT_EQ(main.ShapeArtProperties.at(1026)->Name, u"Frame");
  EXPECT_TRUE(main.ShapeArtProperties.at(1026)->IsBehindDoc);
  const auto& headers = back->HeadersBlips();
  ASSERT_TRUE(headers.ShapeArtProperties.count(2049));
  EXPECT_EQ(headers.ShapeArtProperties.at(2049)->TextIndex, 1);
  // The margin is converted from twips to EMUs on the way out: 200 becomes 127000.
  EXPECT_EQ(headers.ShapeArtProperties.at(2049)->TextLeft, 200 * 635);
  EXPECT_FALSE(headers.ShapeRecords.count(3000));
}

TEST(OfficeArtFloatingObjects, AnchorsAndTablesBecomeTheFormatting) {
  TdxFileShapeAddress a;
  // This is one below -2^30. A left edge that far out is not taken as a distance, and the offset
  // becomes 0, while the ordinary top of 360 is kept.
  a.Left = -1073741825;
  a.Top = 360;
  a.Right = 1440;
  a.Bottom = 1440;
  a.TextWrapType = uint8_t(richedit::FloatingObjectTextWrapType::Square);
  TdxDocPictureFloatingObject picture({}, DocPlaceholderImage(), nullptr);
  picture.ApplyFileShapeAddress(a);
  EXPECT_EQ(picture.FFormatting.Offset, (richedit::Point32{0, 360}));
  // The size comes from the edges: 1440 - 360 = 1080 twips.
  EXPECT_EQ(picture.FFormatting.ActualSize.Height, 1080);
  // An empty table shows the defaults. A picture gets no outline, but a text box gets an opaque
  // black one of 15 twips. The side distance defaults to 180 twips, an eighth of an inch, and the
  // top distance to 0.
  TdxOfficeArtProperties none;
  picture.SetOfficeArtProperties(none);
  EXPECT_EQ(picture.FLineWidth, 0);
  EXPECT_EQ(picture.FFormatting.LeftDistance, 114300 / 635);
  EXPECT_EQ(picture.FFormatting.TopDistance, 0);
  TdxDocTextBoxFloatingObject box({}, 1026, nullptr);
  box.SetOfficeArtProperties(none);
  EXPECT_EQ(box.FLineWidth, 9525 / 635);
  EXPECT_EQ(box.FLineColor, 0xFF000000u);

  TdxOfficeArtTertiaryProperties t;
  t.UsePosH = true;
  t.PosH = 2;
  // The matching use flag is left unset, so this value must be ignored and the position stays
  // relative to the column.
  t.PosRelH = 7;
  t.UsePosV = true;
  // Here the use flag is set, but 0 stands for no alignment.
  t.PosV = 0;
  picture.SetOfficeArtTertiaryProperties(t);
  EXPECT_EQ(picture.FFormatting.HorizontalPositionType, richedit::ShapeHorizontalPositionType::Column);
  EXPECT_EQ(picture.FFormatting.HorizontalPositionAlignment, richedit::ShapeHorizontalAlignment::Center);
  EXPECT_EQ(picture.FFormatting.VerticalPositionAlignment, richedit::ShapeVerticalAlignment::None);
  EXPECT_TRUE(picture.FFormatting.LayoutInTableCell);
}

}  // namespace
