/*
 * Writes a bitmap as a new one-image GIF or splices it as a frame into an existing GIF, and edits
 * existing GIFs by dropping a frame or setting a loop count. PrepareFrame turns the bitmap into
 * palette indexes and has to run before the Put functions, because it also changes the params they
 * read. The editing functions load the GIF into a GifWalk, collect the blocks they keep in a
 * ByteWriter and write the result back once it is complete, so the source is untouched while
 * blocks are still being walked. The stream variants work from the stream's current position to
 * its end.
 */
#include <array>
#include <cstring>
#include <vector>

#include "formats/common/ByteWriter.h"
#include "formats/common/SafeFileStream.h"
#include "formats/image/gif/GIF.h"
#include "formats/image/metadata/TextCodecs.h"
#include "formats/image/quantizer/IEQuantizer.h"

namespace {

// Pixels and palette of one frame, ready for the LZW encoder.
struct PreparedFrame {
  int bits = 8;
  // Colours that opaque pixels may use: 1 << bits, or one less when the bitmap has alpha, because
  // the last palette slot is then reserved for transparency.
  int ncolors = 256;
  std::array<TRGB, 256> palette{};
  // One byte per pixel, rows top to bottom without padding, so pixel (x, y) is at y * width + x.
  std::vector<uint8_t> indexes;
  int transparentIndex = 0;
  int backgroundIndex = 0;
};

// Index of a colour for the header fields: the quantizer's for 24-bit
// sources, else the nearest of the palette entries.
int IndexOf(const TIEBitmap& work, TIEQuantizer* quantizer, const PreparedFrame& f, TRGB colour) {
  int i = work.PixelFormat() == ie24RGB && quantizer ? quantizer->GetRGBIndex(colour)
                                                     : GetSimilColor(f.palette.data(), f.ncolors, colour);
  // Keeps the result inside the usable colours, so it cannot land on the reserved transparent
  // slot. The inner max keeps the upper bound from dropping below 0.
  return std::clamp(i, 0, std::max(0, f.ncolors - 1));
}

// forInsert: a bitmap that will not turn into two colours keeps its colours
// at 8 bits instead of a 1-bit copy.
bool PrepareFrame(TIEBitmap& bitmap, TIOParams& params, bool forInsert, PreparedFrame& f) {
  // Changes the caller's params, not a local copy: a depth above 8 stays lowered to 8 after the
  // call.
  if (params.BitsPerSample() > 8) params.SetBitsPerSample(8);
  int b = std::clamp(params.BitsPerSample(), 1, 8);
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  TIEBitmap converted;
  const TIEBitmap* work = &bitmap;
  // A 1-bit result needs a 1-bit source. ConvertTo1bitEx is tried first; if it refuses, a new file
  // gets a forced ie1g copy, while an inserted frame goes back to 8 bits.
  if (b == 1 && bitmap.PixelFormat() != ie1g) {
    if (bitmap.ConvertTo1bitEx(converted)) {
      work = &converted;
    } else if (!forInsert) {
      converted = bitmap;
      converted.SetPixelFormat(ie1g);
      work = &converted;
    } else {
      b = 8;
    }
  }
  // The index loops below read ie1g, ie8p and ie24RGB rows, so other formats are converted to 24
  // bits first. This includes a 1-bit bitmap that is to be written with more than one bit per
  // pixel. The copy leaves the caller's bitmap unchanged.
  if (work == &bitmap && b > 1 && bitmap.PixelFormat() != ie8p && bitmap.PixelFormat() != ie24RGB) {
    converted = bitmap;
    converted.SetPixelFormat(ie24RGB);
    work = &converted;
  }
  // The loops below use the original width and height to read rows of work, so a conversion that
  // came out with another size must stop here.
  if (work->Width() != width || work->Height() != height) return false;

  const bool hasAlpha = bitmap.HasAlphaChannel();
  TIEBitmap* alpha = hasAlpha ? bitmap.GetAlphaChannel() : nullptr;
  f.bits = b;
  f.ncolors = 1 << b;
  // Reserves the last index for transparent pixels. At 8 bits, ncolors drops from 256 to 255,
  // opaque pixels use 0 to 254 and index 255 is transparent. The flag is set in params because
  // PutGraphicControl reads it from there later.
  if (hasAlpha) {
    f.ncolors -= 1;
    f.transparentIndex = f.ncolors;
    params.SetGIF_FlagTranspColor(true);
  }
  f.indexes.assign(size_t(width) * size_t(height), 0);

  std::unique_ptr<TIEQuantizer> quantizer;
  if (work->PixelFormat() == ie1g) {
    f.palette[0] = CreateRGB(0, 0, 0);
    f.palette[1] = CreateRGB(255, 255, 255);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = work->GetScanLine(y);
      uint8_t* out = f.indexes.data() + size_t(y) * size_t(width);
      // Pixels are packed with the leftmost in the highest bit: x = 10 is in byte 1 (10 >> 3) at
      // bit 5 (7 - 2).
      for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  } else {
    quantizer = std::make_unique<TIEQuantizer>(*work, f.palette.data(), f.ncolors);
    // Highest index an opaque pixel may take. An 8-bit source pixel at or below it keeps its
    // index; a higher one is looked up by its palette colour. With 16 colours, 9 stays 9 and 200
    // is looked up.
    const int top = f.ncolors - 1;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = work->GetScanLine(y);
      const uint8_t* a = alpha ? alpha->GetScanLine(y) : nullptr;
      uint8_t* out = f.indexes.data() + size_t(y) * size_t(width);
      for (int32_t x = 0; x < width; ++x) {
        int i;
        // GIF has no partial transparency, so an alpha of 254 makes a pixel just as transparent as
        // 0. ncolors is the reserved index here, one above top.
        if (a && a[x] < 255) i = f.ncolors;
        else if (work->PixelFormat() == ie8p) i = row[x] <= top ? row[x] : quantizer->GetRGBIndex(work->GetPalette(row[x]));
        else i = quantizer->GetRGBIndex(reinterpret_cast<const TRGB*>(row)[x]);
        out[x] = uint8_t(a && a[x] < 255 ? i : std::clamp(i, 0, top));
      }
    }
  }
  if (hasAlpha) {
    // ncolors was already reduced, so it addresses the reserved slot, for example 255 at 8 bits.
    if (work->PixelFormat() != ie1g) f.palette[size_t(f.ncolors)] = params.GIF_TranspColor();
  } else {
    // Without alpha, the transparent colour is matched to an existing entry. This and the
    // background lookup need the finished palette, so they come after the pixels.
    f.transparentIndex = IndexOf(*work, quantizer.get(), f, params.GIF_TranspColor());
  }
  f.backgroundIndex = IndexOf(*work, quantizer.get(), f, params.GIF_Background());
  return true;
}

