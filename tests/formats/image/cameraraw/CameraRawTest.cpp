// The camera RAW reader on data made in the test: CRW heaps (fields,
// thumbnails, maker note, hostile tables), the legacy argument list and its
// reading, and the engine without a decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "formats/image/cameraraw/CameraRaw.h"
#include "formats/image/cameraraw/LibRawDecoder.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/tiff/TIFF.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns both the flag and the record set up around it, so a test can hand out the record and
// afterwards look at the flag to see whether a read gave up. The atomic member also keeps the
// struct from being copied.
struct Progress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  Progress() { NullProgressRec(aborting, true, rec); }
};

// One flat colour is enough here, because the tests tell the JPEGs apart by their dimensions
// alone.
Bytes Jpeg(int w, int h) {
  TIEBitmap b(w, h, ie24RGB);
  b.Fill(CreateRGB(200, 40, 90));
  TMemoryStream s;
  TIOParams params;
  Progress p;
  WriteJpegStream(s, b, params, p.rec);
  return s.Bytes();
}

// A CIFF heap as the camera lays it out: the records' data first, then the
// table (count, then tag, size and offset of each), then the table's offset.
class Heap {
 public:
  Heap& Record(uint16_t tag, Bytes data) {
    records_.push_back({tag, std::move(data), false});
    return *this;
  }
  Heap& Text(uint16_t tag, const std::string& text) { return Record(tag, Bytes(text.begin(), text.end() + 1)); }
  // A record whose eight bytes are its value (location bits 01).
  Heap& Inline(uint16_t tag, Bytes eight) {
    // The marker bit goes into the stored tag, so 0x180E is written as 0x580E. Build then puts the
    // value in the table entry and adds nothing to the data area.
    records_.push_back({uint16_t(tag | 0x4000), std::move(eight), true});
    return *this;
  }
  Heap& Sub(uint16_t tag, const Heap& heap) {
    // Noted before the placeholder record is pushed, so that records_.size() is the index the
    // placeholder is about to get. Only a pointer is kept: the sub-heap must outlive Build, and
    // records added to it after this call are still written.
    subs_.push_back({records_.size(), tag, &heap});
    records_.push_back({tag, {}, false});
    return *this;
  }
  // A record with a stated size and offset whatever data there is.
  Heap& Raw(uint16_t tag, uint32_t size, uint32_t offset) {
    // As in Sub, the index is taken before the push. The record itself stays empty, and Build
    // replaces its computed size and offset with these.
    raws_.push_back({records_.size(), size, offset});
    records_.push_back({tag, {}, false});
    return *this;
  }

  // Each heap is built in its own buffer, so its offsets count from its own first byte wherever it
  // ends up. One record of eight data bytes gives the data at 0, the table at 8 (2 bytes of count,
  // 10 of entry) and a final 4-byte offset holding 8, 24 bytes in all. Sub-heaps are built by
  // recursion, so a heap must not contain itself.
  Bytes Build(bool little) const {
    Bytes data;
    std::vector<std::pair<uint32_t, uint32_t>> place;  // size, offset
    for (size_t i = 0; i < records_.size(); ++i) {
      Bytes content = records_[i].data;
      for (const auto& s : subs_)
        if (s.index == i) content = s.heap->Build(little);
      // Must come before the data is appended, while data.size() is still this record's start.
      // Inline records get an unused pair too, which keeps place in step with records_.
      place.emplace_back(uint32_t(content.size()), uint32_t(data.size()));
      if (!records_[i].inline_) data.insert(data.end(), content.begin(), content.end());
    }
    // Runs after the loop so that the stated values win over the computed ones.
    for (const auto& r : raws_) place[r.index] = {r.size, r.offset};
    // Taken before the count is written, since the closing offset has to point at the count.
    const uint32_t table = uint32_t(data.size());
    Put16(data, uint16_t(records_.size()), little);
    for (size_t i = 0; i < records_.size(); ++i) {
      Put16(data, records_[i].tag, little);
      if (records_[i].inline_) {
        Bytes v = records_[i].data;
        // Pads or cuts the value to eight bytes. An entry is 10 bytes whatever its kind, and any
        // other length would shift the entries after it.
        v.resize(8);
        data.insert(data.end(), v.begin(), v.end());
      } else {
        Put32(data, place[i].first, little);
        Put32(data, place[i].second, little);
      }
    }
    Put32(data, table, little);
    return data;
  }

