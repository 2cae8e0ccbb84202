// DICOM files out of the parameter block's tag tree and bitmaps: preamble,
// the data set in explicit VR, then the frames in one pixel-data element,
// native or encapsulated; and tag injection into an existing file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/IEException.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/dicom/DicomInternal.h"
#include "formats/image/jpeg/JpegWriter.h"
#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

const char kExplicitLE[] = "1.2.840.10008.1.2.1";
const char kExplicitBE[] = "1.2.840.10008.1.2.2";
const char kJpegBaseline[] = "1.2.840.10008.1.2.4.50";
const char kJ2KLossless[] = "1.2.840.10008.1.2.4.90";
const char kJ2K[] = "1.2.840.10008.1.2.4.91";
const char kRle[] = "1.2.840.10008.1.2.5";

// True for the value representations whose explicit header has two reserved bytes and a 32-bit
// length; the others get a 16-bit length. dvUnknown belongs here because WriteDicomElement writes
// it as dvUN.
bool IsLongVR(TIEDicomTagType t) {
  return t == dvOB || t == dvOF || t == dvOW || t == dvSQ || t == dvUN || t == dvUR || t == dvUT || t == dvUnknown;
}

// Values are stored with an even length. An odd text value is filled up with a blank, and types
// outside the list, such as UIDs and binary data, get a zero byte.
char PadFor(TIEDicomTagType t) {
  switch (t) {
    case dvAE: case dvAS: case dvCS: case dvDA: case dvDS: case dvDT: case dvIS: case dvLO:
    case dvLT: case dvPN: case dvSH: case dvST: case dvTM: case dvUR: case dvUT: return ' ';
    default: return '\0';
  }
}

std::string TagName(uint16_t g, uint16_t e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X,%04X", g, e);
  return buf;
}

}  // namespace

// State that one file carries from IEDicomWrite_init through each IEDicomWrite_addImage to
// IEDicomWrite_finalize, which deletes it. Lengths are unknown when their headers go out, so the
// position fields remember where a placeholder stands until Patch32 fills it in.
struct TIEDicomWriteContext {
  std::unique_ptr<TIEBufferedWriteStream> Stream;
  TProgressRec Progress;
  // Starts at -1 so that a first report of 0 percent still counts as a change and reaches the
  // callback.
  int32_t LProgress = -1;
  TIOParams* Params = nullptr;
  int32_t ImagesCount = 0;
  int32_t AddedImages = 0;
  bool LittleEndian = true;
  std::string TransferSyntax;
  bool IsCompressed = false;
  int64_t ImageTagLengthPos = 0;
  int64_t FrameIndexPos = 0;
  int64_t FirstImagePos = 0;
  // Position of the four-byte group length value while it waits to be patched. Zero means nothing
  // is pending, which cannot clash with a real position because the preamble comes first.
  int64_t GroupLengthPos = 0;
  std::atomic<bool> LocalAbort{false};