// Writes 1 << bits entries rather than ncolors, because the size field in the header or descriptor
// promises that many. At 8 bits this is 768 bytes, reserved transparent slot included.
void PutColorTable(ByteWriter& w, const PreparedFrame& f) {
  for (int i = 0; i < (1 << f.bits); ++i) {
    const TRGB c = f.palette[size_t(i)];
    w.U8(c.r);
    w.U8(c.g);
    w.U8(c.b);
  }
}

// Graphic control extension, which applies to the image that follows it, so it is written directly
// before the descriptor.
void PutGraphicControl(ByteWriter& w, const TIOParams& params, const PreparedFrame& f) {
  w.U8(0x21);
  w.U8(0xF9);
  w.U8(0x04);
  // Bit 0 is the transparency flag and bits 2 to 4 hold the disposal action. An action of value 2
  // with transparency gives 1 | 2 << 2 = 9.
  w.U8(uint8_t((params.GIF_FlagTranspColor() ? 1 : 0) | (uint8_t(params.GIF_Action()) & 7) << 2));
  w.U16LE(uint16_t(params.GIF_DelayTime()));
  w.U8(uint8_t(f.transparentIndex));
  w.U8(0);
}

// The caller passes the local colour table bits in flags: 0 when the image uses the global table,
// 0x80 plus the size field when its own table follows. Only the interlace bit is added here.
void PutDescriptor(ByteWriter& w, const TIOParams& params, const TIEBitmap& bitmap, uint8_t flags) {
  w.U8(0x2C);
  w.U16LE(uint16_t(params.GIF_XPos()));
  w.U16LE(uint16_t(params.GIF_YPos()));
  w.U16LE(uint16_t(bitmap.Width()));
  w.U16LE(uint16_t(bitmap.Height()));
  w.U8(uint8_t(flags | (params.GIF_Interlaced() ? 0x40 : 0)));
}