  static void Put16(Bytes& b, uint16_t v, bool little) {
    b.push_back(uint8_t(little ? v : v >> 8));
    b.push_back(uint8_t(little ? v >> 8 : v));
  }
  // Little-endian writes the low half first: 0x11223344 becomes 44 33 22 11, and in big-endian
  // order 11 22 33 44.
  static void Put32(Bytes& b, uint32_t v, bool little) {
    Put16(b, uint16_t(little ? v : v >> 16), little);
    Put16(b, uint16_t(little ? v >> 16 : v), little);
  }

 private:
  struct Rec {
    uint16_t tag;
    Bytes data;
    bool inline_;
  };
  struct SubRef {
    size_t index;
    uint16_t tag;
    // Borrowed, not owned.
    const Heap* heap;
  };
  struct RawRef {
    size_t index;
    uint32_t size, offset;
  };
  std::vector<Rec> records_;
  std::vector<SubRef> subs_;
  std::vector<RawRef> raws_;
};

// The header is 2 bytes of byte order, 4 of header length and 8 of signature, which makes the 14
// written here. The root heap follows at once and runs to the end of the file.
Bytes Crw(const Heap& root, bool little = true) {
  Bytes b = {uint8_t(little ? 'I' : 'M'), uint8_t(little ? 'I' : 'M')};
  Heap::Put32(b, 14, little);
  for (char c : std::string("HEAPCCDR")) b.push_back(uint8_t(c));
  const Bytes heap = root.Build(little);
  b.insert(b.end(), heap.begin(), heap.end());
  return b;
}

Bytes Shorts(std::initializer_list<uint16_t> values, bool little) {
  Bytes b;
  for (uint16_t v : values) Heap::Put16(b, v, little);
  return b;
}
Bytes Longs(std::initializer_list<uint32_t> values, bool little) {
  Bytes b;
  for (uint32_t v : values) Heap::Put32(b, v, little);
  return b;
}
Bytes Floats(std::initializer_list<float> values) {
  Bytes b;
  for (float f : values) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    Heap::Put32(b, bits, true);  // always little-endian
  }
  return b;
}

TEST(CameraRawCrw, FieldsThumbnailsAndMakerNoteInBothByteOrders) {
  const Bytes large = Jpeg(40, 30), small = Jpeg(16, 12);
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    Heap inner, images, root;
    // The small JPEG sits one heap deeper than the large one and under another tag, so finding
    // both means descending through two levels.
    inner.Record(0x2008, small);
    images.Record(0x2007, large).Sub(0x3004, inner);
    // Record 0x080A carries two strings, make and model, divided by a zero byte.
    root.Text(0x0805, "A picture")
        .Record(0x080A, Bytes{'C', 'a', 'n', 'o', 'n', 0, 'E', 'O', 'S', ' ', '1', '0', 'D', 0})
        .Text(0x080B, "Firmware 2.0")
        .Record(0x101C, Shorts({100}, little))
        .Record(0x1029, Shorts({0, 1600, 0}, little))
        .Record(0x102A, Shorts({1, 2, 3, 4}, little))
        .Inline(0x180E, Longs({1600000000, 0}, little))
        .Record(0x1810, Longs({3072, 2048}, little))
        .Record(0x1818, Floats({0, 7, 4}))
        .Record(0x102D, Shorts({9, 8}, little))
        .Sub(0x300A, images);
    TMemoryStream s(Crw(root, little));
    TIOParams p;
    IECRWGetCIFFAsExif(s, p);
    // The position has to be back at the start, as IECRWGetJpeg reads the same stream further
    // down.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(p.EXIF_ImageDescription(), "A picture");
    EXPECT_EQ(p.EXIF_Make(), "Canon");
    EXPECT_EQ(p.EXIF_Model(), "EOS 10D");
    EXPECT_EQ(p.EXIF_Software(), "Firmware 2.0");
    EXPECT_EQ(p.EXIF_ISOSpeedRatings()[0], 100);
    // The second value of record 0x1029 is 1600, which is 32 times the expected 50.
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength(), 50);
    // 1600000000 seconds after the start of 1970, in UTC.
    EXPECT_EQ(p.EXIF_DateTime(), "2020:09:13 12:26:40");
    EXPECT_EQ(p.EXIF_ExifImageWidth(), 3072);
    EXPECT_EQ(p.EXIF_ExifImageHeight(), 2048);
    EXPECT_DOUBLE_EQ(p.EXIF_ShutterSpeedValue(), 7);
    EXPECT_DOUBLE_EQ(p.EXIF_ApertureValue(), 4);
    EXPECT_TRUE(p.EXIF_HasEXIFData());
    ASSERT_NE(p.EXIF_Bitmap(), nullptr);
    EXPECT_EQ(p.EXIF_Bitmap()->Width(), 16);  // the smaller JPEG
    EXPECT_EQ(p.EXIF_Bitmap()->Height(), 12);
    // Two SHORT entries (tags 4 and 1, in the order found), then their values.
    Bytes note = Shorts({2, 4, 3}, little);
    // The value offsets count from the start of the note: 2 bytes of count and two 12-byte entries
    // put the first values at 26, and four shorts later the second ones start at 34. Tag 4 holds
    // record 0x102A and tag 1 holds 0x102D.
    for (const Bytes& part : {Longs({4, 26}, little), Shorts({1, 3}, little), Longs({2, 34}, little),
                              Shorts({1, 2, 3, 4, 9, 8}, little)})
      note.insert(note.end(), part.begin(), part.end());
    EXPECT_EQ(p.EXIF_MakerNote().Data(), std::string(note.begin(), note.end()));
    EXPECT_EQ(p.EXIF_MakerNote().LittleEndian(), little);

    TIEBitmap jpeg;
    EXPECT_TRUE(IECRWGetJpeg(jpeg, s));
    EXPECT_EQ(jpeg.Width(), 40);  // the larger one
    EXPECT_EQ(jpeg.Height(), 30);
  }
}