  int64_t Pos() { return Stream->Position(); }
  void Bytes(const void* p, size_t n) { Stream->WriteBuffer(p, int64_t(n)); }
  void U16(uint16_t v, bool swap) {
    if (swap) v = uint16_t(v << 8 | v >> 8);
    Bytes(&v, 2);
  }
  void U32(uint32_t v, bool swap) {
    if (swap) v = (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
    Bytes(&v, 4);
  }
  // Overwrites a placeholder and returns to the former position, so the caller goes on appending.
  // The swap flag must match the one the placeholder's part of the file is written with.
  void Patch32(int64_t at, uint32_t v, bool swap) {
    const int64_t here = Pos();
    Stream->SetPosition(at);
    U32(v, swap);
    Stream->SetPosition(here);
  }
  // Maps the rows of one pass into its share of the whole. With three passes, row 50 of 100 in the
  // second pass (base 33) gives 50 / 3 + 33 = 49. Unchanged percentages are not reported again.
  void ReportWriteProgress(int32_t row, int32_t total, int32_t passes, int32_t base) {
    if (total <= 0 || passes <= 0) return;
    const int32_t percent = int32_t(int64_t(row) * 100 / total) / passes + base;
    if (percent != LProgress) {
      LProgress = percent;
      if (Progress.OnProgress) Progress.OnProgress(Progress.Sender, percent);
    }
  }
};

namespace {

// Writes one element, calling itself for the tags inside sequence items. Type, padding and byte
// order are settled on local copies, so the tag tree stays as it was.
void WriteDicomElement(TIEDicomWriteContext& c, const TIEDicomTag& tag) {
  // Group 0002 is little-endian whatever the transfer syntax says, since a reader needs it to
  // learn the byte order of the rest.
  const bool swap = tag.Group != 0x0002 && !c.LittleEndian;
  // The first tag outside group 0002 ends the meta group, so its length is known now. It counts
  // the bytes after the four-byte length value itself; clearing the position keeps later tags from
  // patching it again.
  if (tag.Group != 0x0002 && c.GroupLengthPos > 0) {
    c.Patch32(c.GroupLengthPos, uint32_t(c.Pos() - (c.GroupLengthPos + 4)), false);
    c.GroupLengthPos = 0;
  }
  c.U16(tag.Group, swap);
  c.U16(tag.Element, swap);
  if (tag.Group == 0xFFFE) {
    // Item and delimitation tags carry no VR.
    c.U32(uint32_t(tag.Data.size()), swap);
    c.Bytes(tag.Data.data(), tag.Data.size());
    return;
  }
  TIEDicomTagType type = tag.DataType;
  if (type == dvUSorSS) type = dvSS;
  if (type == dvUnknown) type = dvUN;
  // A tag with children is a sequence whatever its declared type, because its content is written
  // as items below.
  if (!tag.Children.empty()) type = dvSQ;
  std::string value = tag.Data;
  if (value.size() % 2) value.push_back(PadFor(type));
  const std::string code = DicomTagToStr(type);
  c.Bytes(code.data(), 2);
  int64_t lengthPos;
  if (IsLongVR(type)) {
    c.U16(0, false);
    lengthPos = c.Pos();
    c.U32(uint32_t(value.size()), swap);
  } else {
    // The short header has room for 16 bits of length. A larger value would be cut to its low bits
    // and the reader would lose its place, so saving stops instead.
    if (value.size() > 0xFFFF)
      throw EIEException("DICOM saving: the value of tag " + TagName(tag.Group, tag.Element) + " is too long");
    lengthPos = c.Pos();
    c.U16(uint16_t(value.size()), swap);
  }
  // Remembers where the value begins, which is just behind the length field: four bytes in the
  // long form, two in the short.
  if (tag.Group == 0x0002 && tag.Element == 0x0000) c.GroupLengthPos = lengthPos + (IsLongVR(type) ? 4 : 2);
  if (!tag.Children.empty()) {
    const int64_t start = c.Pos();
    for (const auto& item : tag.Children) {
      // Each child list becomes one item with a defined length. The zero written here is patched
      // once the nested tags are out, and the count starts after the length field.
      c.U16(0xFFFE, swap);
      c.U16(0xE000, swap);
      const int64_t itemLengthPos = c.Pos();
      c.U32(0, swap);
      const int64_t itemStart = c.Pos();
      for (int i = 0; i < item->Count(); ++i) WriteDicomElement(c, *item->GetTag(i));
      c.Patch32(itemLengthPos, uint32_t(c.Pos() - itemStart), swap);
    }
    c.Patch32(lengthPos, uint32_t(c.Pos() - start), swap);
    return;
  }
  if (swap) DicomSwapValue(value, type);
  c.Bytes(value.data(), value.size());
}

// Brings the caller's tags in line with the images about to be written. It changes the parameter
// block itself and may replace c.TransferSyntax, so it has to run before any tag is written or any
// flag is derived from the syntax.
void PrepareDicomTags(TIEDicomWriteContext& c) {
  TIEDicomTags& t = c.Params->DICOM_Tags();
  // A zero placeholder; WriteDicomElement notes its position and the true length is patched in
  // later.
  t.SetTagNumeric(0x0002, 0x0000, 0, true);
  const uint8_t version[2] = {0, 1};
  t.SetTagByteBuffer(0x0002, 0x0001, version, 2, true);
  const std::string& ts = c.TransferSyntax;
  const int spp = c.Params->SamplesPerPixel(), bps = c.Params->BitsPerSample();
  // The syntaxes the frame writers here can produce. Another choice, such as
  // 1.2.840.10008.1.2.4.70, falls back to explicit little-endian, and the tag and the context are
  // changed together so that header and pixels agree.
  const bool keep = ts == kExplicitLE || ts == kExplicitBE || ts == kJpegBaseline || ts == kJ2KLossless ||
                    ts == kJ2K || ts == kRle;
  // One-bit images have no RLE form here; they are written native.
  if (!keep || (ts == kRle && c.ImagesCount > 0 && bps == 1)) {
    t.SetTagString(0x0002, 0x0010, kExplicitLE, true);
    c.TransferSyntax = kExplicitLE;
  }
  if (c.ImagesCount > 0) {
    const std::string& s = c.TransferSyntax;
    // Marks the image as lossy compressed ("01") for the syntaxes that may lose detail, otherwise
    // "00".
    t.SetTagString(0x0028, 0x2110, s == kJpegBaseline || s == "1.2.840.10008.1.2.4.51" || s == kJ2K ? "01" : "00", true);
    t.SetTagNumeric(0x0028, 0x0002, spp, true);
    const char* pi = "MONOCHROME2";
    const char* centre = nullptr;
    const char* width = nullptr;
    // Photometric interpretation and a display window spanning the sample range, for instance
    // centre 128 and width 255 for 8 bits. Combinations not listed are refused before any image
    // tag that depends on them is set.
    if (spp == 3 && bps == 8) pi = "RGB", centre = "128", width = "255";
    else if (spp == 1 && bps == 1) centre = width = nullptr;
    else if (spp == 1 && bps == 8) centre = "128", width = "255";
    else if (spp == 1 && bps == 16) centre = "32768", width = "65535";
    else if (spp == 1 && bps == 32) centre = "0.5", width = "1";
    else throw EIEException("DICOM saving: unsupported SamplesPerPixel and/or BitsPerSample");
    t.SetTagString(0x0028, 0x0004, pi, true);
    t.SetTagNumeric(0x0028, 0x0100, bps, true);
    t.SetTagNumeric(0x0028, 0x0101, bps, true);
    // The high bit counts from zero, so 16-bit samples give 15.
    t.SetTagNumeric(0x0028, 0x0102, bps - 1, true);
    // RLE stores the colours as separate planes (1), the other forms interleave them (0). With one
    // sample per pixel the tag has no meaning and is removed.
    if (spp == 3) t.SetTagNumeric(0x0028, 0x0006, c.TransferSyntax == kRle ? 1 : 0, true);
    else t.DeleteTag(0x0028, 0x0006, true);
    if (centre) {
      t.SetTagString(0x0028, 0x1050, centre, true);
      t.SetTagString(0x0028, 0x1051, width, true);
    } else {
      // One-bit images have no window, so values left over from an earlier image are removed.
      t.DeleteTag(0x0028, 0x1050, true);
      t.DeleteTag(0x0028, 0x1051, true);
    }
    t.SetTagString(0x0028, 0x0008, std::to_string(c.ImagesCount), true);
    t.SetTagNumeric(0x0028, 0x0011, c.Params->Width(), true);
    t.SetTagNumeric(0x0028, 0x0010, c.Params->Height(), true);
    t.SetTagNumeric(0x0028, 0x0103, 0, true);
    if (c.Params->DICOM_Range() == iedrSetBlackWhite)
      throw EIEException("DICOM_Range = iedrSetBlackWhite not supported for saving");
    // Rescale intercept and slope and the palette tables described the pixels as first read. Left
    // in place, they would make a reader transform the new samples once more.
    t.DeleteTag(0x0028, 0x1052, true);
    t.DeleteTag(0x0028, 0x1053, true);
    t.DeleteTag(0x0028, 0x1201, true);
    t.DeleteTag(0x0028, 0x1202, true);
    t.DeleteTag(0x0028, 0x1203, true);
  }
  // Pixel data, items and delimiters are written by addImage and finalize; copies left in the tree
  // would put a second set into the file.
  t.DeleteTag(0x7FE0, 0x0010, true);
  t.DeleteTag(0xFFFE, 0xE000, true);
  t.DeleteTag(0xFFFE, 0xE00D, true);
  t.DeleteTag(0xFFFE, 0xE0DD, true);
  // A file needs a SOP class; Secondary Capture is the default when the caller has set none.
  if (!t.GetTag(0x0008, 0x0016)) t.SetTagString(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7", true);
}

void WriteUncompressedFrame(TIEDicomWriteContext& c, TIEBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  const bool swap = !c.LittleEndian;
  std::vector<uint8_t> row;
  switch (b.PixelFormat()) {
    case ie1g: {
      // One bit stream, first pixel in the low bit.
      std::vector<uint8_t> bits((size_t(w) * h + 7) / 8, 0);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = b.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x)
          if (s[x / 8] & (0x80 >> (x % 8))) {
            // Rows follow each other without padding, so the bit index runs through the whole
            // frame. At width 10, the first pixel of row 1 has k = 10 and lands in byte 1, bit 2.
            const size_t k = size_t(y) * w + size_t(x);
            bits[k / 8] |= uint8_t(1 << (k % 8));
          }
      }
      c.Bytes(bits.data(), bits.size());
      return;
    }
    case ie8g:
      for (int32_t y = 0; y < h; ++y) c.Bytes(b.GetScanLine(y), size_t(w)), c.ReportWriteProgress(y, h, 1, 0);
      return;
    case ie16g:
    case ie32f: {
      const int bytes = b.PixelFormat() == ie16g ? 2 : 4;
      for (int32_t y = 0; y < h; ++y) {
        // Works on a copy of the row, because the samples are reversed in place for big-endian
        // output and the bitmap must keep its own order.
        row.assign(b.GetScanLine(y), b.GetScanLine(y) + size_t(w) * bytes);
        if (swap)
          for (size_t i = 0; i < row.size(); i += size_t(bytes)) std::reverse(&row[i], &row[i] + bytes);
        c.Bytes(row.data(), row.size());
        c.ReportWriteProgress(y, h, 1, 0);
      }
      return;
    }
    case ie24RGB:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = b.GetScanLine(y);
        row.resize(size_t(w) * 3);
        // The bitmap holds blue first, while the tags announce RGB.
        IESwapRedBlue(s, row.data(), size_t(w));
        c.Bytes(row.data(), row.size());
        c.ReportWriteProgress(y, h, 1, 0);
      }
      return;
    default: throw EIEException("Unsupported pixel format");
  }
}