// Compresses into memory instead of the target stream, because an inserted frame is first
// assembled in a ByteWriter with the blocks around it.
std::vector<uint8_t> EncodeImageData(const TIEBitmap& bitmap, const TIOParams& params, const PreparedFrame& f) {
  TMemoryStream data;
  GIFLZWCompress(data, bitmap.Height(), bitmap.Width(), f.bits, f.indexes.data(), params.GIF_Interlaced());
  return std::move(data.Bytes());
}

// A short write counts as a failure too, not just one that writes nothing.
bool Put(TStream& stream, const ByteWriter& w) {
  return stream.Write(w.Bytes().data(), int64_t(w.Size())) == int64_t(w.Size());
}

// The six signature bytes of the version text, "GIF89a" filling what is missing.
std::string Signature(const std::string& version) {
  // A short text replaces just the leading characters: "GIF87" becomes "GIF87a". Characters after
  // the sixth are ignored.
  std::string sig = "GIF89a";
  for (size_t i = 0; i < 6 && i < version.size(); ++i) sig[i] = version[i];
  return sig;
}

bool FitsGif(const TIEBitmap& bitmap) {
  // Width and height are stored as 16-bit fields, so anything larger would be cut off by the casts
  // when they are written.
  return !bitmap.IsEmpty() && bitmap.Width() <= 65535 && bitmap.Height() <= 65535;
}

// The block walker of the file utilities: a whole GIF in memory.
class GifWalk {
 public:
  explicit GifWalk(std::vector<uint8_t> bytes) : d_(std::move(bytes)) {}
  // Check this before calling HeaderEnd or reading header bytes: it guarantees the 13 bytes of
  // signature and screen descriptor that they access without a check of their own.
  bool IsGif() const { return d_.size() >= 13 && std::memcmp(d_.data(), "GIF", 3) == 0; }
  size_t HeaderEnd() const {
    size_t end = 13;
    // Bit 7 announces a global colour table and the low three bits give its size. Flags 0xF7 mean
    // 3 << 8 = 768 bytes, so the first block starts at 781. The result is cut to the data size
    // when the table is truncated.
    if (d_[10] & 0x80) end += size_t(3) << ((d_[10] & 7) + 1);
    return std::min(end, d_.size());
  }
  // Read position, set by the callers to HeaderEnd() before walking. They also note it before each
  // block, so the block's bytes run from that mark to pos after the move.
  size_t pos = 0;
  bool AtEnd() const { return pos >= d_.size(); }
  // Answers -1 at the end without moving, so a missing byte differs from a zero byte.
  int Byte() { return pos < d_.size() ? d_[pos++] : -1; }
  // Moves over sub-blocks; false when one runs past the end (pos at the end).
  bool SubBlocks() {
    while (pos < d_.size()) {
      // Each sub-block is a length byte followed by that many bytes; a length of 0 ends the chain.
      const size_t len = d_[pos++];
      if (len == 0) return true;
      if (pos + len > d_.size()) {
        pos = d_.size();
        return false;
      }
      pos += len;
    }
    return false;
  }
  // Moves over a descriptor, its local table, code size and data.
  bool Image() {
    // Expects pos just behind the 0x2C introducer. The descriptor takes 9 bytes, the last of which
    // holds the flags.
    if (pos + 9 > d_.size()) {
      pos = d_.size();
      return false;
    }
    const uint8_t flags = d_[pos + 8];
    pos += 9;
    // A local table is sized like the global one: flags 0x81 skip 3 << 2 = 12 bytes. The single
    // byte skipped next is the LZW code size.
    if (flags & 0x80) pos += size_t(3) << ((flags & 7) + 1);
    pos += 1;
    if (pos > d_.size()) {
      pos = d_.size();
      return false;
    }
    return SubBlocks();
  }
  // No range check: callers compare p with Size() or use positions the walk has reached. The
  // pointer is valid as long as this object lives.
  const uint8_t* At(size_t p) const { return d_.data() + p; }
  size_t Size() const { return d_.size(); }

 private:
  std::vector<uint8_t> d_;
};

