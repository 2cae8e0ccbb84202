// One frame of a DICOM data set into a bitmap: frame location in native and
// encapsulated pixel data, the decoders by transfer syntax, and the mapping
// of samples to display values (rescale, window, range mode).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "components/imaging/IEBitmap.h"
#include "components/imaging/IEException.h"
#include "formats/common/ByteReader.h"
#include "formats/image/dicom/Dicom.h"
#include "formats/image/dicom/DicomInternal.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/jpeg2000/J2K.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/streams/BufferedStream.h"

namespace {

const char kImplicitLE[] = "1.2.840.10008.1.2";
const char kExplicitLE[] = "1.2.840.10008.1.2.1";
const char kExplicitBE[] = "1.2.840.10008.1.2.2";

// In these three syntaxes the pixel bytes are uncompressed, so every frame has a computable size
// and GetImage can reach a frame by multiplication.
bool IsNative(const std::string& ts) { return ts == kImplicitLE || ts == kExplicitLE || ts == kExplicitBE; }

uint8_t Clamp255(double v) { return uint8_t(std::clamp(int(v), 0, 255)); }  // truncated toward zero

// JFIF full-range YCbCr to RGB.
void YbrToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t& r, uint8_t& g, uint8_t& b) {
  // The inputs are copies, so a caller may pass the same variables as input and output. For y 100,
  // cb 128, cr 228 the result is r 240, g 28, b 100.
  r = Clamp255(y + 1.402 * (cr - 128));
  g = Clamp255(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128));
  b = Clamp255(y + 1.772 * (cb - 128));
}

}  // namespace

// The decoding of one frame; lives inside GetImage.
struct TDicomFrameDecoder {
  // Held by reference and written to: the window estimate, SetStep and some decoders change
  // WindowCenter, WindowWidth and BitsStored in the context itself.
  TDicomReadContext& c;
  TIEBitmap& bmp;
  TIOParams& params;
  // Native frame bytes already decoded (from RLE); the stream is not read.
  const std::vector<uint8_t>* decoded = nullptr;

  bool Signed() const { return c.PixelRepresentation == 1; }

  int32_t GetValueW(uint16_t x) const {
    // Sign extension from the stored width. With 12 bits stored, 0x0F00 has bit 11 set, so the
    // bits above are filled and the result is -256; 0x0700 stays 1792. Unsigned data is returned
    // unchanged, whatever its high bits hold.
    if (Signed() && c.BitsStored >= 1 && c.BitsStored <= 16 && (x >> (c.BitsStored - 1) & 1))
      return int32_t(uint32_t(x) | ~((1u << c.BitsStored) - 1));
    return x;
  }
  int32_t GetValueB(uint8_t x) const {
    if (Signed() && c.BitsStored >= 1 && c.BitsStored <= 8 && (x >> (c.BitsStored - 1) & 1))
      return int32_t(uint32_t(x) | ~((1u << c.BitsStored) - 1));
    return x;
  }

  void ReportRowProgress(int32_t row, int32_t total) {
    // Without a callback nothing is reported, and a total of zero is kept from the division. The
    // product is formed in 64 bits so that a large row number cannot overflow.
    if (!c.Progress.OnProgress || total <= 0) return;
    c.Progress.OnProgress(c.Progress.Sender, int32_t(int64_t(row) * 100 / total));
  }

  // --- window estimate and range ---

  bool IsN(double v) const { return v == kDicomNoWindow; }

  // Settles WindowCenter and WindowWidth before any mapping. A usable window from the data set is
  // kept; otherwise the strategy picks the provided pixel range or the stored bits, and if neither
  // yields a window, sampleRange is called to scan the samples.
  template <typename Get>
  void EstimateWindow(bool eightBit, Get sampleRange) {
    const TIEDICOMWindowingStrategy strategy = IEDicomSettings().WindowingStrategy;
    // A width of 0 cannot map anything, so both values are marked as missing and the steps below
    // may fill them. Eight-bit frames also drop a given window when the strategy asks for the
    // actual pixels.
    if (c.WindowWidth == 0 || (eightBit && strategy == iewsCalculateFromActualPixels))
      c.WindowCenter = c.WindowWidth = kDicomNoWindow;
    // The value 2147483647 in either limit turns this path off. Limits of 0 and 4095 give centre
    // 2048 and width 4096.
    if ((IsN(c.WindowCenter) || IsN(c.WindowWidth)) && strategy == iewsUseProvidedPixelRanges &&
        c.SmallestImagePixelValue != 2147483647 && c.LargestImagePixelValue != 2147483647) {
      const double s = c.SmallestImagePixelValue, l = c.LargestImagePixelValue;
      c.WindowCenter = (s + l + 1) / 2;
      c.WindowWidth = l - s + 1;
    }
    if ((IsN(c.WindowCenter) || IsN(c.WindowWidth)) && strategy == iewsCalculateFromBitsStored) {
      // 12 stored bits give centre 2048 and width 4096. BitsStored must already describe the
      // samples in the bitmap, which is why Native updates it after shifting.
      c.WindowCenter = std::ldexp(1.0, c.BitsStored - 1);
      c.WindowWidth = std::ldexp(1.0, c.BitsStored);
    }
    // A centre and width that are both 0 count as missing too, so the scan below still runs for
    // them.
    if (!IsN(c.WindowCenter) && !IsN(c.WindowWidth) && !(c.WindowCenter == 0 && c.WindowWidth == 0)) return;
    int64_t mn = 2147483647, mx = 0;
    sampleRange(mn, mx);
    // mn is still above mx only if no sample was seen; the range then collapses to a single value.
    if (mn > mx) mn = mx = 0;
    // The sampled range passes through the rescale, so the window is in output units. Samples 10
    // to 109 with slope 1 and intercept 0 give low 10, width 100 and centre 60.
    const double low = c.RescaleIntercept + c.RescaleSlope * double(mn);
    c.WindowWidth = (double(mx) * c.RescaleSlope + c.RescaleIntercept) - low + 1;
    c.WindowCenter = low + c.WindowWidth / 2;
  }