// PackBits: runs of three or more equal bytes as repeats, the rest as
// literals of up to 128 bytes.
void EncodeRleRow(const uint8_t* s, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && s[i + run] == s[i]) ++run;
    if (run >= 3) {
      // A repeat is stored as 1 - run in a signed byte, then the value. The bytes 5 5 5 5 7 8 give
      // FD 05 for the run of four, then 01 07 08 for the two literals.
      out.push_back(uint8_t(1 - int(run)));
      out.push_back(s[i]);
      i += run;
      continue;
    }
    size_t j = i;
    while (j < n && j - i < 128) {
      // Stops a literal where a run of three starts. This cannot happen at j == i, since such a
      // run was taken above, so the literal holds at least one byte and the outer loop moves on.
      if (j + 2 < n && s[j] == s[j + 1] && s[j] == s[j + 2]) break;
      ++j;
    }
    out.push_back(uint8_t(j - i - 1));
    out.insert(out.end(), s + i, s + j);
    i = j;
  }
}

// Builds a frame in memory as a 64-byte header followed by one packed segment per byte plane. The
// header holds the segment count and then the offset of each segment from the frame's start.
void WriteRleFrame(TIEDicomWriteContext& c, TIEBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  int segments;
  switch (b.PixelFormat()) {
    case ie8g: segments = 1; break;
    case ie16g: segments = 2; break;
    case ie24RGB: segments = 3; break;
    default: throw EIEException("Unsupported pixel format");
  }
  std::vector<uint8_t> out(64, 0);
  std::vector<uint8_t> plane(static_cast<size_t>(w));
  for (int seg = 0; seg < segments; ++seg) {
    const uint32_t offset = uint32_t(out.size());
    // Slot 0 is kept for the count, so segment 0 goes to byte 4. Its offset is 64; if it packs
    // into 100 bytes, the next one starts at 164.
    std::memcpy(out.data() + 4 * (seg + 1), &offset, 4);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = b.GetScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        if (segments == 1) plane[size_t(x)] = s[x];
        else if (segments == 2) plane[size_t(x)] = seg == 0 ? s[2 * x + 1] : s[2 * x];
        else plane[size_t(x)] = s[3 * x + (2 - seg)];
      }
      // Rows are packed one at a time, so no run crosses a row boundary.
      EncodeRleRow(plane.data(), plane.size(), out);
      c.ReportWriteProgress(y, h, segments, seg * 100 / segments);
    }
    if (out.size() % 2) out.push_back(0);  // segments start on even offsets
  }
  const uint32_t count = uint32_t(segments);
  std::memcpy(out.data(), &count, 4);
  c.Bytes(out.data(), out.size());
}