// Copies the signature, screen descriptor and global table, then marks the version as 89a, because
// graphic control and application extensions belong to that version.
void CopyHeader(const GifWalk& in, ByteWriter& out) {
  out.Append(in.At(0), in.HeaderEnd());
  out.PatchBytes(3, "89a", 3);
}

// ok turns true once the file is open, which tells a file that cannot be opened from an empty one;
// both give an empty vector.
std::vector<uint8_t> ReadFile(const std::string& fileName, bool& ok) {
  ok = false;
  try {
    TFileStream file(fileName, TFileStream::Mode::Read);
    ok = true;
    return file.ReadAll();
  } catch (const EFormatError&) {
    return {};
  }
}

bool ReplaceFile(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  return ReplaceFileSafely(fileName, bytes.data(), bytes.size());
}

}  // namespace

void WriteGIFStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  int32_t last = -1;
  if (!DoProgress(progress, 0, last)) return;
  if (progress.Aborting) progress.Aborting->store(false);
  if (!FitsGif(bitmap)) {
    progress.Abort();
    return;
  }
  PreparedFrame f;
  if (!PrepareFrame(bitmap, params, false, f)) {
    progress.Abort();
    return;
  }
  if (!DoProgress(progress, 30, last)) return;

  ByteWriter w;
  w.Append(Signature(params.GIF_Version()));
  w.U16LE(uint16_t(bitmap.Width()));
  w.U16LE(uint16_t(bitmap.Height()));
  // Global table flag, colour resolution in bits 4 to 6 and table size in bits 0 to 2, both stored
  // as bits - 1. Eight bits give 0xF7, one bit gives 0x80.
  w.U8(uint8_t(0x80 | (f.bits - 1) << 4 | (f.bits - 1)));
  w.U8(uint8_t(f.backgroundIndex));
  w.U8(0);
  PutColorTable(w, f);
  PutGraphicControl(w, params, f);
  PutDescriptor(w, params, bitmap, 0);
  if (!Put(stream, w)) progress.Abort();
  if (!DoProgress(progress, 70, last)) return;

  if (!GIFLZWCompress(stream, bitmap.Height(), bitmap.Width(), f.bits, f.indexes.data(), params.GIF_Interlaced()))
    progress.Abort();

  ByteWriter tail;
  tail.U8(0x21);
  tail.U8(0xFE);
  for (const std::string& line : params.GIF_Comments()) {
    std::string bytes = Utf8ToWindows1252(line);
    // An empty line must be skipped: its length byte of 0 would end the comment extension early.
    // Longer lines are cut to 255 bytes, the most a length byte can express.
    if (bytes.empty()) continue;
    if (bytes.size() > 255) bytes.resize(255);
    tail.U8(uint8_t(bytes.size()));
    tail.Append(bytes);
  }
  tail.U8(0);
  tail.U8(0x3B);
  if (!Put(stream, tail)) progress.Abort();
  if (progress.OnProgress && !progress.IsAborting()) DoProgress(progress, 100, last);
}