  // Overloads on the sample type let the templates below choose the right sign extension for 8-bit
  // and 16-bit rows.
  int32_t GetValue(uint16_t x) const { return GetValueW(x); }
  int32_t GetValue(uint8_t x) const { return GetValueB(x); }

  template <typename T>
  T* Row(int32_t y) { return reinterpret_cast<T*>(bmp.GetScanLine(y)); }

  template <typename T>
  void EstimateWindowOf() {
    // The scan runs inside a callback, so the whole bitmap is read only when no other source gave
    // a window.
    EstimateWindow(sizeof(T) == 1, [&](int64_t& mn, int64_t& mx) {
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        const T* row = Row<T>(y);
        for (int32_t x = 0; x < bmp.Width(); ++x) {
          const int32_t v = GetValue(row[x]);
          mn = std::min<int64_t>(mn, v);
          mx = std::max<int64_t>(mx, v);
        }
      }
    });
  }

  // The window stretched over the sample range.
  template <typename T>
  void AdjustStep() {
    // a and b are the lowest and highest output values inside the window. Centre 2048 and width
    // 4096 give a = 0 and b = 4095, so a rescaled value of 2048 becomes 127 in an 8-bit bitmap and
    // 32775 in a 16-bit one.
    const double top = std::numeric_limits<T>::max();
    const double a = std::trunc(c.WindowCenter - 0.5 - (c.WindowWidth - 1) / 2);
    const double b = std::trunc((c.WindowWidth - 1) / 2 + c.WindowCenter - 0.5);
    // A width of 1 makes a equal to b; the divisor 2 avoids a division by zero, and every sample
    // then maps to 0.
    const double d = a == b ? 2 : b - a;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      T* row = Row<T>(y);
      for (int32_t x = 0; x < bmp.Width(); ++x) {
        // The bounds are ordered with min and max because std::clamp requires the low bound not to
        // exceed the high one, which a negative width would break.
        const double v = std::clamp(GetValue(row[x]) * c.RescaleSlope + c.RescaleIntercept, std::min(a, b),
                                    std::max(a, b));
        row[x] = T(std::clamp(std::trunc((v - a) / d * top), 0.0, top));
      }
    }
  }

  // The samples kept (signed ones moved up by half the range), the window
  // given to the bitmap's display range.
  template <typename T>
  void SetStep(bool convertAll) {
    const double top = std::numeric_limits<T>::max();
    // The clamp keeps the shift count within the sample type for odd BitsStored values. 12 stored
    // bits give 2048, which moves signed samples from -2048..2047 to 0..4095.
    const int32_t half = 1 << (std::clamp(c.BitsStored, 1, int(8 * sizeof(T))) - 1);
    // Unsigned 16-bit samples with slope 1 would come out unchanged, so the pass over the bitmap
    // is skipped for them.
    if (convertAll || Signed() || c.RescaleSlope != 1) {
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        T* row = Row<T>(y);
        for (int32_t x = 0; x < bmp.Width(); ++x) {
          const double v = Signed() ? GetValue(row[x]) + half : row[x];
          row[x] = T(std::clamp(std::trunc(v * c.RescaleSlope), 0.0, top));
        }
      }
    }
    // The intercept is not added to the pixels; the window moves the other way instead. Unsigned
    // data with intercept -1024, centre 40 and width 400 gets offset 1024 and centre 1064, hence
    // black 864 and white 1263. The offset is also stored in params, so a reader of the window can
    // undo the shift.
    const double offset = Signed() ? half - c.RescaleIntercept : -c.RescaleIntercept;
    params.SetDICOM_WindowCenterOffset(offset);
    c.WindowCenter += offset;
    bmp.SetBlackValue(int32_t(c.WindowCenter - c.WindowWidth * 0.5));
    bmp.SetWhiteValue(int32_t(c.WindowWidth * 0.5 + c.WindowCenter - 1));
  }

  // Grey 16-bit samples go one of two ways. With iedrAdjust the window is burnt into the pixels;
  // otherwise the samples are kept and the window becomes the bitmap's black and white values. The
  // window is estimated first in both cases, because both steps depend on it.
  void AdjustRange16g() {
    if (bmp.PixelFormat() != ie16g) return;
    EstimateWindowOf<uint16_t>();
    if (params.DICOM_Range() == iedrAdjust) {
      AdjustStep<uint16_t>();
      // AdjustStep has spread the samples over the full word, so the inversion does too: -1 - x
      // cut to 16 bits is 65535 - x.
      AdjustMonochrome16g(-1);
    } else {
      // Here the samples still have their stored width, so the inversion uses that maximum: with
      // 12 bits, 0 becomes 4095. It has to come before SetStep, whose half-range shift and slope
      // would no longer match this base.
      AdjustMonochrome16g(int32_t((1u << std::clamp(c.BitsStored, 1, 16)) - 1));
      SetStep<uint16_t>(false);
    }
  }

  void AdjustMonochrome16g(int32_t base) {
    if (c.PhotometricInterpretation != "MONOCHROME1" || bmp.PixelFormat() != ie16g) return;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      uint16_t* row = Row<uint16_t>(y);
      for (int32_t x = 0; x < bmp.Width(); ++x) row[x] = uint16_t(base - row[x]);
    }
  }

  void AdjustRange8g() {
    if (bmp.PixelFormat() != ie8g) return;  // colour samples are shown as stored
    EstimateWindowOf<uint8_t>();
    if (params.DICOM_Range() == iedrAdjust) AdjustStep<uint8_t>();
    else SetStep<uint8_t>(true);
  }

  // Called after AdjustRange8g, so the window is estimated from the samples as stored and the
  // inversion works on the mapped bytes.
  void AdjustMonochrome8g() {
    if (c.PhotometricInterpretation != "MONOCHROME1" || bmp.PixelFormat() != ie8g) return;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      uint8_t* row = bmp.GetScanLine(y);
      for (int32_t x = 0; x < bmp.Width(); ++x) row[x] = uint8_t(255 - row[x]);
    }
  }

  void AdjustRange32f() {
    if (bmp.PixelFormat() != ie32f) return;
    float mn = FLT_MAX, mx = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      const float* row = reinterpret_cast<const float*>(bmp.GetScanLine(y));
      for (int32_t x = 0; x < bmp.Width(); ++x) {
        // One NaN or infinity would spoil the range for the whole frame, so such samples are left
        // out here and take the value mn in the second pass, which ends up as 0.
        if (!std::isfinite(row[x])) continue;
        mn = std::min(mn, row[x]);
        mx = std::max(mx, row[x]);
      }
    }
    if (mn > mx) mn = mx = 0;
    double d = double(mx) - mn;
    // A flat frame has no spread; 2 stands in as the divisor so that the result is 0 and not NaN.
    if (d == 0) d = 2;
    for (int32_t y = 0; y < bmp.Height(); ++y) {
      float* row = reinterpret_cast<float*>(bmp.GetScanLine(y));
      for (int32_t x = 0; x < bmp.Width(); ++x) {
        const double v = std::isfinite(row[x]) ? row[x] * c.RescaleSlope + c.RescaleIntercept : mn;
        row[x] = float((std::clamp(v, double(mn), double(mx)) - mn) / d);
      }
    }
  }

  // --- palette ---

  uint16_t MapEntry(const std::vector<uint16_t>& map, int colour, uint32_t index) const {
    // An absent table gives 0 for its colour. Otherwise indexes outside the table take its nearest
    // end: with first mapped value 10 and 256 entries, index 5 reads entry 0 and index 300 reads
    // entry 255.
    if (map.empty()) return 0;
    const int64_t i = std::clamp<int64_t>(int64_t(index) - c.PaletteFirstMapped[size_t(colour)], 0,
                                          int64_t(map.size()) - 1);
    return map[size_t(i)];
  }
  void PutPalette8(int32_t x, int32_t y, uint32_t index) {
    uint8_t* p = bmp.GetScanLine(y) + 3 * x;
    // Dividing by 257 takes a 16-bit entry exactly onto 8 bits, 65535 to 255 and 0 to 0. 24-bit
    // rows hold blue first, so red goes to byte 2.
    p[2] = uint8_t(MapEntry(c.RMap, 0, index) / 257);
    p[1] = uint8_t(MapEntry(c.GMap, 1, index) / 257);
    p[0] = uint8_t(MapEntry(c.BMap, 2, index) / 257);
  }

  // --- native ---

  // Reads count bytes of the frame; a short end (at most slack bytes) is
  // zero-filled.
  bool ReadFrameBytes(std::vector<uint8_t>& out, int64_t count, int64_t slack) {
    // RleAsNative supplies its rebuilt bytes through this pointer, and the stream is then neither
    // read nor moved.
    if (decoded) {
      if (count > int64_t(decoded->size()) + slack) return false;
      out = *decoded;
      out.resize(size_t(count), 0);
      return true;
    }
    const int64_t pos = c.Stream->Position();
    const int64_t have = std::max<int64_t>(0, c.StreamSize - pos);
    // The size is checked against what the stream still holds before any buffer is made, so wrong
    // dimensions cannot ask for more memory than the data justifies, give or take the slack.
    if (count > have + slack) return false;
    // Only samples of up to 8 bits need the swap here; for wider ones Native assembles the bytes
    // in big-endian order itself.
    if (!c.LittleEndian && c.PixelWords && c.BitsAllocated <= 8) return ReadSwappedBytes(out, pos, count, have);
    out.assign(size_t(count), 0);
    const int64_t n = std::min(count, have);
    return c.Stream->Read(out.data(), n) == n;
  }

  // Bytes of an OW value in big-endian data: the value is a run of 16-bit
  // words, so each pair from the value's start is swapped back.
  bool ReadSwappedBytes(std::vector<uint8_t>& out, int64_t pos, int64_t count, int64_t have) {
    // Words are counted from the start of the value, so a frame that starts on an odd byte must be
    // read from one byte earlier. At offset 3 with count 3, lead is 1 and total 4: bytes 2 to 5
    // are read and swapped, and the last three are returned.
    const int64_t lead = (pos - c.ImagePos) & 1;
    const int64_t total = (lead + count + 1) & ~int64_t(1);
    std::vector<uint8_t> words(size_t(total), 0);
    const int64_t n = std::min(total, have + lead);
    c.Stream->SetPosition(pos - lead);
    if (c.Stream->Read(words.data(), n) != n) return false;
    for (size_t i = 0; i + 1 < words.size(); i += 2) std::swap(words[i], words[i + 1]);
    out.assign(words.begin() + lead, words.begin() + lead + count);
    // Leaves the stream where a plain read would have left it, because GetImage takes the end of
    // the frame from this position.
    c.Stream->SetPosition(pos + std::min(count, have));
    return true;
  }

  bool Fail() {
    // GetImage drops the decoders' result, so this abort is what tells a failed frame from a good
    // one.
    c.Progress.Abort();
    return false;
  }

  // Tries the supported sample layouts in turn and fails if none fits. The stream must already
  // stand at the frame, except for one-bit data, the only layout that uses frameIndex. Each branch
  // reads the bytes before it allocates the bitmap, so a short frame fails early.
  bool Native(int64_t frameIndex) {
    const int32_t w = c.Width, h = c.Height, spp = c.SamplesPerPixel;
    const int bs = c.BitsStored, ba = c.BitsAllocated;
    const bool be = !c.LittleEndian;
    const bool palette = c.PhotometricInterpretation == "PALETTE COLOR";
    std::vector<uint8_t> data;
    if (spp == 3 && bs == 8 && c.PlanarConfiguration == 0 && c.PhotometricInterpretation == "YBR_FULL_422") {
      // Each pair of pixels takes four bytes, Y0 Y1 Cb Cr, and an odd width is rounded up to a
      // whole pair: 5 pixels need 12 bytes.
      const int64_t rowBytes = 2 * int64_t((w + 1) / 2) * 2;
      if (!ReadFrameBytes(data, rowBytes * h, 2) || !bmp.Allocate(w, h, ie24RGB)) return Fail();
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = data.data() + rowBytes * y;
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < w; x += 2, s += 4) {
          uint8_t r, g, b;
          YbrToRgb(s[0], s[2], s[3], r, g, b);
          d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
          // In an odd-width row the last pair has only one pixel; writing the second would run
          // past the row.
          if (x + 1 < w) {
            YbrToRgb(s[1], s[2], s[3], r, g, b);
            d[3 * x + 3] = b, d[3 * x + 4] = g, d[3 * x + 5] = r;
          }
        }
        ReportRowProgress(y, h);
      }
      return true;
    }
    if (spp == 1 && bs == 1) {
      // A bit stream over the whole pixel data, first pixel in the low bit.
      const int64_t bits = int64_t(w) * h;
      // Neither rows nor frames are padded to bytes. At 10 by 3 pixels a frame has 30 bits, so
      // frame 1 starts at bit 30: the stream moves 3 bytes, skip is 6 and 5 bytes are read.
      const int64_t startBit = frameIndex * bits;
      c.Stream->SetPosition(c.Stream->Position() + startBit / 8);
      const int64_t skip = startBit % 8;
      if (!ReadFrameBytes(data, (skip + bits + 7) / 8, 2) || !bmp.Allocate(w, h, ie1g)) return Fail();
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const int64_t k = skip + int64_t(y) * w + x;
          // The source counts from the low bit and the bitmap from the high bit, so the order
          // within each byte is reversed. Only ones are written, which relies on the rows being
          // zero after Allocate.
          if (data[size_t(k / 8)] >> (k % 8) & 1) d[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
      }
      return true;
    }
    const int64_t bytesPerRow = (int64_t(w) * ba + 7) / 8;
    if (spp == 1 && bs >= 2 && bs <= 8) {
      // Samples of up to 8 bits may sit in wider cells: with 16 bits allocated the step is 2, and
      // off picks the low byte, which comes second in big-endian data.
      const int step = ba > 8 ? BytesForBits(ba) : 1;
      if (!ReadFrameBytes(data, int64_t(w) * h * step, 2)) return Fail();
      if (!bmp.Allocate(w, h, palette ? ie24RGB : ie8g)) return Fail();
      const int off = (ba == 16 && be) ? 1 : 0;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = data.data() + int64_t(y) * w * step + off;
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = uint8_t(s[int64_t(x) * step] & ((1u << bs) - 1));
          if (palette) PutPalette8(x, y, v);
          else d[x] = Signed() ? v : uint8_t(v << (8 - bs));
        }
        ReportRowProgress(y, h);
      }
      if (!palette && Signed() && bs < 8) {
        // Signed samples keep their value; only the window maps them.
      }
      if (!palette) {
        // Has to come before AdjustRange8g, which takes the half range and the bits-based window
        // from BitsStored.
        if (!Signed() && bs < 8) c.BitsStored = 8;  // shifted to the full byte
        AdjustRange8g();
        AdjustMonochrome8g();
      }
      return true;
    }
    if (spp == 1 && bs == 12 && ba == 12 && !palette) {
      const int64_t pixels = int64_t(w) * h;
      if (!ReadFrameBytes(data, (pixels * 3 + 1) / 2, 2) || !bmp.Allocate(w, h, ie16g)) return Fail();
      for (int64_t i = 0; i < pixels; ++i) {
        // Two pixels share three bytes, with no padding between rows. Bytes AB CD EF hold 0xDAB
        // and then 0xEFC. An odd pixel count ends after two bytes of the last group, which the
        // size above allows for: 3 pixels take 5 bytes.
        const uint8_t* s = data.data() + (i / 2) * 3;
        const uint16_t v = (i & 1) ? uint16_t(s[1] >> 4 | s[2] << 4) : uint16_t(s[0] | (s[1] & 15) << 8);
        reinterpret_cast<uint16_t*>(bmp.GetScanLine(int32_t(i / w)))[i % w] = v;
      }
      AdjustRange16g();
      return true;
    }
    if (spp == 1 && bs >= 9 && bs <= 16 && ba == 16) {
      if (!ReadFrameBytes(data, int64_t(w) * h * 2, 2)) return Fail();
      if (!bmp.Allocate(w, h, palette ? ie48RGB : ie16g)) return Fail();
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = data.data() + int64_t(y) * w * 2;
        uint16_t* d = reinterpret_cast<uint16_t*>(bmp.GetScanLine(y));
        for (int32_t x = 0; x < w; ++x) {
          uint16_t v = be ? uint16_t(s[2 * x] << 8 | s[2 * x + 1]) : uint16_t(s[2 * x] | s[2 * x + 1] << 8);
          // GetValueW returns unsigned words as they are, so anything above the stored bits would
          // widen the range. With 12 bits, 0x1234 becomes 0x0234.
          if (!palette && !Signed() && bs < 16) v &= uint16_t((1u << bs) - 1);
          if (palette) {
            // The 16-bit table entries are kept whole, and 48-bit rows are filled red first,
            // unlike the 24-bit ones.
            d[3 * x] = MapEntry(c.RMap, 0, v);
            d[3 * x + 1] = MapEntry(c.GMap, 1, v);
            d[3 * x + 2] = MapEntry(c.BMap, 2, v);
          } else {
            d[x] = v;
          }
        }
        ReportRowProgress(y, h);
      }
      AdjustRange16g();
      return true;
    }
    if (spp == 1 && bs >= 17 && bs <= 32 && ba == 32 && c.PhotometricInterpretation == "MONOCHROME2") {
      if (!ReadFrameBytes(data, int64_t(w) * h * 4, 2) || !bmp.Allocate(w, h, ie32f)) return Fail();
      const bool isFloat = c.FloatPixels;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = data.data() + int64_t(y) * w * 4;
        float* d = reinterpret_cast<float*>(bmp.GetScanLine(y));
        for (int32_t x = 0; x < w; ++x, s += 4) {
          ByteReader sample(s, 4);
          uint32_t v = be ? sample.U32BE() : sample.U32LE();
          // Float data is copied bit for bit once the byte order is settled. Integers are
          // converted, and a float holds them exactly only up to 24 significant bits.
          if (isFloat) std::memcpy(&d[x], &v, 4);
          else d[x] = Signed() ? float(int32_t(v)) : float(v);
        }
      }
      AdjustRange32f();
      return true;
    }
    if (spp == 3 && bs <= 8 && ba == 8) {
      if (!ReadFrameBytes(data, int64_t(w) * h * 3, 2) || !bmp.Allocate(w, h, ie24RGB)) return Fail();
      // Colours of fewer than 8 bits are moved up to fill the byte. The YCbCr conversion expects
      // full-range bytes, so it is limited to 8-bit samples.
      const int shift = 8 - bs;
      const bool ybr = c.PhotometricInterpretation == "YBR_FULL" && bs == 8;
      const int64_t plane = int64_t(w) * h;
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const int64_t i = int64_t(y) * w + x;
          uint8_t r, g, b;
          // Separate planes lie one after the other: in a frame of 100 pixels, pixel 7 has its
          // samples at 7, 107 and 207. Interleaved, they would be at 21, 22 and 23.
          if (c.PlanarConfiguration == 1) r = data[size_t(i)], g = data[size_t(plane + i)], b = data[size_t(2 * plane + i)];
          else r = data[size_t(3 * i)], g = data[size_t(3 * i + 1)], b = data[size_t(3 * i + 2)];
          if (ybr) YbrToRgb(r, g, b, r, g, b);
          else r = uint8_t(r << shift), g = uint8_t(g << shift), b = uint8_t(b << shift);
          d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
        }
        ReportRowProgress(y, h);
      }
      return true;
    }
    (void)bytesPerRow;
    return Fail();  // a layout this reader does not decode
  }

  static int BytesForBits(int bits) { return (bits + 7) / 8; }

  // --- RLE ---

  bool Rle(const std::vector<uint8_t>& frame) {
    const int32_t w = c.Width, h = c.Height;
    // An RLE frame opens with sixteen 32-bit words: the segment count, then up to 15 segment
    // offsets counted from the start of the frame. The count is capped to keep the lookups inside
    // this array.
    if (frame.size() < 64) return Fail();
    uint32_t header[16];
    std::memcpy(header, frame.data(), 64);
    const uint32_t count = std::min<uint32_t>(header[0], 15);
    const size_t plane = size_t(w) * size_t(h);
    // Expands segment n to one byte per pixel. A segment runs to the start of the next, the last
    // one to the end of the frame. Offsets that point into the header, past the frame or backwards
    // are refused, and so is a segment that yields fewer bytes than the plane needs.
    auto segment = [&](uint32_t n, std::vector<uint8_t>& out) {
      if (n >= count) return false;
      const uint32_t start = header[n + 1];
      const uint32_t end = n + 1 < count ? header[n + 2] : uint32_t(frame.size());
      if (start < 64 || start > frame.size() || end < start || end > frame.size()) return false;
      // Two coded bytes give at most 128, a factor of 64. A 512 by 512 plane therefore needs at
      // least 4096 coded bytes, and this is tested before the plane is allocated.
      if (plane / 64 > end - start) return false;  // more than PackBits can expand to
      out.assign(plane, 0);
      size_t produced = 0;
      DecodeRleSegment(frame.data() + start, end - start, out.data(), plane, produced);
      return produced >= plane;
    };
    std::vector<uint8_t> s0, s1, s2;
    const bool palette = c.PhotometricInterpretation == "PALETTE COLOR";
    const int bs = c.BitsStored;
    if (c.SamplesPerPixel == 1 && c.BitsAllocated <= 8) {
      if (!segment(0, s0) || !bmp.Allocate(w, h, palette ? ie24RGB : ie8g)) return Fail();
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = s0[size_t(y) * w + x];
          if (palette) PutPalette8(x, y, v);
          else d[x] = v;
        }
      }
      if (!palette) {
        AdjustRange8g();
        AdjustMonochrome8g();
      }
      return true;
    }
    if (c.SamplesPerPixel == 1 && c.BitsAllocated <= 16) {
      if (!segment(0, s0) || !segment(1, s1)) return Fail();
      if (!bmp.Allocate(w, h, palette ? ie24RGB : ie16g)) return Fail();
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          // The first segment carries the high bytes and the second the low ones: 0x12 and 0x34
          // make 0x1234.
          const uint16_t v = uint16_t(s0[i] << 8 | s1[i]);
          if (palette) PutPalette8(x, y, v);
          else reinterpret_cast<uint16_t*>(bmp.GetScanLine(y))[x] = v;
        }
      }
      if (!palette) AdjustRange16g();
      (void)bs;
      return true;
    }
    if (c.SamplesPerPixel == 3 && c.BitsAllocated == 8) {
      // RLE keeps each colour in a segment of its own, so PlanarConfiguration plays no part here.
      if (!segment(0, s0) || !segment(1, s1) || !segment(2, s2) || !bmp.Allocate(w, h, ie24RGB)) return Fail();
      const bool ybr = c.PhotometricInterpretation == "YBR_FULL";
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          uint8_t r = s0[i], g = s1[i], b = s2[i];
          if (ybr) YbrToRgb(r, g, b, r, g, b);
          d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
        }
      }
      return true;
    }
    return RleAsNative(segment);
  }

  // Other layouts: segment k of sample s holds byte k of each sample, most
  // significant first; the segments become native little-endian bytes of
  // interleaved samples that the native decoder takes.
  template <typename Segment>
  bool RleAsNative(Segment& segment) {
    const int spp = c.SamplesPerPixel, bytes = BytesForBits(c.BitsAllocated);
    // One-bit samples are refused because that branch of Native seeks in the stream and expects
    // packed bits. The other limits keep the segment numbers within the 15 a header can name.
    if (spp < 1 || spp > 3 || c.BitsStored < 2 || bytes > 4 || spp * bytes > 15) return Fail();
    const size_t plane = size_t(c.Width) * size_t(c.Height);
    std::vector<uint8_t> native(plane * size_t(spp * bytes)), seg;
    for (int sample = 0; sample < spp; ++sample)
      for (int k = 0; k < bytes; ++k) {
        if (!segment(uint32_t(sample * bytes + k), seg)) return Fail();
        // Reverses the byte order within a sample: for one 32-bit sample, segment 0 goes to byte 3
        // and segment 3 to byte 0.
        const size_t at = size_t(sample * bytes + (bytes - 1 - k));
        for (size_t i = 0; i < plane; ++i) native[i * size_t(spp * bytes) + at] = seg[i];
      }
    // Native reads the layout from the context, so the context is made to describe the rebuilt
    // buffer and put back afterwards; the next frame still needs the file's own values.
    const int32_t planar = c.PlanarConfiguration;
    const bool little = c.LittleEndian;
    c.PlanarConfiguration = 0;
    c.LittleEndian = true;
    decoded = &native;
    const bool ok = Native(0);
    // The buffer belongs to this call, so the pointer must not outlive it; later reads go to the
    // stream again.
    decoded = nullptr;
    c.PlanarConfiguration = planar;
    c.LittleEndian = little;
    return ok;
  }

  // --- lossless JPEG ---

  bool Lossless(const std::vector<uint8_t>& frame, bool sv1) {
    (void)sv1;
    const int32_t w = c.Width, h = c.Height;
    // Every sample takes at least one bit of coded data.
    if (uint64_t(w) * uint64_t(h) * uint64_t(std::max(c.SamplesPerPixel, 1)) > uint64_t(frame.size()) * 8)
      return Fail();
    // The decoder fills a tightly packed buffer, through the 16-bit or the 8-bit pointer with the
    // other null. The rows are then copied one at a time, since the bitmap is addressed by scan
    // line.
    if (c.SamplesPerPixel == 1 && c.BitsStored <= 8) {
      std::vector<uint8_t> out(size_t(w) * h);
      if (!bmp.Allocate(w, h, ie8g) ||
          !DecodeLosslessJpeg(frame.data(), frame.size(), w, h, 1, nullptr, out.data(), &c.Progress))
        return Fail();
      for (int32_t y = 0; y < h; ++y) std::memcpy(bmp.GetScanLine(y), out.data() + size_t(y) * w, size_t(w));
      AdjustRange8g();
      AdjustMonochrome8g();
      return true;
    }
    if (c.SamplesPerPixel == 1 && c.BitsStored <= 16) {
      std::vector<uint16_t> out(size_t(w) * h);
      if (!bmp.Allocate(w, h, ie16g) ||
          !DecodeLosslessJpeg(frame.data(), frame.size(), w, h, 1, out.data(), nullptr, &c.Progress))
        return Fail();
      for (int32_t y = 0; y < h; ++y) std::memcpy(bmp.GetScanLine(y), out.data() + size_t(y) * w, size_t(w) * 2);
      AdjustRange16g();
      return true;
    }
    if (c.SamplesPerPixel == 3 && c.BitsStored <= 8) {
      std::vector<uint8_t> out(size_t(w) * h * 3);
      if (!bmp.Allocate(w, h, ie24RGB) ||
          !DecodeLosslessJpeg(frame.data(), frame.size(), w, h, 3, nullptr, out.data(), &c.Progress))
        return Fail();
      const bool ybr = c.PhotometricInterpretation == "YBR_FULL";
      for (int32_t y = 0; y < h; ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        const uint8_t* s = out.data() + size_t(y) * w * 3;
        for (int32_t x = 0; x < w; ++x, s += 3) {
          uint8_t r = s[0], g = s[1], b = s[2];
          if (ybr) YbrToRgb(r, g, b, r, g, b);
          d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
        }
      }
      return true;
    }
    return Fail();
  }

  // --- JPEG and JPEG 2000 through their codecs ---

  bool Jpeg(const std::vector<uint8_t>& frame) {
    if (c.BitsAllocated > 8) return Jpeg16(frame);
    TMemoryStream ms(frame);
    TIOParams p;
    TJpegReadOptions options;
    options.NativePixelFormat = true;
    // Samples stored as RGB without a JFIF marker are taken as they stand,
    // not as YCbCr.
    options.KeepYCbCr = c.SamplesPerPixel == 3 && c.PhotometricInterpretation == "RGB" &&
                        !JpegHasJfifMarker(frame.data(), frame.size());
    // Clears a flag left from earlier work, so that the test after decoding reflects this frame.
    // Aborting must not be null here; GetImage provides a flag if the caller gave none.
    c.Progress.Aborting->store(false);
    try {
      ReadJpegStream(ms, nullptr, bmp, p, c.Progress, options);
    } catch (const std::exception&) {
      return Fail();
    }
    if (c.Progress.IsAborting() || bmp.IsEmpty()) return Fail();
    // The unconverted samples arrive in stored order, red first, while the 24-bit bitmap holds
    // blue first, so the outer two are exchanged.
    if (options.KeepYCbCr && p.JPEG_ColorSpace() == ioJPEG_YCbCr && bmp.PixelFormat() == ie24RGB)
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        for (int32_t x = 0; x < bmp.Width(); ++x, d += 3) std::swap(d[0], d[2]);
      }
    AdjustRange8g();
    // AdjustRange8g and AdjustMonochrome8g both ignore bitmaps that are not ie8g, so a colour
    // result passes through them unchanged.
    if (c.SamplesPerPixel == 1) AdjustMonochrome8g();
    return true;
  }

  // 12-bit (extended process) grey frames.
  bool Jpeg16(const std::vector<uint8_t>& frame) {
    // The bitmap has to exist before decoding, because the decoder writes straight into the rows
    // that the callback returns.
    if (c.SamplesPerPixel != 1 || !bmp.Allocate(c.Width, c.Height, ie16g) ||
        !DecodeDctJpeg16(frame.data(), frame.size(), c.Width, c.Height,
                         [this](int32_t y) { return reinterpret_cast<uint16_t*>(bmp.GetScanLine(y)); }))
      return Fail();
    AdjustRange16g();
    return true;
  }

  bool Jpeg2000(const std::vector<uint8_t>& frame) {
    TMemoryStream ms(frame);
    TIOParams p;
    p.SetNativePixelFormat(true);
    c.Progress.Aborting->store(false);
    try {
      J2KReadStream(ms, bmp, p, c.Progress, false);
    } catch (const std::exception&) {
      return Fail();
    }
    if (c.Progress.IsAborting() || bmp.IsEmpty()) return Fail();
    // The depth reported by the codec replaces the one from the data set, and the shift, the sign
    // handling and the window below all work from it.
    if (p.BitsPerSample() > 0) c.BitsStored = p.BitsPerSample();
    if (bmp.PixelFormat() == ie16g && c.BitsStored < 16) {
      // The codec puts samples of fewer bits at the top of the word; back to
      // their stored values, exactly.
      const int shift = 16 - std::max(c.BitsStored, 1);
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(bmp.GetScanLine(y));
        for (int32_t x = 0; x < bmp.Width(); ++x) row[x] = uint16_t(row[x] >> shift);
      }
    }
    if (bmp.PixelFormat() == ie16g && Signed() && J2KFirstComponentSigned(frame.data(), frame.size())) {
      // The codec gives signed samples offset by half the range; back to
      // two's complement so that the window sees the stored values.
      const uint16_t half = uint16_t(1u << (std::clamp(c.BitsStored, 1, 16) - 1));
      const uint16_t mask = uint16_t((1u << std::clamp(c.BitsStored, 1, 16)) - 1);
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(bmp.GetScanLine(y));
        for (int32_t x = 0; x < bmp.Width(); ++x) row[x] = uint16_t((row[x] - half) & mask);
      }
    }
    if (bmp.PixelFormat() == ie24RGB && c.BitsStored == 8 && c.PhotometricInterpretation == "YBR_FULL") {
      for (int32_t y = 0; y < bmp.Height(); ++y) {
        uint8_t* d = bmp.GetScanLine(y);
        // The codec has put Y, Cb and Cr in the places of red, green and blue, so Y is read from
        // byte 2 and Cr from byte 0.
        for (int32_t x = 0; x < bmp.Width(); ++x, d += 3) YbrToRgb(d[2], d[1], d[0], d[2], d[1], d[0]);
      }
    }
    if (c.SamplesPerPixel == 1) {
      if (bmp.PixelFormat() == ie8g) {
        AdjustRange8g();
        AdjustMonochrome8g();
      } else {
        AdjustRange16g();
      }
    }
    return true;
  }
};