// Hostile heaps are read as far as they hold together, never further.
TEST(CameraRawCrw, HostileHeaps) {
  Heap many;
  // The records share one tag and the last one read wins, so the description shows how far the
  // reader got: "d255" is the 256th.
  for (int i = 0; i < 300; ++i) many.Text(0x0805, "d" + std::to_string(i));
  Heap outside, padded;  // the file goes on after the sub-heap
  outside.Raw(0x080B, 4, 1000).Text(0x0805, "after the bad record");
  // The 2000 bytes of padding keep offset 1000 inside the file though it lies outside the
  // sub-heap. That separates this case from beyondFile, where the offset is past the end of the
  // file too.
  padded.Sub(0x300A, outside).Record(0x0032, Bytes(2000, 0));
  Heap beyondFile;
  beyondFile.Raw(0x080B, 4, 100000).Text(0x0805, "never read");
  Heap self;  // a sub-heap that is the heap itself, and so on down
  self.Text(0x0805, "self");
  Heap nest;
  nest.Text(0x0805, "nest").Sub(0x300A, self);
  Bytes selfNesting = Crw(nest);
  // The sub-heap record of the root points at the root heap again.
  const size_t rootLength = selfNesting.size() - 14;
  // The root's last entry is followed only by the 4-byte table offset. Within the entry the size
  // is at +2 and the offset at +6.
  const size_t entry = selfNesting.size() - 4 - 10;  // the second entry
  // Writes the root's full length as the size and 0 as the offset, in little-endian order. This is
  // patched into the finished bytes because Build would never return for a heap that holds itself.
  for (int k = 0; k < 4; ++k) {
    selfNesting[entry + 2 + size_t(k)] = uint8_t(rootLength >> (8 * k));
    selfNesting[entry + 6 + size_t(k)] = 0;
  }
  struct Case {
    const char* name;
    Bytes bytes;
    std::string description;
  } cases[] = {
      {"more than 256 records: read to the 256th", Crw(many), "d255"},
      {"a record outside its heap is skipped", Crw(padded), "after the bad record"},
      {"a record past the end of the file ends the heap", Crw(beyondFile), ""},
      {"a heap nested in itself", selfNesting, "nest"},
      {"not a CRW container", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.bytes);
    TIOParams p;
    IECRWGetCIFFAsExif(s, p);
    EXPECT_EQ(p.EXIF_ImageDescription(), c.description);
    TIEBitmap none;
    // None of these heaps has a JPEG record, so there is nothing to return.
    EXPECT_FALSE(IECRWGetJpeg(none, s));
    // Every cut of the file is read without harm.
    for (size_t cut = 0; cut < c.bytes.size(); cut += 7) {
      // Nothing is expected of the result: the calls only have to come back, starting with an
      // empty stream at cut 0.
      TMemoryStream part(Bytes(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(cut)));
      TIOParams q;
      IECRWGetCIFFAsExif(part, q);
    }
  }
}