void WriteJpegFrame(TIEDicomWriteContext& c, TIEBitmap& b) {
  // A fresh block keeps the caller's own JPEG settings out of the frame; DICOM_JPEGQuality alone
  // is taken over.
  TIOParams p;
  p.SetJPEG_Quality(c.Params->DICOM_JPEGQuality());
  if (b.PixelFormat() == ie8g) {
    p.SetBitsPerSample(8);
    p.SetSamplesPerPixel(1);
    p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
  } else if (b.PixelFormat() != ie24RGB) {
    throw EIEException("Unsupported pixel format");
  }
  TMemoryStream ms;
  WriteJpegStream(ms, b, p, c.Progress);
  c.Bytes(ms.Memory(), ms.Bytes().size());
}

void WriteJpeg2000Frame(TIEDicomWriteContext& c, TIEBitmap& b) {
  TIOParams p;
  // The lossless syntax overrides the caller's rate, so the pixels match what the transfer syntax
  // promises.
  p.SetJ2000_Rate(c.TransferSyntax == kJ2KLossless ? 1.0 : c.Params->DICOM_J2000Rate());
  if (c.TransferSyntax == kJ2KLossless) p.SetJ2000_Quality(100);
  switch (b.PixelFormat()) {
    case ie8g: p.SetBitsPerSample(8), p.SetSamplesPerPixel(1), p.SetJ2000_ColorSpace(ioJ2000_GRAYLEV); break;
    case ie16g: p.SetBitsPerSample(16), p.SetSamplesPerPixel(1), p.SetJ2000_ColorSpace(ioJ2000_GRAYLEV); break;
    case ie24RGB: break;
    default: throw EIEException("Unsupported pixel format");
  }
  TMemoryStream ms;
  // The frame holds a bare code stream without the JP2 file wrapper.
  J2KWriteStream(ms, b, p, c.Progress, ieJ2KOutputCodeStream);
  c.Bytes(ms.Memory(), ms.Bytes().size());
}