int32_t InsertGIFImStream(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  int32_t last = -1;
  if (!DoProgress(progress, 0, last)) return 0;
  if (progress.Aborting) progress.Aborting->store(false);
  const int64_t start = stream.Position();
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(0, stream.Size() - start)));
  // Shrinks the buffer to what was really read, so the walker sees no filler bytes after a short
  // read.
  bytes.resize(size_t(stream.Read(bytes.data(), int64_t(bytes.size()))));
  GifWalk in(std::move(bytes));
  if (!in.IsGif() || !FitsGif(bitmap)) {
    progress.Abort();
    return 0;
  }
  // Zero-based position of the new frame. For a file of 3 frames, 0 puts it first and 3 appends
  // it; an index that is never reached inserts nothing.
  const int32_t index = params.GIF_ImageIndex();
  PreparedFrame f;
  if (!PrepareFrame(bitmap, params, true, f)) {
    progress.Abort();
    return 0;
  }
  if (!DoProgress(progress, 30, last)) return 0;

  ByteWriter out;
  CopyHeader(in, out);
  // The new frame carries its own local colour table, so the file's global table and the frames
  // that use it stay as they are.
  auto putFrame = [&] {
    PutGraphicControl(out, params, f);
    PutDescriptor(out, params, bitmap, uint8_t(0x80 | (f.bits - 1)));
    PutColorTable(out, f);
    out.Append(EncodeImageData(bitmap, params, f));
  };
  // Number of frames written to out so far, the new one included; it is also the answer.
  int32_t i = 0;
  bool inserted = false;
  in.pos = in.HeaderEnd();
  while (!progress.IsAborting()) {
    const size_t blockStart = in.pos;
    int introducer = in.Byte();
    // A file that ends without a trailer is treated as if the trailer were there, so the output
    // gets one.
    if (introducer < 0) introducer = 0x3B;
    if (introducer == 0x21) {
      const int label = in.Byte();
      // Inserts before the existing graphic control, not between it and its image, which would
      // attach that control to the new frame.
      if (label == 0xF9 && !inserted && index == i) {
        putFrame();
        inserted = true;
        ++i;
      }
      in.SubBlocks();
      out.Append(in.At(blockStart), in.pos - blockStart);
    } else if (introducer == 0x2C) {
      // A first frame without a graphic control extension: insert before it.
      if (!inserted && index == i) {
        putFrame();
        inserted = true;
        ++i;
      }
      if (!in.Image()) {
        progress.Abort();
        break;
      }
      out.Append(in.At(blockStart), in.pos - blockStart);
      ++i;
      // Places the frame right behind the image before it, ahead of extensions that belong to the
      // next one. With index 1, i becomes 1 after the first image and the frame goes in here.
      if (!inserted && index == i) {
        if (!DoProgress(progress, 70, last)) return i;
        putFrame();
        inserted = true;
        ++i;
      }
    } else if (introducer == 0x3B) {
      // Reached with index 0 when the file holds no image at all.
      if (!inserted && index == i) {
        putFrame();
        inserted = true;
        ++i;
      }
      out.U8(0x3B);
      break;
    }
  }
  // A damaged input is left as it was.
  if (progress.IsAborting()) return i;
  stream.SetPosition(start);
  if (stream.Write(out.Bytes().data(), int64_t(out.Size())) != int64_t(out.Size())) progress.Abort();
  // Cuts off what remains of the old data when the new GIF is shorter, for example because bytes
  // behind the trailer were not copied.
  stream.SetSize(start + int64_t(out.Size()));
  if (progress.OnProgress && !progress.IsAborting()) DoProgress(progress, 100, last);
  return i;
}

int32_t InsertGIFIm(const std::string& fileName, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  bool ok;
  TMemoryStream memory(ReadFile(fileName, ok));
  if (!ok) {
    progress.Abort();
    return 0;
  }
  const int32_t count = InsertGIFImStream(memory, bitmap, params, progress);
  // The insertion ran on a copy in memory, so the file on disk is replaced only when nothing was
  // aborted.
  if (!progress.IsAborting() && !ReplaceFile(fileName, memory.Bytes())) progress.Abort();
  return count;
}