TEST(CameraRawLegacy, ArgumentLists) {
  struct Case {
    const char* name;
    bool preview;
    std::function<void(TIOParams&)> setup;
    std::vector<std::string> expected;
  } cases[] = {
      {"defaults, orientation adjusted", false, [](TIOParams& p) { p.SetEnableAdjustOrientation(true); },
       {"par.000", "-q", "0", "par.111"}},
      {"preview", true, [](TIOParams& p) { p.SetRAW_Bright(3); }, {"par.000", "-i", "par.111"}},
      {"every switch", false,
       [](TIOParams& p) {
         p.SetNativePixelFormat(true);
         p.SetRAW_HalfSize(true);
         p.SetRAW_UseAutoWB(true);
         p.SetRAW_UseCameraWB(true);
         p.SetRAW_Bright(1.5);
         p.SetRAW_Gamma(1.8);
         p.SetRAW_RedScale(1.01);
         p.SetRAW_BlueScale(0.99);
         p.SetRAW_FourColorRGB(true);
         p.SetRAW_OutputColorSpace(iercsADOBE);
         // Only multipliers 0 and 2 are set. The other two appear as 0 in the expected "-r" list,
         // which has four numbers.
         p.SetRAW_UserWhiteBalance(0, 2);
         p.SetRAW_UserWhiteBalance(2, 1.5);
         p.SetEnableAdjustOrientation(false);
         // The run of spaces must not produce empty arguments.
         p.SetRAW_ExtraParams("-H 2   -n 100");
       },
       {"par.000", "-6", "-h", "-q", "0", "-a", "-w", "-b", "1.5", "-g", "1.8", "4.5", "-C", "1.01", "0.99", "-f",
        "-o", "2", "-r", "2", "0", "1.5", "0", "-t", "0", "-H", "2", "-n", "100", "par.111"}},
      {"no quick interpolation", false,
       [](TIOParams& p) {
         // This removes "-q 0", which the defaults case shows to be on otherwise.
         p.SetRAW_QuickInterpolate(false);
         p.SetEnableAdjustOrientation(true);
       },
       {"par.000", "par.111"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    c.setup(p);
    EXPECT_EQ(IERAWLegacyArguments(p, c.preview), c.expected);
  }
}

TEST(CameraRawLegacy, ArgumentsBecomeDecoderOptions) {
  const cameraraw::TRawOptions o = cameraraw::ParseLegacyArguments(
      {"par.000", "-6", "-h", "-q", "3", "-a", "-w", "-b", "1.5", "-g", "1.8", "4.5", "-C", "1.01", "0.99", "-f", "-o",
       "2", "-r", "2", "1", "1.5", "1", "-t", "5", "-H", "2", "-s", "1", "-P", "bad.pixels", "-K", "dark.pgm", "-k",
       "x", "par.111"});
  EXPECT_EQ(o.outputBits, 16);
  EXPECT_TRUE(o.halfSize);
  EXPECT_EQ(o.quality, 3);
  EXPECT_TRUE(o.autoWB && o.cameraWB && o.fourColor);
  EXPECT_EQ(o.bright, 1.5);
  ASSERT_TRUE(o.gamma.has_value());
  EXPECT_EQ((*o.gamma)[0], 1.8);
  EXPECT_EQ((*o.gamma)[1], 4.5);
  EXPECT_EQ(o.aberrationRed, 1.01);
  EXPECT_EQ(o.aberrationBlue, 0.99);
  EXPECT_EQ(o.outputColor, 2);
  ASSERT_TRUE(o.userMul.has_value());
  EXPECT_EQ((*o.userMul)[2], 1.5f);
  EXPECT_EQ(o.userFlip, 5);
  EXPECT_EQ(o.highlight, 2);
  EXPECT_EQ(o.shot, 1u);
  // Switches that name files are not taken, nor a switch without its number.
  EXPECT_FALSE(o.userBlack.has_value());
  EXPECT_FALSE(o.identifyOnly || o.thumbnail);
}

TEST(CameraRawEngines, WithoutADecoder) {
  struct Case {
    const char* name;
    TIEImagingEngine engine;
    std::string error;
  } cases[] = {
      {"the imaging component", ieenWIC, "The platform imaging component is not available"},
      {"LibRaw, not a camera file", ieenDLL, "Cannot open the camera file: "},
      {"legacy, not a camera file", ieenLegacy, "Cannot open the camera file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(Bytes(64, 7));
    // A refused probe must leave the stream at its start, where the read below begins.
    EXPECT_FALSE(IECameraRawTryStream(s, c.engine));
    EXPECT_EQ(s.Position(), 0);
    TIEBitmap b;
    TIOParams p;
    // Made anew for each case, so a raised flag can only come from this read.
    Progress pr;
    IEReadCameraRAWStream(s, b, p, false, pr.rec, c.engine);
    EXPECT_TRUE(pr.aborting);
    // Compares only the leading part, leaving room for detail after the colon.
    EXPECT_EQ(CameraRawLastError().substr(0, c.error.size()), c.error);
  }
}

}  // namespace