// Picks the encoder by transfer syntax; one that is not named here ends in native samples.
void WriteDicomFrame(TIEDicomWriteContext& c, TIEBitmap& b) {
  if (c.TransferSyntax == kJpegBaseline) WriteJpegFrame(c, b);
  else if (c.TransferSyntax == kJ2K || c.TransferSyntax == kJ2KLossless) WriteJpeg2000Frame(c, b);
  else if (c.TransferSyntax == kRle) WriteRleFrame(c, b);
  else WriteUncompressedFrame(c, b);
}

bool IsUncompressed(const std::string& ts) {
  return ts == "1.2.840.10008.1.2" || ts == kExplicitLE || ts == kExplicitBE;
}

}  // namespace

// Starts a file: settles the transfer syntax, then writes the preamble and all tags. The caller
// holds the returned context and must hand it to IEDicomWrite_finalize. With prepare false the
// tags go out as they are, apart from a missing transfer syntax.
TIEDicomWriteContext* IEDicomWrite_init(TStream& output, TIOParams& params, int32_t frameCount,
                                        const TProgressRec& progress, bool prepare) {
  auto c = std::make_unique<TIEDicomWriteContext>();
  c->Progress = progress;
  // Gives the stream an abort flag to watch even when the caller supplied none.
  if (!c->Progress.Aborting) c->Progress.Aborting = &c->LocalAbort;
  c->Stream = std::make_unique<TIEBufferedWriteStream>(output, 8192, c->Progress.Aborting);
  c->Params = &params;
  c->ImagesCount = std::max(frameCount, 0);
  TIEDicomTags& tags = params.DICOM_Tags();
  // A transfer syntax already in the tags wins over DICOM_Compression, which is used as an index
  // into the table below.
  if (!tags.GetTag(0x0002, 0x0010)) {
    static const char* const kUids[] = {"1.2.840.10008.1.2", kExplicitLE, kExplicitBE, kRle, "1.2.840.10008.1.2.4.57",
                                        "1.2.840.10008.1.2.4.70", kJpegBaseline, "1.2.840.10008.1.2.4.51", kJ2K,
                                        kJ2KLossless, "1.2.840.10008.1.2.4.100"};
    const int i = int(params.DICOM_Compression());
    tags.SetTagString(0x0002, 0x0010, i >= 0 && i < 11 ? kUids[i] : kExplicitLE, true);
  }
  // The UIDs are compared as whole strings from here on, so padding must not remain.
  c->TransferSyntax = DicomTrim(tags.GetTagString(0x0002, 0x0010));
  const char zeros[128] = {};
  c->Bytes(zeros, 128);
  c->Bytes("DICM", 4);
  if (prepare) PrepareDicomTags(*c);
  // Derived after PrepareDicomTags, which may have replaced the syntax.
  c->LittleEndian = c->TransferSyntax != kExplicitBE;
  c->IsCompressed = !IsUncompressed(c->TransferSyntax);
  for (int i = 0; i < tags.Count(); ++i) WriteDicomElement(*c, *tags.GetTag(i));
  return c.release();
}

