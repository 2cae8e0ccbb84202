/*
 * Edits and inspects JPEG data at the level of markers and DCT coefficients. One copy loop serves
 * both metadata injections: it passes segments through, drops the old block and puts the new one
 * at a place that depends on the kind of metadata. The lossless transform drives the engine
 * through a fixed call sequence; when the EXIF is to be updated it writes to memory first, so that
 * the result can be decoded for a thumbnail and then sent through the EXIF injection. The quality
 * estimate compares quantisation tables with reference tables.
 */
#include "formats/image/jpeg/JpegStreamOps.h"

#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/JpegMarkers.h"
#include "formats/image/streams/BufferedStream.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kCopyBufferSize = 65536;

// Annex K tables in natural order, and the zigzag order of the DQT segment.
constexpr uint8_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87,  103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr uint8_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k is the natural-order index of the k-th value in a DQT table: k = 2 belongs to index 8,
// whose luminance reference is 12.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool CannotStartSegment(int code) { return (code >= 0x02 && code <= 0xBF) || code == 0xFF; }
// Codes with no length field after them: 00 marks a stuffed FF data byte, 01 is TEM, D0 to D7 are
// the restart markers and D8 is SOI. Reading a length after one of them would swallow unrelated
// bytes.
bool Standalone(int code) { return code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8); }

void Put(TStream& out, const void* data, int64_t n) { out.Write(data, n); }
void PutMarker(TStream& out, int code) {
  uint8_t b[2] = {0xFF, uint8_t(code)};
  Put(out, b, 2);
}

// Copies the segment whose code was read: length and data.
void CopySegment(TIEBufferedReadStream& in, TStream& out, int code) {
  PutMarker(out, code);
  uint8_t len[2];
  int64_t got = in.Read(len, 2);
  Put(out, len, got);
  if (got < 2) return;
  // The stored length counts its own two bytes, so 00 10 leaves 14 data bytes; a stored 0 or 1
  // gives a negative count and nothing more is copied.
  int64_t remaining = ((len[0] << 8) | len[1]) - 2;
  uint8_t buffer[4096];
  while (remaining > 0) {
    int64_t n = in.Read(buffer, std::min<int64_t>(remaining, sizeof buffer));
    if (n <= 0) break;
    Put(out, buffer, n);
    remaining -= n;
  }
}

// Reads a segment's data (after its code) without writing it.
std::string ReadSegment(TIEBufferedReadStream& in) {
  uint8_t len[2];
  if (in.Read(len, 2) < 2) return {};
  int length = (len[0] << 8) | len[1];
  // A stored length below 2 gives an empty string, and the resize after the read cuts the string
  // to what the stream really held.
  std::string data(size_t(std::max(0, length - 2)), '\0');
  data.resize(size_t(std::max<int64_t>(0, in.Read(data.data(), int64_t(data.size())))));
  return data;
}

void CopyRest(TIEBufferedReadStream& in, TStream& out) {
  uint8_t buffer[8192];
  for (;;) {
    int64_t n = in.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    Put(out, buffer, n);
  }
}

// Writes one marker with its big-endian length, which includes the two length bytes: 300 data
// bytes store 302, or 01 2E. Empty data is a success that writes nothing, which is how an
// injection removes a block without replacing it.
bool WriteBlock(TStream& out, int code, const std::string& data) {
  if (data.empty()) return true;
  if (data.size() > kMaxJpegMarkerData) return false;
  PutMarker(out, code);
  const size_t length = data.size() + 2;
  uint8_t len[2] = {uint8_t(length >> 8), uint8_t(length)};
  Put(out, len, 2);
  Put(out, data.data(), int64_t(data.size()));
  return true;
}

double PercentPerByte(TStream& in) {
  const int64_t remaining = in.Size() - in.Position();
  return remaining > 0 ? 100.0 / double(remaining) : 100.0;
}

// The stream copy of both injections. placeBlock writes the block at the
// place the rule gives; answers whether the copy went through.
enum class Inject { IPTC, EXIF };