namespace {

// The file without frame index; complete is false when a frame runs past
// the end of the data.
std::vector<uint8_t> WithoutFrame(GifWalk& in, int32_t index, int32_t& kept, bool& complete) {
  ByteWriter out;
  CopyHeader(in, out);
  int32_t i = 0;
  kept = 0;
  complete = true;
  in.pos = in.HeaderEnd();
  while (!in.AtEnd()) {
    const size_t blockStart = in.pos;
    const int introducer = in.Byte();
    if (introducer == 0x3B) break;
    if (introducer == 0x21) {
      const int label = in.Byte();
      in.SubBlocks();
      // i still has the number of the coming image here, so a graphic control read at i == index
      // belongs to the dropped frame and goes with it. Other extensions are kept.
      if (!(label == 0xF9 && i == index)) out.Append(in.At(blockStart), in.pos - blockStart);
    } else if (introducer == 0x2C) {
      if (!in.Image()) {
        complete = false;
        break;
      }
      if (i != index) {
        out.Append(in.At(blockStart), in.pos - blockStart);
        ++kept;
      }
      // Counts dropped frames too, so index keeps referring to the numbering of the input.
      ++i;
    }
  }
  out.U8(0x3B);
  return out.Take();
}

std::vector<uint8_t> Animated(const GifWalk& in, uint16_t loopCount, int32_t width, int32_t height) {
  ByteWriter out;
  CopyHeader(in, out);
  const uint8_t* head = in.At(0);
  // The logical screen can grow but not shrink: a stored width of 320 stays 320 when 200 is
  // passed. Passing 0 or a negative value keeps the stored size.
  const uint16_t w = std::max<uint16_t>(uint16_t(head[6] | head[7] << 8), uint16_t(std::clamp(width, 0, 65535)));
  const uint16_t h = std::max<uint16_t>(uint16_t(head[8] | head[9] << 8), uint16_t(std::clamp(height, 0, 65535)));
  out.PatchU16LE(6, w);
  out.PatchU16LE(8, h);
  size_t pos = in.HeaderEnd();
  // Skips a loop block directly behind the header so that the new one replaces it. Its 19 bytes
  // are 3 of introducer, label and length, 11 of name and 5 for the sub-block with the count and
  // its terminator.
  if (pos + 19 <= in.Size() && in.At(pos)[0] == 0x21 && in.At(pos)[1] == 0xFF && in.At(pos)[2] == 0x0B &&
      std::memcmp(in.At(pos + 3), "NETSCAPE2.0", 11) == 0)
    pos += 19;
  out.U8(0x21);
  out.U8(0xFF);
  out.U8(0x0B);
  out.Append(std::string_view("NETSCAPE2.0"));
  out.U8(0x03);
  out.U8(0x01);
  out.U16LE(loopCount);
  out.U8(0x00);
  out.Append(in.At(pos), in.Size() - pos);
  return out.Take();
}

std::vector<uint8_t> RestOf(TStream& stream) {
  // Reading moves the stream to its end, so callers note the start position before calling this.
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(0, stream.Size() - stream.Position())));
  bytes.resize(size_t(stream.Read(bytes.data(), int64_t(bytes.size()))));
  return bytes;
}

void ReplaceRest(TStream& stream, int64_t start, const std::vector<uint8_t>& bytes) {
  stream.SetPosition(start);
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetSize(start + int64_t(bytes.size()));
}

}  // namespace

int32_t DeleteGIFIm(const std::string& fileName, int32_t index, bool write) {
  bool ok;
  GifWalk in(ReadFile(fileName, ok));
  if (!ok || !in.IsGif()) return 0;
  int32_t kept;
  bool complete;
  std::vector<uint8_t> out = WithoutFrame(in, index, kept, complete);
  // A damaged file is counted but not rewritten.
  if (write && complete) ReplaceFile(fileName, out);
  // Frames left after the deletion. With write false nothing is changed, so the call just counts;
  // an index that matches no frame counts them all.
  return kept;
}

int32_t DeleteGIFImStream(TStream& stream, int32_t index, bool write) {
  const int64_t start = stream.Position();
  GifWalk in(RestOf(stream));
  if (!in.IsGif()) return 0;
  int32_t kept;
  bool complete;
  std::vector<uint8_t> out = WithoutFrame(in, index, kept, complete);
  if (write && complete) ReplaceRest(stream, start, out);
  return kept;
}

void GIFMakeAnimate(const std::string& fileName, uint16_t loopCount, int32_t width, int32_t height) {
  bool ok;
  GifWalk in(ReadFile(fileName, ok));
  if (!ok || !in.IsGif()) return;
  ReplaceFile(fileName, Animated(in, loopCount, width, height));
}

void GIFMakeAnimateStream(TStream& stream, uint16_t loopCount, int32_t width, int32_t height) {
  const int64_t start = stream.Position();
  GifWalk in(RestOf(stream));
  if (!in.IsGif()) return;
  ReplaceRest(stream, start, Animated(in, loopCount, width, height));
}

bool CheckGIFAnimate(const std::string& fileName) {
  bool ok;
  GifWalk in(ReadFile(fileName, ok));
  if (!ok || !in.IsGif()) return false;
  const size_t pos = in.HeaderEnd();
  // Looks for the loop block only directly behind the header, the place where Animated writes it.
  // The 14 bytes are the block's start and name; the loop count is not read.
  return pos + 14 <= in.Size() && in.At(pos)[0] == 0x21 && in.At(pos)[1] == 0xFF && in.At(pos)[2] == 0x0B &&
         std::memcmp(in.At(pos + 3), "NETSCAPE2.0", 11) == 0;
}