// Appends one frame. The first call also opens the pixel-data element, and calls beyond the
// announced frame count are ignored, as the offset table has no entry for them.
void IEDicomWrite_addImage(TIEDicomWriteContext* c, TIEBitmap& bitmap, TStream* encodedFrame) {
  if (!c || c->AddedImages >= c->ImagesCount) return;
  const bool swap = !c->LittleEndian;
  if (c->AddedImages == 0) {
    // Still pending when the tags held nothing beyond group 0002.
    if (c->GroupLengthPos > 0) {
      c->Patch32(c->GroupLengthPos, uint32_t(c->Pos() - (c->GroupLengthPos + 4)), false);
      c->GroupLengthPos = 0;
    }
    // Float samples go into Float Pixel Data.
    const bool isFloat = !c->IsCompressed && bitmap.PixelFormat() == ie32f;
    c->U16(0x7FE0, swap);
    c->U16(isFloat ? 0x0008 : 0x0010, swap);
    const bool ow = !c->IsCompressed && bitmap.PixelFormat() == ie16g;
    c->Bytes(isFloat ? "OF" : ow ? "OW" : "OB", 2);
    c->U16(0, false);
    // The element length is unknown until the last frame is in; finalize patches it here.
    c->ImageTagLengthPos = c->Pos();
    c->U32(0, swap);
    if (c->IsCompressed) {
      // The first item is the offset table with four bytes per frame, so three frames give a
      // length of 12. Its entries start as zeros.
      c->U16(0xFFFE, false);
      c->U16(0xE000, false);
      c->U32(uint32_t(4 * c->ImagesCount), false);
      c->FrameIndexPos = c->Pos();
      for (int32_t i = 0; i < c->ImagesCount; ++i) c->U32(0, false);
      c->FirstImagePos = c->Pos();
    }
  }
  ++c->AddedImages;
  int64_t itemLengthPos = 0, itemStart = 0;
  if (c->IsCompressed) {
    // Offsets count from the first byte after the table. The first frame has 0; if its item holds
    // 1000 bytes, the second has 1008, since the item header takes eight.
    c->Patch32(c->FrameIndexPos + 4 * (c->AddedImages - 1), uint32_t(c->Pos() - c->FirstImagePos), false);
    c->U16(0xFFFE, false);
    c->U16(0xE000, false);
    itemLengthPos = c->Pos();
    c->U32(0, false);
    itemStart = c->Pos();
  }
  // An already encoded frame is copied from its start without conversion, so it must fit the
  // transfer syntax. The bitmap then matters just for its pixel format in the element header.
  if (encodedFrame) {
    encodedFrame->SetPosition(0);
    const std::vector<uint8_t> bytes = encodedFrame->ReadAll();
    c->Bytes(bytes.data(), bytes.size());
  } else {
    WriteDicomFrame(*c, bitmap);
  }
  if (c->IsCompressed) {
    // Items need an even length; the filler byte is counted in it.
    if ((c->Pos() - itemStart) % 2) c->Bytes("", 1);
    c->Patch32(itemLengthPos, uint32_t(c->Pos() - itemStart), false);
  }
}