bool InjectCopy(TStream& input, TStream& output, TProgressRec& progress, Inject kind, const std::string& block,
                bool& placed) {
  placed = false;
  bool fits = true;
  // Takes effect only once, so a stream with several matching segments gets a single block. An
  // oversized block still counts as placed; only fits reports that failure.
  auto place = [&](TStream& out) {
    if (placed) return;
    placed = true;
    if (!WriteBlock(out, kind == Inject::IPTC ? kJpegAPP13 : kJpegAPP1, block)) fits = false;
  };
  progress.per1 = PercentPerByte(input);
  const int64_t base = input.Position();
  int32_t lastPercent = -1;
  TIEBufferedReadStream in(input, kCopyBufferSize, false);
  TIEBufferedWriteStream out(output, kCopyBufferSize, progress.Aborting);
  for (;;) {
    int b = in.ReadByte();
    if (b < 0) break;
    if (b != 0xFF) {
      uint8_t byte = uint8_t(b);
      Put(out, &byte, 1);
      continue;
    }
    int code = in.ReadByte();
    if (code < 0) {
      // The FF was already taken from the input and has to be written before the copy ends.
      uint8_t ff = 0xFF;
      Put(out, &ff, 1);
      break;
    }
    if (Standalone(code)) {
      PutMarker(out, code);
    } else if (CannotStartSegment(code)) {
      return false;
    } else if (code == 0xD9) {
      PutMarker(out, code);
      CopyRest(in, out);
      break;
    } else if (code == 0xDA) {
      // From the first scan on metadata markers have no place: the rest is
      // copied as it stands.
      CopySegment(in, out, code);
      CopyRest(in, out);
      break;
    } else if (kind == Inject::IPTC) {
      if (code >= 0xE0 && code <= 0xEC) {
        CopySegment(in, out, code);
        // Looks at the next marker, then steps back by as many bytes as were read. While another
        // segment from APP0 to APP13 follows, the block waits: with APP0, APP1, DQT it lands after
        // APP1, and an existing APP13 is replaced where it stands.
        int n1 = in.ReadByte(), n2 = in.ReadByte();
        if (n1 >= 0) in.Seek(n2 >= 0 ? -2 : -1, TSeekOrigin::soCurrent);
        if (!(n1 == 0xFF && n2 >= 0xE0 && n2 <= 0xED)) place(out);
      } else if (code == 0xED) {
        ReadSegment(in);
        place(out);
      } else if (code == 0xDB) {
        // If nothing placed the block earlier, it goes in front of the first quantisation table.
        place(out);
        CopySegment(in, out, code);
      } else {
        CopySegment(in, out, code);
      }
    } else {
      if (code == 0xE0) {
        CopySegment(in, out, code);
        place(out);
      } else if (code == 0xE1) {
        const int64_t at = in.Position();
        std::string data = ReadSegment(in);
        // APP1 can also carry other data such as XMP, so a segment that is not EXIF is rewound to
        // its length bytes and copied whole.
        if (!CheckEXIFFromStandardBuffer(data.data(), data.size())) {
          in.Seek(at, TSeekOrigin::soBeginning);
          CopySegment(in, out, code);
        }
        place(out);
      } else {
        CopySegment(in, out, code);
      }
    }
    DoProgress(progress, int32_t((in.Position() - base) * progress.per1), lastPercent);
  }
  return placed && fits;
}

}  // namespace

bool IEJpegInjectIPTC(TStream& in, TStream& out, const TIEIPTCInfoList& iptc, TProgressRec& progress) {
  bool placed = false;
  return InjectCopy(in, out, progress, Inject::IPTC, iptc.SaveToStandardBuffer(true), placed);
}

bool IEJpegInjectEXIF(TStream& in, TStream& out, TIOParams& params, TProgressRec& progress) {
  std::string block;
  // A block that cannot be built would drop the file's EXIF: copy nothing.
  if (params.EXIF_HasEXIFData() && !SaveEXIFToStandardBuffer(params, block, true)) return false;
  bool placed = false;
  return InjectCopy(in, out, progress, Inject::EXIF, block, placed);
}

void IEJpegLosslessTransform(TStream& in, TStream& out, TProgressRec& progress, TIEJpegTransform transform,
                             bool forceGray, TIEJpegCopyMarkers copyMarkers, const TIERect& cutRect, bool updateEXIF) {
  std::atomic<bool> ownFlag{false};
  std::atomic<bool>* aborting = progress.Aborting ? progress.Aborting : &ownFlag;
  const int64_t start = JpegTryStream(in, true);
  if (start < 0) {
    aborting->store(true);
    return;
  }
  in.SetPosition(start);

  TMemoryStream memory;
  TStream& target = updateEXIF ? static_cast<TStream&>(memory) : out;
  {
    std::unique_ptr<TIEGenericJPEG> engine = IENewJpegEngine();
    TIEGenericJPEG& e = *engine;
    e.NewDecompressor();
    e.NewCompressor();
    e.NewErrorHandler(aborting);
    e.AttachErrorHandlerD();
    e.AttachErrorHandlerC();
    e.InitDecompressor();
    e.AttachSource(in, aborting);
    e.InitCompressor();
    // The rectangle is inclusive, hence the + 1: Left 10 and Right 19 make a width of 10. The
    // default rectangle gives 0 by 0, which the transform core reads as everything from the offset
    // to the far edges.
    e.NewTransform(transform, true, cutRect.Bottom - cutRect.Top + 1, cutRect.Right - cutRect.Left + 1, cutRect.Top,
                   cutRect.Left, forceGray);
    e.AttachDestination(target, aborting);
    if (!aborting->load()) {
      // libjpeg keeps only the markers requested before the header is read, so this has to precede
      // ParseHeader.
      e.BeginMarkerCopy(copyMarkers);
      e.ParseHeader(true);
      e.RequestTransformWorkspace();
      TIEJpegCoefArrays source = e.ReadCoefficientArrays();
      e.CopyFrameParameters();
      TIEJpegCoefArrays dest = e.FitTransformTarget(source);
      e.WriteCoefficientArrays(dest);
      e.RunMarkerCopy(copyMarkers);
      // libjpeg takes the coefficients from the arrays only when compression finishes, so they can
      // be filled after WriteCoefficientArrays but not after EndCompress. Decompression ends last
      // because the arrays live in the decompressor's image pool.
      e.RunTransform(source);
      e.EndCompress();
      e.ReleaseCompressor();
      e.EndDecompress();
      e.ReleaseDecompressor();
    }
    // The engine's destructor releases whatever an exception left behind.
  }
  if (!updateEXIF || aborting->load()) return;

  memory.SetPosition(0);
  TIOParams params;
  params.OptimizeLoadingParams(160, 160, false);
  TIEBitmap image;
  TProgressRec loadProgress;
  std::atomic<bool> loadAbort{false};
  NullProgressRec(loadAbort, true, loadProgress);
  ReadJpegStream(memory, image, params, loadProgress);
  // A cut does not turn the picture, so its orientation tag stays valid.
  if (transform != jtCut) params.SetEXIF_Orientation(1);
  if (!image.IsEmpty()) {
    TIEBitmap& thumb = params.EnsureEXIF_Bitmap();
    int32_t w = 0, h = 0;
    IEGetFitResampleSize(image.Width(), image.Height(), 160, 160, w, h);
    image.ResampleTo(thumb, w, h);
  }
  memory.SetPosition(0);
  IEJpegInjectEXIF(memory, out, params, progress);
}