// Publishes the header values, finds the chosen frame in the stream, settles the window and hands
// over to the decoder for the transfer syntax. Damaged data or an unsupported layout ends in
// Progress.Abort, not in a return value. If imageStream is given, it receives the raw bytes of the
// frame.
void TDicomReadContext::GetImage(TIEBitmap* bitmap, TIOParams& params, bool preview, TStream* imageStream) {
  IOParams = &params;
  params.SetBitsPerSample(BitsStored);
  params.SetSamplesPerPixel(SamplesPerPixel);
  params.SetWidth(Width);
  params.SetOriginalWidth(Width);
  params.SetHeight(Height);
  params.SetOriginalHeight(Height);
  params.SetImageCount(FrameCount);
  params.SetDICOM_RescaleIntercept(RescaleIntercept);
  params.SetDICOM_RescaleSlope(RescaleSlope);
  params.SetDICOM_WindowCenter(WindowCenter);
  params.SetDICOM_WindowWidth(WindowWidth);
  params.SetDICOM_ContainsImage(ImagePos >= 0 || ThumbPos >= 0);
  if (!params.DICOM_ContainsImage()) params.SetImageCount(0);
  // A preview needs only the values set above; neither the bitmap nor the stream is touched.
  if (preview) return;
  if (!bitmap) return Progress.Abort();
  // Jpeg and Jpeg2000 store to Progress.Aborting without testing it, so a caller that passed no
  // flag gets this local one.
  std::atomic<bool> localAbort{false};
  if (!Progress.Aborting) Progress.Aborting = &localAbort;
  // The main image is preferred; the thumbnail is decoded only if there is no main image.
  const int64_t start = ImagePos >= 0 ? ImagePos : ThumbPos;
  if (start < 0) {
    bitmap->Clear();
    return;
  }
  Stream->SetPosition(start);
  // An index outside the file picks the nearest frame, and a FrameCount of 0 still gives index 0.
  const int32_t index = std::clamp(params.ImageIndex(), 0, std::max(FrameCount - 1, 0));
  params.SetDICOM_WindowCenterOffset(0);
  // Checked before decoding, since the frame sizes and buffers below are all products of these two
  // fields.
  const bool big = Width <= 0 || Height <= 0 || Width > kIEMaxBitmapSide || Height > kIEMaxBitmapSide;
  if (big) return Progress.Abort();

  TDicomFrameDecoder dec{*this, *bitmap, params};
  int64_t frameLength = 0;
  int64_t frameStart = 0;
  bool encapsulated = false;
  int64_t fragmentLimit = -1;  // where the next frame's fragments start
  bool byTable = false;
  try {
    // Encapsulated pixel data opens with an item tag (FFFE,E000). Anything else is already pixel
    // data, so the four bytes just read are given back by seeking to start.
    uint16_t g = ReadWord(false), e = ReadWord(false);
    if (!(g == 0xFFFE && e == 0xE000)) {
      Stream->SetPosition(start);
      // One-bit frames are left out because Native finds them by bit position; a seek here as well
      // would count the offset twice.
      if (IsNative(TransferSyntax) && !(SamplesPerPixel == 1 && BitsStored == 1)) {
        int64_t frameSize;
        // Packed 12-bit pixels run on across rows, so the rounding to bytes is done once per
        // frame; in the general case below it is done per row. 512 by 512 pixels take 393216 bytes
        // packed and 524288 at 16 bits.
        if (BitsAllocated == 12 && BitsStored == 12) frameSize = (int64_t(Width) * Height * 3 + 1) / 2;
        else frameSize = (int64_t(Width) * BitsAllocated + 7) / 8 * Height * SamplesPerPixel;
        // Replaces the size computed above, since a pixel pair takes four bytes here and not six.
        // It must agree with rowBytes in Native.
        if (SamplesPerPixel == 3 && PhotometricInterpretation == "YBR_FULL_422" && BitsStored == 8)
          frameSize = int64_t((Width + 1) / 2) * 4 * Height;
        Stream->SetPosition(start + frameSize * index);
      }
    } else {
      encapsulated = true;
      const uint32_t tableLength = ReadDWord(false);
      // The first item is the offset table, which may be empty. Its offsets count from tableEnd,
      // where the first fragment's item starts.
      const int64_t tableEnd = Stream->Position() + tableLength;
      if (tableEnd > StreamSize) throw TDicomDataError();
      bool located = false;
      const uint32_t entries = tableLength / 4;
      if (uint32_t(index) < entries) {
        Stream->Seek(int64_t(index) * 4, TSeekOrigin::soCurrent);
        const uint32_t offset = ReadDWord(false);
        // The next entry marks where this frame's fragments stop. The last frame has no such
        // entry, so the limit stays -1 and reading goes on to the end of the sequence.
        if (uint32_t(index) + 1 < entries) fragmentLimit = tableEnd + ReadDWord(false);
        // The 8 bytes are the item header that must still fit. An offset beyond the stream is
        // ignored along with its limit, and the frame is found by walking the fragments.
        if (tableEnd + offset + 8 <= StreamSize) {
          Stream->SetPosition(tableEnd + offset);
          located = true;
        } else {
          fragmentLimit = -1;
        }
      }
      if (!located) {
        // Without an entry for the frame: one fragment per frame.
        Stream->SetPosition(tableEnd);
        // Skips one fragment for each earlier frame. Each header is checked on the way, so a wrong
        // length is noticed and the walk does not land in the middle of data.
        for (int32_t i = 0; i < index; ++i) {
          if (ReadWord(false) != 0xFFFE || ReadWord(false) != 0xE000) throw TDicomDataError();
          const uint32_t len = ReadDWord(false);
          if (Stream->Position() + len > StreamSize) throw TDicomDataError();
          Stream->Seek(len, TSeekOrigin::soCurrent);
        }
      }
      byTable = located;
    }
    // VOI LUT sequence values stand over the module's own.
    // (0028,3110) Softcopy VOI LUT Sequence, else (0028,3010) VOI LUT Sequence.
    const TIEDicomTags::Items* voi = params.DICOM_Tags().GetTagChildren(0x0028, 0x3110);
    if (!voi) voi = params.DICOM_Tags().GetTagChildren(0x0028, 0x3010);
    if (voi) {
      // The first item that has the tag wins, separately for centre and width, so the two may come
      // from different items. Text without a number yields kDicomNoWindow, which makes
      // EstimateWindow look for another source.
      bool centre = false, width = false;
      for (const auto& item : *voi) {
        int i;
        const TIEDicomTags* list;
        if (!centre && (list = item->FindNestedTag(0x0028, 0x1050, i))) {
          WindowCenter = DicomFirstNumber(list->GetTag(i)->Data, kDicomNoWindow);
          centre = true;
        }
        if (!width && (list = item->FindNestedTag(0x0028, 0x1051, i))) {
          WindowWidth = DicomFirstNumber(list->GetTag(i)->Data, kDicomNoWindow);
          width = true;
        }
      }
    }
    frameStart = Stream->Position();
    bool ok = true;
    const std::string& ts = TransferSyntax;
    // Encapsulated data in a syntax not listed here, such as JPEG-LS, ends in Fail.
    const bool jpeg = ts == "1.2.840.10008.1.2.4.50" || ts == "1.2.840.10008.1.2.4.51";
    const bool j2k = ts == "1.2.840.10008.1.2.4.90" || ts == "1.2.840.10008.1.2.4.91";
    const bool lossless = ts == "1.2.840.10008.1.2.4.57" || ts == "1.2.840.10008.1.2.4.70";
    const bool rle = ts == "1.2.840.10008.1.2.5";
    const bool mpeg = ts == "1.2.840.10008.1.2.4.100" || ts == "1.2.840.10008.1.2.4.101" ||
                      ts == "1.2.840.10008.1.2.4.102" || ts == "1.2.840.10008.1.2.4.103";
    if (mpeg) {
      ok = dec.Fail();
    } else if (encapsulated && (jpeg || j2k || lossless || rle)) {
      // The frame's fragments, up to the next frame's or the sequence end.
      std::vector<uint8_t> frame;
      int fragments = 0;
      while (Stream->Position() + 8 <= StreamSize) {
        const uint16_t fg = ReadWord(false), fe = ReadWord(false);
        const uint32_t len = ReadDWord(false);
        // Any other tag ends the frame, normally the sequence delimiter (FFFE,E0DD).
        if (fg != 0xFFFE || fe != 0xE000) break;
        // Tested before the buffer grows, so a false length cannot demand more memory than the
        // stream has bytes.
        if (len > StreamSize - Stream->Position()) throw TDicomDataError();
        const size_t old = frame.size();
        frame.resize(old + len);
        ReadExact(frame.data() + old, len);
        ++fragments;
        // A frame of several fragments ends where the table puts the next
        // one; without a table, frames of a multi-frame file have one each.
        if (fragmentLimit >= 0 ? Stream->Position() >= fragmentLimit : (FrameCount > 1 && !byTable)) break;
      }
      if (fragments == 0) throw TDicomDataError();
      frameLength = int64_t(frame.size());
      if (jpeg && BitsAllocated >= 8) ok = dec.Jpeg(frame);
      else if (j2k) ok = dec.Jpeg2000(frame);
      else if (lossless) ok = dec.Lossless(frame, ts == "1.2.840.10008.1.2.4.70");
      else if (rle) ok = dec.Rle(frame);
      else ok = dec.Fail();
    } else if (encapsulated) {
      ok = dec.Fail();
    } else {
      // For other syntaxes no seek to a frame took place above, so the first frame is decoded from
      // start.
      ok = dec.Native(IsNative(TransferSyntax) ? index : 0);
    }
    (void)ok;
  } catch (const TDicomDataError&) {
    Progress.Abort();
  }
  const int64_t frameEnd = Stream->Position();
  // frameStart is still 0 if reading failed before the frame was found, and nothing is copied then
  // or after an abort. For encapsulated data the copied range includes the item headers, because
  // frameStart lies in front of the first one.
  if (imageStream && frameStart > 0 && frameEnd > frameStart && !Progress.IsAborting()) {
    Stream->SetPosition(frameStart);
    std::vector<uint8_t> bytes(size_t(frameEnd - frameStart));
    if (Stream->Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) throw EIEException("Read Error");
    imageStream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  (void)frameLength;
  if (Progress.Aborting == &localAbort) Progress.Aborting = nullptr;
}