// Closes the pixel data, fills in the lengths still open, flushes the stream and deletes the
// context, which must not be used afterwards. A null context is ignored.
void IEDicomWrite_finalize(TIEDicomWriteContext* context) {
  if (!context) return;
  std::unique_ptr<TIEDicomWriteContext> c(context);
  if (c->AddedImages > 0) {
    const bool swap = !c->LittleEndian;
    if (c->IsCompressed) {
      c->U16(0xFFFE, false);
      c->U16(0xE0DD, false);
      c->U32(0, false);
      // Encapsulated data has an undefined length and is ended by the delimiter just written.
      c->Patch32(c->ImageTagLengthPos, 0xFFFFFFFF, swap);
    } else {
      // Native frames form one value without gaps, so padding is added once after the last frame,
      // not after each.
      if ((c->Pos() - (c->ImageTagLengthPos + 4)) % 2) c->Bytes("", 1);
      c->Patch32(c->ImageTagLengthPos, uint32_t(c->Pos() - (c->ImageTagLengthPos + 4)), swap);
    }
  } else if (c->GroupLengthPos > 0) {
    c->Patch32(c->GroupLengthPos, uint32_t(c->Pos() - (c->GroupLengthPos + 4)), false);
  }
  c->Stream->FlushData();
}

namespace {

// Takes the tags that describe the pixels from the file that holds them, replacing the caller's
// versions, because the pixel bytes are copied unchanged and must still be decoded correctly.
void CopyImageTags(const TIEDicomTags& from, TIEDicomTags& to) {
  to.SetTagNumeric(0x0002, 0x0000, 0, true);
  const uint8_t version[2] = {0, 1};
  to.SetTagByteBuffer(0x0002, 0x0001, version, 2, true);
  static const uint16_t kTags[][2] = {
      {0x0002, 0x0010}, {0x0028, 0x2110}, {0x0028, 0x0002}, {0x0028, 0x0004}, {0x0028, 0x0100}, {0x0028, 0x0101},
      {0x0028, 0x0102}, {0x0028, 0x0006}, {0x0028, 0x0008}, {0x0028, 0x0011}, {0x0028, 0x0010}, {0x0028, 0x0103},
      {0x0028, 0x1050}, {0x0028, 0x1051}, {0x0028, 0x1052}, {0x0028, 0x1053}, {0x0028, 0x1101}, {0x0028, 0x1102},
      {0x0028, 0x1103}, {0x0028, 0x1201}, {0x0028, 0x1202}, {0x0028, 0x1203}, {0x0008, 0x0016}, {0xFFFE, 0xE000},
      {0xFFFE, 0xE00D}, {0xFFFE, 0xE0DD}, {0x5200, 0x9229}};
  for (const auto& k : kTags) to.CopyTag(from, k[0], k[1]);
}

}  // namespace