int IEGetJpegQuality(TStream& stream, std::vector<int32_t>& items) {
  items.assign(15, 0);
  int count = 0;
  TIEBufferedReadStream in(stream, kCopyBufferSize, false);
  while (count < 15) {
    int b = in.ReadByte();
    if (b < 0) break;
    if (b != 0xFF) continue;
    int code = in.ReadByte();
    if (code < 0 || code == 0xD9) break;
    if (code == 0xDB) {
      std::string seg = ReadSegment(in);
      size_t at = 0;
      while (at < seg.size() && count < 15) {
        // One DQT segment can hold several tables. The high four bits of the leading byte give the
        // precision (0 for 64 one-byte values, otherwise 64 two-byte values), the low four the
        // table number.
        const int pq = uint8_t(seg[at]) >> 4, tq = uint8_t(seg[at]) & 15;
        ++at;
        const size_t need = pq ? 128 : 64;
        if (seg.size() - at < need) break;
        const uint8_t* ref = tq == 0 ? kLuminance : tq == 1 ? kChrominance : nullptr;
        double sum = 0;
        bool allOnes = true;
        for (int k = 0; k < 64; ++k) {
          int v = pq ? (uint8_t(seg[at + 2 * k]) << 8) | uint8_t(seg[at + 2 * k + 1]) : uint8_t(seg[at + k]);
          if (v != 1) allOnes = false;
          if (ref) sum += v * 100.0 / ref[kZigzag[k]];
        }
        at += need;
        // A table without a reference is stepped over and takes no place in items.
        if (!ref) continue;
        const double m = sum / 64;
        // Inverts libjpeg's quality scaling, with m as the mean percentage of the reference: m =
        // 50 gives 75, m = 200 gives 25, and both branches meet at 50 for m = 100. A table of ones
        // is taken as 100 because libjpeg raises zero entries to 1, which keeps m above 0.
        double q = allOnes ? 100 : m <= 100 ? (200 - m) / 2 : 5000 / m;
        items[size_t(count++)] = int32_t(std::nearbyint(q));
      }
    } else if ((code >= 0xC0 && code <= 0xCF) || code == 0xDA || (code >= 0xDC && code <= 0xFE)) {
      // Skipping whole segments keeps their data from being mistaken for markers. After a scan
      // header the entropy-coded bytes are walked one by one, where a stuffed FF 00 matches no
      // case.
      ReadSegment(in);
    } else if (code == 0xFF) {
      // The second FF may itself introduce the marker, so it is read again.
      in.Seek(-1, TSeekOrigin::soCurrent);
    }
  }
  return count;
}

int32_t IECalcJpegStreamQuality(TStream& stream) {
  std::vector<int32_t> items;
  const int n = IEGetJpegQuality(stream, items);
  if (n == 0) return 0;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += items[size_t(i)];
  // Integer division drops the fraction: estimates of 75 and 80 give 77.
  return int32_t(sum / n);
}

void IEGetJPEGSize(const std::string& fileName, int32_t& width, int32_t& height) {
  // Set first, so that a missing JPEG start or an exception leaves -1 in both.
  width = height = -1;
  TFileStream file(fileName, TFileStream::Mode::Read);
  const int64_t start = JpegTryStream(file, true);
  if (start < 0) return;
  file.SetPosition(start);
  std::atomic<bool> abort{false};
  std::unique_ptr<TIEGenericJPEG> engine = IENewJpegEngine();
  TIEGenericJPEG& e = *engine;
  e.NewErrorHandler(&abort);
  e.NewDecompressor();
  e.AttachErrorHandlerD();
  e.InitDecompressor();
  e.AttachSource(file, &abort);
  e.ParseHeader(false);
  width = e.FileWidth();
  height = e.FileHeight();
}