// Writes input again with other tags: reads its tags, keeps everything from the pixel-data tag to
// the end as raw bytes, then writes the new data set and those bytes. Null tags keep the input's
// own. Returns false when aborted.
bool IEDICOMInjectTags(TStream& input, const TIEDicomTags* tags, TStream& output) {
  TIOParams inputParams;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  TMemoryStream pixels;
  int64_t pixelStart = -1;
  std::string syntax;
  bool littleEndian = true;
  {
    TDicomReadContext reader(input, progress);
    reader.ReadHeader();
    reader.ReadTags(inputParams);
    if (aborting) return false;
    if (reader.ImagePos >= 0) {
      pixelStart = reader.LastTagPos;
      reader.Stream->SetPosition(pixelStart);
      pixels.CopyFrom(*reader.Stream, reader.StreamSize - pixelStart);
      if (pixels.Size() == 0) throw EIEException("Image content could not be read");
    }
    syntax = reader.TransferSyntax;
    littleEndian = reader.LittleEndian;
  }
  TIOParams params;
  TIEDicomTags& out = params.DICOM_Tags();
  out.Assign(tags ? *tags : inputParams.DICOM_Tags());
  CopyImageTags(inputParams.DICOM_Tags(), out);
  // The pixel data is copied as it is: the data set is written in the
  // syntax it was read in.
  if (!syntax.empty()) out.SetTagString(0x0002, 0x0010, syntax, true);
  else out.SetTagString(0x0002, 0x0010, littleEndian ? kExplicitLE : kExplicitBE, true);
  // Tags are written with explicit types, so an implicit file has to change its name. Both
  // syntaxes are little-endian, so the copied pixels stay valid.
  if (syntax == "1.2.840.10008.1.2") out.SetTagString(0x0002, 0x0010, kExplicitLE, true);
  out.DeleteTag(0x7FE0, 0x0010, true);
  if (pixelStart < 0 && !out.GetTag(0x0040, 0xA730))
    throw EIEException("Tag-only Dicom files require \"Content Sequence\" attribute");
  // Zero frames and no preparation: the tags keep describing the copied pixels, and finalize adds
  // no delimiter or padding of its own.
  TIEDicomWriteContext* c = IEDicomWrite_init(output, params, 0, progress, false);
  if (pixelStart >= 0) {
    const std::vector<uint8_t>& bytes = pixels.Bytes();
    // A fresh pixel-data header in the order and explicit form written.
    size_t headerSize = 8;
    if (bytes.size() < 8) throw EIEException("Image content could not be read");
    {
      // The type letters after the tag tell the two header forms apart: 12 bytes with type,
      // reserved bytes and length, or 8 with the length directly behind the tag. In both, the
      // length is the last four bytes.
      const bool longForm = bytes.size() >= 12 && ((bytes[4] == 'O' && (bytes[5] == 'B' || bytes[5] == 'W')) ||
                                                   (bytes[4] == 'U' && bytes[5] == 'N'));
      headerSize = longForm ? 12 : 8;
    }
    uint32_t length;
    std::memcpy(&length, bytes.data() + headerSize - 4, 4);
    if (!littleEndian) length = (length >> 24) | ((length >> 8) & 0xFF00) | ((length << 8) & 0xFF0000) | (length << 24);
    const bool swap = !littleEndian;
    c->U16(0x7FE0, swap);
    c->U16(0x0010, swap);
    const int bits = int(inputParams.DICOM_Tags().GetTagNumeric(0x0028, 0x0100, 8));
    // An undefined length means encapsulated frames, which are OB at any depth; native samples
    // above 8 bits are OW.
    c->Bytes(length == 0xFFFFFFFF || bits <= 8 ? "OB" : "OW", 2);
    c->U16(0, false);
    c->U32(length, swap);
    c->Bytes(bytes.data() + headerSize, bytes.size() - headerSize);
  }
  IEDicomWrite_finalize(c);
  return !aborting;
}
