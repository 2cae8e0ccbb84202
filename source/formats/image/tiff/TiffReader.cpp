// The TIFF page reader: directories, strips and tiles, decompression,
// predictors and the conversion of samples into the bitmap.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "components/imaging/ChannelBits.h"
#include "formats/common/Limits.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/Exif.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffCodecs.h"
#include "formats/image/tiff/TiffPage.h"

namespace {

// One text per thread, so workers decoding strips do not overwrite each other's reason. ReadStrips
// carries a worker's text over to the calling thread, where TIFFLastError looks for it.
thread_local std::string lastError;

constexpr int64_t kLzmaCompression = 34925;

using limits::kMaxExifThumbSide;

// The cores this process may run on (more workers would only take turns).
unsigned UsableCores() {
#if defined(__linux__)
  // The affinity mask counts the cores granted to the process, not those of the machine: a process
  // held to 2 of 16 cores gets 2, and ReadStrips starts no more than 2 workers.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
#endif
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one.
  return std::max(1u, std::thread::hardware_concurrency());
}

// A file mapped read-only, for the pages of a large file to be read where
// the system keeps them instead of being copied whole into memory.
struct MappedFile {
  // Null means nothing is mapped, which is what the destructor tests. While it is set, size must
  // stay the mapped length, since munmap needs both.
  const uint8_t* data = nullptr;
  size_t size = 0;

  MappedFile() = default;
  // A copy would unmap the same range a second time, so copying is ruled out.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data) munmap(const_cast<uint8_t*>(data), size);
  }
  // Maps the file when it still has the size its stream gave.
  bool Open(const std::string& path, int64_t expected) {
#if defined(__linux__)
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    void* p = MAP_FAILED;
    // The size must match the one the stream reported; a file that was replaced or has grown since
    // is then read through the stream instead. An empty file is refused because a mapping of
    // length zero fails.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size == expected &&
        uint64_t(st.st_size) <= uint64_t(limits::kMaxInMemoryBytes))
      p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed, so the descriptor is given back at
    // once on success and failure alike.
    close(fd);
    if (p == MAP_FAILED) return false;
    data = static_cast<const uint8_t*>(p);
    size = size_t(st.st_size);
    return true;
#else
    (void)path;
    (void)expected;
    // Without a mapping TIFFReadStream falls back to copying the stream into memory.
    return false;
#endif
  }
};

// Stores the reason, raises the abort flag and returns false, so a caller can end with "return
// Fail(...)". Since strip workers share the flag, one failure also stops the others.
bool Fail(TProgressRec& progress, const std::string& why) {
  lastError = why;
  progress.Abort();
  return false;
}

// Reads the image tags of the main directory into the page.
bool ReadImageTags(TTiffPage& p, TIOParams& params, TProgressRec& progress) {
  const TIETIFFIFDReader& d = p.MainIFD;
  p.TileWidth = d.ReadInteger(322, -1);
  p.TileLength = d.ReadInteger(323, -1);
  // When a single tile is asked for and both tile sizes are known, the page takes the size of one
  // tile. The bitmap is later allocated from these two fields, and ReadTiles then draws the tile
  // at 0, 0.
  if (params.TIFF_GetTile() == -1 || p.TileWidth == -1 || p.TileLength == -1) {
    p.ImageWidth = d.ReadInteger(256, 0);
    p.ImageHeight = d.ReadInteger(257, 0);
  } else {
    p.ImageWidth = p.TileWidth;
    p.ImageHeight = p.TileLength;
  }
  p.SamplesPerPixel = d.ReadInteger(277, 1);
  const int32_t bps = d.FindTAG(258);
  if (bps < 0) {
    p.BitsPerSample = 1;
  } else {
    // Values past the sample count describe no sample and are not compared.
    const uint64_t n = std::min<uint64_t>(d.GetDataNum(bps), uint64_t(std::max<int64_t>(p.SamplesPerPixel, 1)));
    // The first value stands for all samples, so the others have to agree: 8, 8, 8 passes and 5,
    // 6, 5 is refused. With one sample per pixel and the values 8, 0 the second is not looked at.
    p.BitsPerSample = int64_t(d.GetItem(bps, 0));
    for (uint64_t i = 1; i < n && i < 64; ++i)
      if (int64_t(d.GetItem(bps, i)) != p.BitsPerSample)
        return Fail(progress, "BitsPerSample values differ");
  }
  // Limited to the page height: 128 rows per strip on a page of 100 rows becomes 100. A missing,
  // zero or negative value, or 0xFFFFFFFF, stands for one strip holding the whole page. Later code
  // divides by this number, so it must not stay 0 on a page that has rows.
  p.RowsPerStrip = std::min<int64_t>(d.ReadInteger(278, p.ImageHeight), p.ImageHeight);
  if (p.RowsPerStrip <= 0 || uint64_t(d.ReadInteger(278, 0)) == 0xFFFFFFFFu) p.RowsPerStrip = p.ImageHeight;
  p.SampleFormat = d.ReadInteger(339, 1);
  p.Photometric = d.ReadInteger(262, 2);
  p.Planar = d.ReadInteger(284, 1);
  p.Orientation = d.ReadInteger(274, 1);
  p.Compression = d.ReadInteger(259, 1);
  p.Predictor = d.ReadInteger(317, 1);
  p.T4Options = d.ReadInteger(292, 0);
  p.T6Options = d.ReadInteger(293, 0);
  p.FillOrder = d.ReadInteger(266, 1);
  // An unknown fill order is read as 1, the most significant bit first.
  if (p.FillOrder != 1 && p.FillOrder != 2) p.FillOrder = 1;
  p.Software = d.ReadString(305, true);
  p.JPEGProc = d.ReadInteger(512, 0);
  p.JPEGInterchangeFormat = d.ReadInteger(513, 0);
  p.JPEGInterchangeFormatLength = d.ReadInteger(514, 0);
  p.ExtraSamples = d.ReadArrayIntegers(338);
  if (p.ExtraSamples.size() > 10) p.ExtraSamples.resize(10);
  // The two values of tag 530, across and then down. A missing or zero value becomes 2, the
  // standard's default; ReadYCbCr divides by both.
  p.YCbCrSubH = d.ReadInteger(530, 0, 0);
  p.YCbCrSubV = d.ReadInteger(530, 0, 1);
  if (p.YCbCrSubH == 0) p.YCbCrSubH = 2;
  if (p.YCbCrSubV == 0) p.YCbCrSubV = 2;
  p.StripOffsets = d.ReadArrayIntegers(273);
  p.StripByteCounts = d.ReadArrayIntegers(279);
  p.TileOffsets = d.ReadArrayIntegers(324);
  p.TileByteCounts = d.ReadArrayIntegers(325);
  // Without the tag a page of one sample above 1 bit is BlackIsZero grey,
  // as libtiff reads it: RGB needs three samples.
  if (!d.Has(262) && p.SamplesPerPixel == 1 && p.BitsPerSample > 1) p.Photometric = 1;
  // A one-sample bilevel page marked RGB is taken as WhiteIsZero.
  if (p.SamplesPerPixel == 1 && p.BitsPerSample == 1 && p.Compression >= 1 && p.Compression <= 4 &&
      p.Photometric == 2)
    p.Photometric = 0;
  p.JPEGTables = d.ReadRawData(347);
  // Colour map: 2^bps reds, then greens, then blues, 16 or 8 bits each.
  p.ColorMap.clear();
  // The limit of 16 bits keeps the table at 65536 entries or fewer.
  if (d.Has(320) && p.BitsPerSample >= 1 && p.BitsPerSample <= 16) {
    const std::vector<uint64_t> map = d.ReadArrayIntegers(320);
    const size_t n = size_t(1) << p.BitsPerSample;
    // A map that is too short leaves ColorMap empty, and PageDecoder::Run refuses a palette page
    // in that state.
    if (map.size() >= 3 * n) {
      // Map values are normally 16-bit, and the high byte is taken: 65280 gives 255. If none
      // reaches 256 the map was written with 8-bit values, and shifting those would turn the
      // palette black.
      const uint64_t largest = *std::max_element(map.begin(), map.begin() + 3 * n);
      const int shift = largest < 256 ? 0 : 8;
      // With 8 bits n is 256, so entry 5 takes red from map[5], green from map[261] and blue from
      // map[517].
      p.ColorMap.resize(n);
      for (size_t i = 0; i < n; ++i)
        p.ColorMap[i] = CreateRGB(uint8_t(map[i] >> shift), uint8_t(map[n + i] >> shift),
                                  uint8_t(map[2 * n + i] >> shift));
    }
  }
  return true;
}

// Loads a sub-directory given by a pointer tag into reader.
void ReadSubIFD(const TIETIFFIFDReader& from, uint16_t tag, const TTiffBytes& bytes, TIETIFFIFDReader& reader,
                bool& has) {
  // A missing or zero pointer leaves has false and the reader untouched. A directory that cannot
  // be read also gives false, so callers test has and not the pointer.
  const int64_t pos = from.ReadInteger(tag, 0);
  has = false;
  if (pos <= 0) return;
  reader.Attach(bytes);
  reader.LittleEndian = from.LittleEndian;
  // Inside a BigTIFF the pointer's own type decides: a 64-bit type leads to a directory in the big
  // layout, a 32-bit one to a directory in the classic layout. This has to be set before
  // ReadSingleIFD runs.
  reader.IsBigTIFF = from.IsBigTIFF && from.GetDataType(from.FindTAG(tag)) >= ttLong8;
  reader.DataPosSize = reader.IsBigTIFF ? 8 : 4;
  has = reader.ReadSingleIFD(uint64_t(pos));
}

// Sample layout of the page as the converters see it.
struct Layout {
  // PageDecoder keeps the file's sample size in bps. StoreRow hands the converter a copy in which
  // bps is the size after unpacking, so the same field has two meanings depending on who holds it.
  int bps = 8, spp = 1, pi = 2, sampleFormat = 1;
  bool bigEndian = false;
  int alphaIndex = -1;  // sample carrying alpha
  // Set when the colours were stored multiplied by alpha; Rgb then divides alpha out again,
  // provided a mask receives it.
  bool associated = false;
  // Makes Grey take bits 4 to 11 of a 16-bit sample instead of its high byte.
  bool lookAtMolli = false;
  bool storedPaletteAlpha = false;  // the second palette sample is alpha as it stands
  const std::vector<TRGB>* colorMap = nullptr;
};

// The sample size the converters see: integer samples below 8 bits are
// unpacked to bytes, those of 9 to 15 bits to 16-bit words.
int UnpackedBits(int bps) { return bps < 8 ? 8 : bps < 16 ? (bps == 8 ? 8 : 16) : bps; }

// The bytes one decoded row takes.
uint64_t RowBytes(int64_t width, int64_t samples, int64_t bps) {
  // Rounded up to whole bytes, since rows start on a byte: 10 one-bit samples take 2 bytes, and 5
  // pixels of three 4-bit samples are 60 bits, so 8 bytes.
  return (uint64_t(width) * uint64_t(samples) * uint64_t(bps) + 7) / 8;
}

// Pixel format of the target (the table of the sample conversion).
TIEPixelFormat TargetFormat(const TTiffPage& p, bool native) {
  // The tests run from special to general and the first match wins. The converters write pixels of
  // exactly the format chosen here, so a new format needs a branch there too.
  const int64_t bps = p.BitsPerSample, spp = p.SamplesPerPixel, pi = p.Photometric;
  const bool grey = pi == 0 || pi == 1, isFloat = p.SampleFormat == 3;
  // Bilevel pages keep one bit per pixel whether or not the native format is wanted.
  if (bps == 1 && spp == 1 && pi != 3) return ie1g;
  // Without native formats the result is 24-bit colour. Float grey is the exception: it is decoded
  // as float, and TIFFReadBytes normalises it if asked and converts it afterwards.
  if (!native) return bps == 32 && grey && isFloat ? ie32f : ie24RGB;
  if (bps == 8 && spp == 1 && pi == 3) return ie8p;
  if (bps == 8 && spp == 1 && grey) return ie8g;
  if (bps == 16 && grey) return ie16g;
  if (bps == 32 && grey && isFloat) return ie32f;
  // 12-bit samples reach the converter as 16-bit words, so they share the 16-bit grey format.
  if (bps == 12 && spp == 1 && grey) return ie16g;
  if (bps == 8 && spp >= 4 && pi == 5) return ieCMYK;
  if (bps == 16 && spp == 4 && pi == 5) return ieCMYK;
  if (bps == 16 && spp == 3 && pi == 2) return ie48RGB;
  if (bps == 32 && spp == 3 && pi == 2 && isFloat) return ie48RGB;
  return ie24RGB;
}

// Whether the converters below handle the page's samples.
bool LayoutSupported(const TTiffPage& p) {
  // Asked for pages that go to PageDecoder; the JPEG and YCbCr readers make their own checks. What
  // passes here must have a branch in RowConverter for its size and sample format.
  const int64_t bps = p.BitsPerSample, spp = p.SamplesPerPixel, pi = p.Photometric;
  const bool isFloat = p.SampleFormat == 3;
  if (spp < 1 || spp > 16) return false;
  // Integer samples of 1 to 16 bits are unpacked to 8 or 16 bits.
  const bool integer = !isFloat && bps >= 1 && bps <= 16;
  switch (pi) {
    case 0:
    case 1:
      if (isFloat) return bps == 32;
      return integer || bps == 32;
    case 2:
      if (spp == 1) return bps == 16 && !isFloat;  // 5-5-5 colour
      if (spp < 3) return false;
      if (isFloat) return bps == 32;
      return integer || bps == 32;
    // Palette reads an index from one byte, hence the limit of 8 bits.
    case 3: return bps >= 1 && bps <= 8 && spp <= 2;
    case 5: return spp >= 4 && integer;
    case 6: return spp == 3 && bps == 8;
    case 8:
    case 9:
    case 10: return spp >= 3 && (bps == 8 || bps == 16) && !isFloat;
    default: return false;
  }
}

}  // namespace

namespace {

// 16-bit colour to 8 bits, rounded.
inline uint8_t To8(uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32767) / 65535); }

// Rounded division by alpha: 64 with alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 has no
// colour to recover and gives 0. A colour larger than its alpha, which a well-formed premultiplied
// pixel does not have, is held at 255.
inline uint8_t Unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  return uint8_t(std::min(255u, (unsigned(c) * 255u + a / 2) / a));
}

// Converts one chunky row (samples unpacked to bytes below 8 bits, 16- and
// 32-bit samples in host order) into the target row and the alpha row.
class RowConverter {
 public:
  // Keeps a reference to the layout, which must therefore outlive the converter. StoreRow creates
  // both in the same call.
  RowConverter(const Layout& l, TIEPixelFormat target) : l_(l), target_(target) {}

  void Convert(const uint8_t* src, int32_t width, uint8_t* dst, uint8_t* alpha) const {
    // The photometric value picks the converter. A null alpha pointer means that no mask wants the
    // alpha.
    switch (l_.pi) {
      case 0:
      case 1: Grey(src, width, dst, alpha); break;
      case 2: l_.spp == 1 ? Rgb555(src, width, dst) : Rgb(src, width, dst, alpha); break;
      case 3: Palette(src, width, dst, alpha); break;
      case 5: Cmyk(src, width, dst, alpha); break;
      case 8:
      case 9:
      case 10: Lab(src, width, dst); break;
      default: break;
    }
  }

 private:
  // The index counts samples, not bytes. Copying the bytes out avoids an unaligned read.
  uint16_t Word(const uint8_t* src, size_t index) const {
    uint16_t v;
    std::memcpy(&v, src + index * 2, 2);
    return v;
  }
  float SampleF(const uint8_t* src, size_t index) const {
    float v;
    std::memcpy(&v, src + index * 4, 4);
    return v;
  }
  // Brings the alpha sample down to 8 bits: integers give their high byte, so 0x80FF becomes 0x80,
  // and floats are taken as 0 to 1 and clamped. alphaIndex must not be -1 here.
  uint8_t Alpha8(const uint8_t* src, size_t pixel) const {
    const size_t i = pixel * size_t(l_.spp) + size_t(l_.alphaIndex);
    if (l_.bps == 32 && l_.sampleFormat == 3)
      return uint8_t(std::clamp(std::lround(double(SampleF(src, i)) * 255.0), 0L, 255L));
    if (l_.bps == 32) {
      uint32_t v;
      std::memcpy(&v, src + i * 4, 4);
      return uint8_t(v >> 24);
    }
    return l_.bps == 16 ? uint8_t(Word(src, i) >> 8) : src[i];
  }

  void Grey(const uint8_t* src, int32_t width, uint8_t* dst, uint8_t* alpha) const {
    const bool invert = l_.pi == 0;
    const size_t spp = size_t(l_.spp);
    if (l_.bps == 32 && l_.sampleFormat != 3) {  // 32-bit integers: the high byte
      for (int32_t x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, src + size_t(x) * spp * 4, 4);
        // Adding half the range turns signed into unsigned order: the lowest value becomes 0 and
        // zero becomes 0x80000000, a middle grey of 128.
        if (l_.sampleFormat == 2 && l_.pi == 1) v += 0x80000000u;
        if (invert) v = ~v;
        // TargetFormat gives 24-bit colour for 32-bit integer grey with or without native formats,
        // so three bytes per pixel are written without testing the target.
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = uint8_t(v >> 24);
      }
    } else if (l_.bps == 32) {  // float grey
      for (int32_t x = 0; x < width; ++x) {
        float v = SampleF(src, size_t(x) * spp);
        // Inverted around a range of 0 to 1, so 0.25 becomes 0.75. It comes before any
        // normalising, which runs on the finished bitmap.
        if (invert) v = 1.0f - v;
        if (target_ == ie32f) std::memcpy(dst + size_t(x) * 4, &v, 4);
        else {
          const uint8_t g = uint8_t(std::clamp(std::lround(double(v) * 255.0), 0L, 255L));
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
        }
      }
    } else if (l_.bps == 16) {
      for (int32_t x = 0; x < width; ++x) {
        uint16_t v = Word(src, size_t(x) * spp);
        // The same shift for 16 bits: -32768 becomes 0 and 0 becomes 32768. It comes before the
        // inversion and applies to BlackIsZero pages.
        if (l_.sampleFormat == 2 && l_.pi == 1) v = uint16_t(v + 0x8000);
        if (invert) v = uint16_t(~v);
        if (target_ == ie16g) {
          std::memcpy(dst + size_t(x) * 2, &v, 2);
        } else {
          // For a sample of 0x0ABC the first form gives 0xAB and the second 0x0A, so 12-bit data
          // kept in the low bits does not come out nearly black.
          const uint8_t g = uint8_t(l_.lookAtMolli ? (v >> 4) : (v >> 8));
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
        }
      }
    } else {  // 8 bits (smaller depths already scaled to 8)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t g = src[size_t(x) * spp];
        if (invert) g = uint8_t(255 - g);
        if (target_ == ie8g) dst[x] = g;
        else dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g;
      }
    }
    if (alpha && l_.alphaIndex >= 0)
      for (int32_t x = 0; x < width; ++x) alpha[x] = Alpha8(src, size_t(x));
  }

  void Rgb(const uint8_t* src, int32_t width, uint8_t* dst, uint8_t* alpha) const {
    const size_t spp = size_t(l_.spp);
    // The division is tied to the mask: when nobody takes the alpha, the colours stay as stored,
    // already multiplied.
    const bool unpremultiply = alpha && l_.alphaIndex >= 0 && l_.associated;
    // Plain three-sample rows need no more than the change from red-green-blue to the bitmap's
    // blue-green-red.
    if (l_.bps == 8 && !unpremultiply && spp == 3) {
      IESwapRedBlue(src, dst, size_t(width));
      return;
    }
    if (l_.bps == 8) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* s = src + size_t(x) * spp;
        uint8_t r = s[0], g = s[1], b = s[2];
        if (unpremultiply) {
          const uint8_t a = s[l_.alphaIndex];
          r = Unpremultiply(r, a), g = Unpremultiply(g, a), b = Unpremultiply(b, a);
        }
        dst[3 * x] = b, dst[3 * x + 1] = g, dst[3 * x + 2] = r;
      }
    } else if (l_.bps == 16) {
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = size_t(x) * spp;
        uint16_t r = Word(src, i), g = Word(src, i + 1), b = Word(src, i + 2);
        // The 48-bit format holds red, green, blue in that order, unlike the 24-bit one, which
        // starts with blue.
        if (target_ == ie48RGB) {
          const uint16_t px[3] = {r, g, b};
          std::memcpy(dst + size_t(x) * 6, px, 6);
        } else {
          // Rounded down to 8 bits before alpha is divided out, so that colour and alpha are both
          // on the scale of 0 to 255.
          uint8_t r8 = To8(r), g8 = To8(g), b8 = To8(b);
          if (unpremultiply) {
            const uint8_t a = Alpha8(src, size_t(x));
            r8 = Unpremultiply(r8, a), g8 = Unpremultiply(g8, a), b8 = Unpremultiply(b8, a);
          }
          dst[3 * x] = b8, dst[3 * x + 1] = g8, dst[3 * x + 2] = r8;
        }
      }
    } else if (l_.sampleFormat != 3) {  // 32-bit integers: the high byte
      for (int32_t x = 0; x < width; ++x) {
        uint32_t c[3];
        std::memcpy(c, src + size_t(x) * spp * 4, 12);
        for (int k = 0; k < 3; ++k) {
          if (l_.sampleFormat == 2) c[k] += 0x80000000u;
          // The index 2 - k puts red, the first sample, in the last byte of the pixel.
          dst[3 * x + 2 - k] = uint8_t(c[k] >> 24);
        }
      }
    } else {  // 32-bit float, gamma for display
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = size_t(x) * spp;
        double c[3];
        // Linear light is raised to about 1 / 2.2: 0.5 becomes 0.73, which is 186 in 8 bits.
        // Negative samples are set to 0 first, since a negative base with a fractional power is
        // not a number.
        for (int k = 0; k < 3; ++k) c[k] = std::pow(std::max(0.0, double(SampleF(src, i + size_t(k)))), 0.45470692717584369);
        if (target_ == ie48RGB) {
          uint16_t px[3];
          for (int k = 0; k < 3; ++k) px[k] = uint16_t(std::clamp(c[k] * 65535.0, 0.0, 65535.0));
          std::memcpy(dst + size_t(x) * 6, px, 6);
        } else {
          for (int k = 0; k < 3; ++k) dst[3 * x + 2 - k] = uint8_t(std::clamp(std::nearbyint(c[k] * 255.0), 0.0, 255.0));
        }
      }
    }
    if (alpha && l_.alphaIndex >= 0)
      for (int32_t x = 0; x < width; ++x) alpha[x] = Alpha8(src, size_t(x));
  }

  void Palette(const uint8_t* src, int32_t width, uint8_t* dst, uint8_t* alpha) const {
    const size_t spp = size_t(l_.spp);
    const std::vector<TRGB>& map = *l_.colorMap;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t index = src[size_t(x) * spp];
      // An 8-bit palette bitmap stores the index itself; TIFFReadBytes has copied the colour map
      // into its palette before decoding starts.
      if (target_ == ie8p) {
        dst[x] = index;
      } else {
        const TRGB c = index < map.size() ? map[index] : TRGB{};
        dst[3 * x] = c.b, dst[3 * x + 1] = c.g, dst[3 * x + 2] = c.r;
      }
    }
    if (alpha && spp == 2)
      for (int32_t x = 0; x < width; ++x)
        alpha[x] = l_.storedPaletteAlpha ? src[size_t(x) * 2 + 1] : uint8_t(255 - src[size_t(x) * 2 + 1]);
  }

  void Cmyk(const uint8_t* src, int32_t width, uint8_t* dst, uint8_t* alpha) const {
    const size_t spp = size_t(l_.spp);
    for (int32_t x = 0; x < width; ++x) {
      // Inks are turned round, so 255 stands for no ink, and the CMYK bitmap keeps them in that
      // form. 16-bit inks give their high byte first.
      uint8_t inv[4];
      for (int k = 0; k < 4; ++k)
        inv[k] = uint8_t(255 - (l_.bps == 16 ? uint8_t(Word(src, size_t(x) * spp + size_t(k)) >> 8)
                                             : src[size_t(x) * spp + size_t(k)]));
      if (target_ == ieCMYK) {
        std::memcpy(dst + size_t(x) * 4, inv, 4);
      } else {  // truncated, as libtiff converts
        // Each colour is the inverse ink times the inverse black: C = 55 and K = 55 give 200 * 200
        // / 255 = 156, with the fraction dropped. Red goes to the last byte.
        for (int k = 0; k < 3; ++k) dst[3 * x + 2 - k] = uint8_t(unsigned(inv[k]) * inv[3] / 255);
      }
    }
    if (alpha && l_.alphaIndex >= 0)
      for (int32_t x = 0; x < width; ++x) alpha[x] = Alpha8(src, size_t(x));
  }

  // 5-5-5 colour in 16-bit words: red in bits 10 to 14, each part widened
  // to the full byte.
  void Rgb555(const uint8_t* src, int32_t width, uint8_t* dst) const {
    for (int32_t x = 0; x < width; ++x) {
      // These pages have one sample per pixel, so the pixel number is also the word number.
      const uint16_t v = Word(src, size_t(x));
      dst[3 * x] = WidenChannel(v, 5);
      dst[3 * x + 1] = WidenChannel(v >> 5, 5);
      dst[3 * x + 2] = WidenChannel(v >> 10, 5);
    }
  }

  // CIE L*a*b* (signed a and b), ICC L*a*b* (a and b offset by 128) and ITU
  // L*a*b* (a in -85 to 85, b in -75 to 125 over the sample range), as 8-bit
  // CIE L*a*b* written into the target row, then turned into colour there
  // by the bitmap's own conversion.
  void Lab(const uint8_t* src, int32_t width, uint8_t* dst) const {
    const size_t spp = size_t(l_.spp), pixels = size_t(width);
    // Three 8-bit samples with signed a and b are already in the form the bitmap's conversion
    // takes, so they skip the rewriting below.
    if (l_.bps == 8 && spp == 3 && l_.pi == 8) {
      IECIELabToBGR(src, dst, pixels);
      return;
    }
    // Built once, on first use, and shared by the decoding threads; initialising a local static is
    // thread-safe. The first table is for a, the second for b: code 0 gives -85 and -75, code 255
    // gives 85 and 125, code 128 gives 0 and 25.
    static const std::array<std::array<int8_t, 256>, 2> itu = [] {
      std::array<std::array<int8_t, 256>, 2> t{};
      for (int c = 0; c < 256; ++c) {
        t[0][size_t(c)] = int8_t(std::clamp(int(std::lround(-85.0 + c * 170.0 / 255.0)), -128, 127));
        t[1][size_t(c)] = int8_t(std::clamp(int(std::lround(-75.0 + c * 200.0 / 255.0)), -128, 127));
      }
      return t;
    }();
    for (size_t x = 0; x < pixels; ++x) {
      const size_t i = x * spp;
      uint8_t v[3];
      for (size_t k = 0; k < 3; ++k) v[k] = l_.bps == 16 ? uint8_t(Word(src, i + k) >> 8) : src[i + k];
      dst[3 * x] = v[0];
      // The ICC form loses its offset of 128: code 200 becomes 72, and code 28 becomes the byte
      // 156, which reads as -100 when signed.
      for (size_t k = 1; k < 3; ++k)
        dst[3 * x + k] = l_.pi == 8 ? v[k] : l_.pi == 9 ? uint8_t(v[k] - 128) : uint8_t(itu[k - 1][v[k]]);
    }
    // Source and target are the same row here. That fits because both forms take three bytes per
    // pixel.
    IECIELabToBGR(dst, dst, pixels);
  }

  const Layout& l_;
  TIEPixelFormat target_;
};

class PageDecoder {
 public:
  // The arguments are kept by reference or pointer, so they must outlive the decoder. The scratch
  // buffers belong to the object, which is why each decoding thread needs a decoder of its own.
  PageDecoder(TTiffPage& page, const TTiffBytes& bytes, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              TIEMask* mask)
      : p_(page), bytes_(bytes), bitmap_(bitmap), params_(params), progress_(progress), mask_(mask) {}

  // Fills layout_ from the tags, settles which sample is alpha, then decodes tiles or strips.
  // Workers in ReadStrips do not call this; they copy target_ and layout_ from a decoder that has,
  // so anything set up here has to be in those two or be copied as well.
  bool Run(TIEPixelFormat target) {
    target_ = target;
    layout_.bps = int(p_.BitsPerSample);
    layout_.spp = int(p_.SamplesPerPixel);
    layout_.pi = int(p_.Photometric);
    layout_.sampleFormat = int(p_.SampleFormat);
    layout_.bigEndian = !p_.LittleEndian();
    layout_.colorMap = &p_.ColorMap;
    // A second palette sample named alpha is taken as it stands, as other
    // readers do; an unnamed one is the inverted mask.
    layout_.storedPaletteAlpha = !p_.ExtraSamples.empty() && (p_.ExtraSamples[0] == 1 || p_.ExtraSamples[0] == 2);
    // The first 15 characters have to match; a shorter text does not count.
    layout_.lookAtMolli = p_.Software.compare(0, 15, "Look@Molli v1.1") == 0;
    ChooseAlpha();
    if (p_.Photometric == 3 && p_.ColorMap.empty()) return Fail(progress_, "Palette page without a colour map");
    // Progress counts rows: DecodeBlock takes one step for each row it stores.
    progress_.tot = int32_t(std::min<int64_t>(p_.ImageHeight, INT32_MAX));
    progress_.val = 0;
    // Both tile sizes must be positive, as they are -1 when the tags are missing. Tiles are tried
    // first, so a page that lists strips as well is read from its tiles.
    if (p_.TileWidth > 0 && p_.TileLength > 0 && !p_.TileOffsets.empty()) return ReadTiles();
    if (p_.TileWidth > 0 && p_.TileLength > 0) return Fail(progress_, "Tiled page without tile offsets");
    if (p_.StripOffsets.empty()) return Fail(progress_, "Page without strip offsets");
    return ReadStrips();
  }

 private:
  void ChooseAlpha() {
    const int64_t spp = p_.SamplesPerPixel;
    const int64_t pi = p_.Photometric;
    // The samples that carry colour, and so the index of the first extra one: 3 for RGB and the
    // three L*a*b* forms, 4 for CMYK, otherwise 1.
    const int colourSamples = pi == 2 || (pi >= 8 && pi <= 10) ? 3 : pi == 5 ? 4 : 1;
    // Without a mask to fill or a sample to spare, alphaIndex stays -1 and the converters write no
    // alpha from it.
    if (!mask_ || spp <= colourSamples) return;
    if (p_.Photometric == 3) return;  // palette alpha handled by its converter
    if ((pi == 0 || pi == 1) && p_.BitsPerSample == 8) {
      // 8-bit grey: the second sample is the alpha, however it is named.
      layout_.alphaIndex = 1;
      return;
    }
    if (p_.ExtraSamples.empty()) {
      // RGB with a fourth sample left unnamed: the mask made for it takes
      // that sample as it stands, as other readers keep it.
      if (pi == 2 && spp == 4) layout_.alphaIndex = 3;
      return;
    }
    // Kind 1 is alpha already multiplied into the colours, kind 2 is plain alpha. Other kinds are
    // no alpha. CMYK with five samples and kind 2 gives index 4.
    const uint64_t kind = p_.ExtraSamples[0];
    if (kind == 1 || kind == 2) {
      layout_.alphaIndex = colourSamples;
      layout_.associated = kind == 1;
    }
  }

  // Palette alpha has no alphaIndex, so it is tested apart. When this is false StoreRow leaves the
  // mask alone, and the mask keeps the 255 it was filled with.
  bool AlphaInUse() const { return mask_ && (layout_.alphaIndex >= 0 || (p_.Photometric == 3 && p_.SamplesPerPixel == 2)); }

  // The compressed bytes of strip or tile i of the given arrays.
  std::span<const uint8_t> BlockBytes(const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& counts,
                                      size_t i, uint64_t minimum) {
    const uint64_t offset = offsets[i];
    const uint64_t avail = bytes_.Available();
    // An empty span tells the caller that the block starts outside the data; DecodeStrip and
    // ReadTiles turn it into a failure.
    if (offset >= avail) return {};
    uint64_t count = i < counts.size() ? counts[i] : 0;
    // An uncompressed block has a known size, so a count that is too small is raised to it: a
    // count of 100 for rows needing 300 bytes reads 300. The next line still holds the result
    // within the file.
    if (p_.Compression == 1) count = std::max(count, minimum);
    // A missing, zero or overlong count becomes the rest of the file. With the offset 1000 in 5000
    // bytes that is 4000.
    if (count == 0 || count > avail - offset) count = avail - offset;
    return bytes_.At(offset, count);
  }

  // Decompresses one block into rows x rowBytes bytes (zero where the data
  // ends early). width is the block's width in pixels.
  bool Decompress(std::span<const uint8_t> in, int64_t rows, uint64_t rowBytes, int64_t width,
                  std::vector<uint8_t>& out) {
    const uint64_t total = uint64_t(rows) * rowBytes;
    // The size comes from tags, so it is checked before anything is allocated from it.
    if (rowBytes == 0 || total > uint64_t(limits::kMaxInMemoryBytes)) return Fail(progress_, "Strip too large");
    std::vector<uint8_t> raw;
    const uint8_t* data = in.data();
    size_t size = in.size();
    const int64_t c = p_.Compression;
    // The fax decoder is given the fill order and handles it itself, so reversing its input here
    // as well would undo the effect.
    const bool bitReversed = p_.FillOrder == 2 && c != 2 && c != 3 && c != 4;
    if (bitReversed) {
      // Reversed in a copy, because the input may lie in a file that is mapped read-only.
      raw.assign(in.begin(), in.end());
      TiffReverseBits(raw.data(), raw.size());
      data = raw.data();
    }
    // Fax rows are drawn whole, LZW output is sized by its decoder; what
    // the other decoders leave short is zero.
    if (c == 32773) out.assign(size_t(total), 0);
    else if (c != 5) out.resize(size_t(total));
    // The output vector is reused from block to block and may still hold the previous block's
    // pixels; without this they would show wherever the data ends early.
    const auto zeroFrom = [&](size_t produced) {
      if (produced < out.size()) std::memset(out.data() + produced, 0, out.size() - produced);
    };
    switch (c) {
      case 1: {
        const size_t n = std::min<size_t>(size, size_t(total));
        if (n) std::memcpy(out.data(), data, n);
        zeroFrom(n);
        return true;
      }
      case 2:
      case 3:
      case 4: {
        // For compression 3, bit 0 of T4Options chooses two-dimensional coding.
        TIEFaxMode mode = c == 2 ? TIEFaxMode::MH
                          : c == 4 ? TIEFaxMode::G4
                                   : ((p_.T4Options & 1) ? TIEFaxMode::G3_2D : TIEFaxMode::G3_1D);
        if (width > INT32_MAX) return Fail(progress_, "Page too wide");
        // A single decoder serves the whole block and keeps its place in the data between calls,
        // so rows have to be decoded in order.
        TIEFaxDecoder fax(mode, data, size, int32_t(width), int(p_.FillOrder));
        for (int64_t r = 0; r < rows; ++r) fax.DecodeRow(out.data() + size_t(r) * rowBytes);
        return true;
      }
      case 5: {
        // The fill order passed is 1 because reversed bits have been put right above.
        const bool ok = TIFFLZWDecode(data, size, size_t(total), 1, out);
        // Brought to full size before the result is looked at, so the rows that follow can index
        // the buffer without further tests.
        out.resize(size_t(total), 0);
        return ok || Fail(progress_, "LZW decoding error");
      }
      case 8:
      // What the decompressor does not deliver is set to zero and the block counts as decoded, so
      // a truncated stream shows its good rows instead of failing the page.
      case 32946: zeroFrom(IEZDecompressInto(data, size, out.data(), out.size())); return true;
      case kLzmaCompression: zeroFrom(TiffLzmaDecompressInto(data, size, out.data(), out.size())); return true;
      case 32773: {
        // Runs never carry into the next row.
        size_t used = 0;
        for (int64_t r = 0; r < rows && used < size; ++r)
          used += PackBitsDecode(data + used, size - used, out.data() + size_t(r) * rowBytes, size_t(rowBytes));
        return true;
      }
      default: return Fail(progress_, "Unsupported compression " + std::to_string(c));
    }
  }

  // Byte order, then the predictor, on one row of samples (stride channels).
  void PrepareRow(uint8_t* row, int64_t width, int channels) {
    // Changes the row in place, so it must run once per decoded row. Byte order comes first,
    // because the differences below are between samples in host order.
    const int bps = layout_.bps;
    const size_t n = size_t(width) * size_t(channels);
    // Predictor 3 stores separate byte lanes with the most significant first, whatever the file's
    // byte order. Its own step below yields host order, so swapping here would spoil it.
    if (layout_.bigEndian && p_.Predictor != 3) {
      if (bps == 16)
        for (size_t i = 0; i < n; ++i) std::swap(row[2 * i], row[2 * i + 1]);
      else if (bps == 32)
        for (size_t i = 0; i < n; ++i) {
          uint32_t v;
          std::memcpy(&v, row + 4 * i, 4);
          v = __builtin_bswap32(v);
          std::memcpy(row + 4 * i, &v, 4);
        }
    }
    const int64_t c = p_.Compression;
    // The predictor counts for LZW, the two deflate codes and LZMA; for other compressions the tag
    // is ignored.
    if (c != 5 && c != 8 && c != 32946 && c != kLzmaCompression) return;
    if (p_.Predictor == 2) {
      if (bps == 8) {
        // Each sample adds the one of the same channel to its left, modulo 256. Pixels stored as
        // (10, 20, 30) and (1, 1, 255) become (10, 20, 30) and (11, 21, 29).
        for (size_t i = size_t(channels); i < n; ++i) row[i] = uint8_t(row[i] + row[i - size_t(channels)]);
      } else if (bps == 16) {
        uint16_t* s = reinterpret_cast<uint16_t*>(row);
        for (size_t i = size_t(channels); i < n; ++i) {
          uint16_t a, b;
          std::memcpy(&a, row + 2 * i, 2);
          std::memcpy(&b, row + 2 * (i - size_t(channels)), 2);
          a = uint16_t(a + b);
          std::memcpy(row + 2 * i, &a, 2);
        }
        (void)s;
      } else if (bps == 32) {
        for (size_t i = size_t(channels); i < n; ++i) {
          uint32_t a, b;
          std::memcpy(&a, row + 4 * i, 4);
          std::memcpy(&b, row + 4 * (i - size_t(channels)), 4);
          a += b;
          std::memcpy(row + 4 * i, &a, 4);
        }
      }
    } else if (p_.Predictor == 3 && p_.SampleFormat == 3 && (bps == 32 || bps == 16 || bps == 64)) {
      // Floating point: byte differences, then the byte lanes re-interleaved.
      const size_t lanes = size_t(bps / 8), count = n * lanes;
      // The differences run over bytes here, not samples, though still one channel count apart.
      for (size_t i = size_t(channels); i < count; ++i) row[i] = uint8_t(row[i] + row[i - size_t(channels)]);
      // A copy is needed since each sample gathers bytes from across the whole row. With two
      // 32-bit samples, the first takes bytes 6, 4, 2 and 0, which puts its most significant byte
      // last, as a little-endian host wants it.
      std::vector<uint8_t> tmp(row, row + count);
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < lanes; ++j) row[i * lanes + j] = tmp[i + (lanes - 1 - j) * n];
    }
  }

  // Unpacks samples below 8 bits to one byte each (grey scaled to 8 bits)
  // and 12-bit ones to 16-bit words.
  const uint8_t* Unpack(const uint8_t* row, int64_t width, int channels) {
    // Returns either the row itself or the shared buffer unpacked_, which holds until the next
    // call. DecodeBlock therefore copies one plane out before it unpacks the next.
    const int bps = layout_.bps;
    // Samples that already fill 8, 16 or 32 bits need no work, and bilevel rows stay packed
    // because StoreRow moves them bit by bit or in whole bytes.
    if (bps == 8 || bps == 16 || bps == 32 || (bps == 1 && target_ == ie1g)) return row;
    const size_t n = size_t(width) * size_t(channels);
    if (bps > 8 && bps < 16 && bps != 12) {  // bit replication to 16 bits
      unpacked_.resize(n * 2);
      for (size_t i = 0; i < n; ++i) {
        const size_t bit = i * size_t(bps);
        uint32_t v = 0;
        // Collects the two or three bytes the sample touches. For 10 bits, sample 1 covers bits 10
        // to 19, so bytes 1 and 2 are joined and then shifted right by 4. Bytes past the row count
        // as 0.
        for (size_t b = bit / 8; b <= (bit + size_t(bps) - 1) / 8; ++b) v = v << 8 | (b < rowLimit_ ? row[b] : 0);
        const uint32_t s = v >> ((8 - (bit + size_t(bps)) % 8) % 8) & ((1u << bps) - 1);
        // The top bits are repeated below the sample so that full scale stays full: for 10 bits,
        // 1023 << 6 gives 65472 and 1023 >> 4 adds 63, which makes 65535.
        const uint16_t w = uint16_t(s << (16 - bps) | s >> (2 * bps - 16));
        std::memcpy(&unpacked_[2 * i], &w, 2);
      }
      return unpacked_.data();
    }
    if (bps == 12) {
      unpacked_.resize(n * 2);
      for (size_t i = 0; i < n; ++i) {
        const size_t bit = i * 12;
        const uint32_t v = uint32_t(row[bit / 8]) << 8 | row[bit / 8 + 1];
        // Two samples share three bytes: AB CD EF holds 0xABC and 0xDEF. Each is moved to the top
        // of its word, giving 0xABC0 and 0xDEF0.
        const uint16_t s = uint16_t(((bit & 7) ? v & 0xFFF : v >> 4) << 4);
        std::memcpy(&unpacked_[2 * i], &s, 2);
      }
      return unpacked_.data();
    }
    unpacked_.resize(n);
    const bool scaled = p_.Photometric != 3;  // palette indexes stay as they are
    const int max = (1 << bps) - 1;
    for (size_t i = 0; i < n; ++i) {
      const size_t bit = i * size_t(bps);
      // A window of two bytes covers a sample that crosses a byte border, as 3-bit samples do. In
      // the last byte of a row the second half of the window is 0, so nothing beyond the row is
      // read.
      const uint32_t v = (uint32_t(row[bit / 8]) << 8 | (bit / 8 + 1 < rowLimit_ ? row[bit / 8 + 1] : 0)) >>
                         (16 - bps - (bit & 7));
      const int s = int(v) & max;
      // Scaled with rounding so that the largest value becomes 255: for 4 bits 15 gives 255 and 7
      // gives 119, for 2 bits 1 gives 85.
      unpacked_[i] = scaled ? uint8_t((s * 255 + max / 2) / max) : uint8_t(s);
    }
    return unpacked_.data();
  }

  // Writes one decoded chunky row into the bitmap at (x, y), width pixels.
  void StoreRow(const uint8_t* row, int64_t x, int64_t y, int64_t width) {
    // Tiles may reach over the right and bottom edges of the page, so rows outside are dropped and
    // the width is cut to what remains.
    if (y < 0 || y >= bitmap_.Height() || x >= bitmap_.Width()) return;
    const int64_t w = std::min(width, int64_t(bitmap_.Width()) - x);
    uint8_t* dst = bitmap_.GetScanLine(int32_t(y));
    if (target_ == ie1g) {
      // Sample 1 is black for WhiteIsZero; the bitmap's 1 is white.
      const bool invert = p_.Photometric == 0;
      // A block starting on a byte border moves whole bytes first. The rest goes bit by bit, so
      // the target's bits past the end keep their value: 20 pixels are two bytes and four single
      // bits.
      if ((x & 7) == 0) {
        const size_t whole = size_t(w) / 8;
        uint8_t* d = dst + (x >> 3);
        if (invert)
          for (size_t i = 0; i < whole; ++i) d[i] = uint8_t(~row[i]);
        else
          std::memcpy(d, row, whole);
        for (int64_t i = int64_t(whole) * 8; i < w; ++i) {
          const int bit = (row[i >> 3] >> (7 - (i & 7))) & 1;
          const uint8_t m = uint8_t(0x80 >> (i & 7));
          // The target bit is set when the sample and the inversion differ, which covers both
          // photometric meanings in one test.
          if ((bit != 0) != invert) d[i >> 3] |= m;
          else d[i >> 3] &= uint8_t(~m);
        }
        return;
      }
      // A tile may start inside a byte when its width is no multiple of 8. At x = 20 the first
      // pixel goes to byte 2 under the mask 0x08, and its neighbours from the previous tile must
      // survive.
      for (int64_t i = 0; i < w; ++i) {
        const int bit = (row[i >> 3] >> (7 - (i & 7))) & 1;
        const int64_t px = x + i;
        const uint8_t m = uint8_t(0x80 >> (px & 7));
        if ((bit != 0) != invert) dst[px >> 3] |= m;
        else dst[px >> 3] &= uint8_t(~m);
      }
      return;
    }
    const int bytesPerPixel = IEBitsPerPixel(target_) / 8;
    uint8_t* alpha = nullptr;
    if (AlphaInUse()) {
      // Sized to the clipped width, the same number of pixels that is converted and then copied
      // into the mask.
      alphaRow_.resize(size_t(w));
      alpha = alphaRow_.data();
    }
    Layout unpacked = layout_;
    // The converter must see the size the samples have now: 4-bit samples arrive as bytes and
    // 12-bit ones as words.
    unpacked.bps = UnpackedBits(layout_.bps);
    RowConverter(unpacked, target_).Convert(row, int32_t(w), dst + size_t(x) * size_t(bytesPerPixel), alpha);
    if (alpha) std::memcpy(mask_->GetScanLine(int32_t(y)) + x, alpha, size_t(w));
  }

  // Chunky 8-bit RGB with horizontal differences, the common compressed
  // photo: summed and turned into the bitmap's blue-green-red in one pass.
  bool RgbDifferences() const {
    // The fast path skips PrepareRow, Unpack and StoreRow, so it must hold just where those would
    // do nothing but sum 8-bit differences and swap red with blue. Its list of compressions has to
    // match the one in PrepareRow. That the page is chunky is tested by the caller.
    const int64_t c = p_.Compression;
    return layout_.bps == 8 && layout_.spp == 3 && p_.Photometric == 2 && p_.Predictor == 2 &&
           (c == 5 || c == 8 || c == 32946 || c == kLzmaCompression) && target_ == ie24RGB && !AlphaInUse();
  }
  void StoreRgbDifferences(const uint8_t* src, int64_t x, int64_t y, int64_t width) {
    if (y < 0 || y >= bitmap_.Height() || x >= bitmap_.Width()) return;
    const int64_t w = std::min(width, int64_t(bitmap_.Width()) - x);
    uint8_t* dst = bitmap_.GetScanLine(int32_t(y)) + size_t(x) * 3;
    // The sums start at 0 in each row, so the first pixel is taken as stored. Cutting the row on
    // the right does no harm, since a pixel depends on those to its left.
    uint8_t r = 0, g = 0, b = 0;
    for (int64_t i = 0; i < w; ++i, src += 3, dst += 3) {
      r = uint8_t(r + src[0]), g = uint8_t(g + src[1]), b = uint8_t(b + src[2]);
      dst[0] = b, dst[1] = g, dst[2] = r;
    }
  }

  // Decodes one block (strip or tile) of rows x width pixels at (x, y);
  // planes holds one compressed span per plane (one for chunky pages).
  bool DecodeBlock(const std::vector<std::span<const uint8_t>>& planes, int64_t x, int64_t y, int64_t rows,
                   int64_t width) {
    // The number of spans tells the layout: with separate planes each buffer holds one channel,
    // otherwise one buffer holds them all.
    const bool planar = planes.size() > 1;
    const int channels = planar ? 1 : layout_.spp;
    const uint64_t rowBytes = RowBytes(width, channels, layout_.bps);
    // Unpack uses this as the end of the row, so it must be set before the first row is unpacked.
    rowLimit_ = size_t(rowBytes);
    std::vector<std::vector<uint8_t>>& decoded = decoded_;
    decoded.resize(planes.size());
    // The planes are decompressed in full before any row is put together, as a row needs a part of
    // each.
    for (size_t k = 0; k < planes.size(); ++k)
      if (!Decompress(planes[k], rows, rowBytes, width, decoded[k])) return false;
    std::vector<uint8_t> chunky;
    for (int64_t r = 0; r < rows; ++r) {
      // The last row of tiles is stored at full height, and what lies below the page is left out.
      if (y + r >= p_.ImageHeight) break;
      const uint8_t* row;
      if (!planar && RgbDifferences()) {
        StoreRgbDifferences(decoded[0].data() + size_t(r) * rowBytes, x, y + r, width);
        if (!ProgressStep(progress_)) return false;
        continue;
      }
      if (!planar) {
        uint8_t* raw = decoded[0].data() + size_t(r) * rowBytes;
        PrepareRow(raw, width, channels);
        row = Unpack(raw, width, channels);
      } else {
        // Gather the planes into one chunky row.
        const size_t unitBytes = size_t(UnpackedBits(layout_.bps) / 8);
        // Sample k of pixel i goes to (i * spp + k) * unitBytes: with three 16-bit planes, plane 1
        // of pixel 2 lands at byte 14. The unit is the unpacked size, since the samples are copied
        // after Unpack.
        chunky.resize(size_t(width) * size_t(layout_.spp) * unitBytes);
        for (size_t k = 0; k < planes.size(); ++k) {
          uint8_t* raw = decoded[k].data() + size_t(r) * rowBytes;
          PrepareRow(raw, width, 1);
          const uint8_t* s = Unpack(raw, width, 1);
          for (int64_t i = 0; i < width; ++i)
            std::memcpy(&chunky[(size_t(i) * size_t(layout_.spp) + k) * unitBytes], s + size_t(i) * unitBytes,
                        unitBytes);
        }
        row = chunky.data();
      }
      StoreRow(row, x, y + r, width);
      // False here is a cancelled read. The rows stored up to then stay in the bitmap.
      if (!ProgressStep(progress_)) return false;
    }
    return true;
  }

  // Decodes strip o (of every plane).
  bool DecodeStrip(size_t o, size_t stripsPerPlane, uint64_t rowBytesChunky) {
    const int64_t spp = p_.SamplesPerPixel, rps = p_.RowsPerStrip;
    const bool planar = p_.Planar == 2 && spp > 1;
    const int64_t row = int64_t(o) * rps;
    // The last strip may be shorter: 100 rows in strips of 16 leave 4 for strip 6.
    const int64_t rows = std::min(rps, p_.ImageHeight - row);
    std::vector<std::span<const uint8_t>> planes;
    for (int64_t k = 0; k < (planar ? spp : 1); ++k) {
      // The strips of one plane follow those of the plane before. With 10 strips per plane, strip
      // 4 of plane 2 is entry 24.
      const size_t i = size_t(k) * stripsPerPlane + o;
      auto b = BlockBytes(p_.StripOffsets, p_.StripByteCounts, i, uint64_t(rows) * rowBytesChunky);
      if (b.empty()) return Fail(progress_, "Strip outside the file");
      planes.push_back(b);
    }
    const bool ok = DecodeBlock(planes, 0, row, rows, p_.ImageWidth);
    // The spans are given back whether or not decoding worked, and must not be read after this.
    for (const auto& b : planes) bytes_.Release(b);
    return ok && !progress_.IsAborting();
  }

  bool ReadStrips() {
    const int64_t spp = p_.SamplesPerPixel, rps = p_.RowsPerStrip;
    const bool planar = p_.Planar == 2 && spp > 1;
    if (p_.Compression == 7 || p_.Compression == 6) return false;  // handled by the caller
    // With separate planes the offsets are shared out evenly, and a remainder that fills no plane
    // is left unused.
    const size_t stripsPerPlane = planar ? p_.StripOffsets.size() / size_t(spp) : p_.StripOffsets.size();
    if (planar && (spp > 10 || stripsPerPlane == 0)) return Fail(progress_, "Unsupported planar layout");
    // Despite its name, this is the row size of a single plane when the planes are stored apart.
    const uint64_t rowBytesChunky = RowBytes(p_.ImageWidth, planar ? 1 : spp, p_.BitsPerSample);
    // No more strips than the page has rows for: 100 rows in strips of 16 give 7. If fewer offsets
    // are listed, those are decoded and the rows below keep what the bitmap held.
    const size_t strips = std::min<size_t>(stripsPerPlane, size_t((p_.ImageHeight + rps - 1) / rps));
    // Large compressed pages are decoded a strip per worker; strips are
    // independent and fill disjoint rows.
    const uint64_t pageBytes = rowBytesChunky * uint64_t(p_.ImageHeight);
    const unsigned workers = std::min(UsableCores(), 4u);
    // Threads pay off from 8 MiB of decoded data in at least four strips: 2000 x 2000 pixels of
    // 8-bit RGB are 12,000,000 bytes and qualify. Uncompressed pages are mostly copying and stay
    // on one thread.
    if (workers < 2 || strips < 4 || pageBytes < (uint64_t(8) << 20) || p_.Compression == 1) {
      for (size_t o = 0; o < strips; ++o)
        if (!DecodeStrip(o, stripsPerPlane, rowBytesChunky)) return false;
      return true;
    }
    // Hands out strip numbers. Each increment gives a number to one worker, so no strip is decoded
    // twice, and a worker that is done early takes the next one.
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::string error;
    bool failed = false;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; ++t)
      pool.emplace_back([&] {
        // Progress is told by the caller's thread; workers share the abort flag.
        TProgressRec quiet;
        quiet.Aborting = progress_.Aborting;
        // A decoder per thread keeps the scratch buffers and rowLimit_ apart. The page, the bitmap
        // and the mask are shared, and each strip writes rows of its own.
        PageDecoder d(p_, bytes_, bitmap_, params_, quiet, mask_);
        d.target_ = target_;
        d.layout_ = layout_;
        for (size_t o; (o = next++) < strips && !progress_.IsAborting();)
          if (!d.DecodeStrip(o, stripsPerPlane, rowBytesChunky)) {
            // A worker stopped by another's failure has no reason of its own.
            std::lock_guard<std::mutex> g(lock);
            // Read here because lastError belongs to the worker's thread and is out of reach once
            // the worker has ended. The first text found is kept.
            if (error.empty()) error = lastError;
            failed = true;
            progress_.Abort();
            break;
          }
      });
    // After the join no worker is left, so failed and error can be read without the lock. They
    // must not be read earlier.
    for (std::thread& t : pool) t.join();
    // Fail is called again to store the reason for the calling thread.
    if (failed) return Fail(progress_, error.empty() ? "Damaged page" : error);
    // The workers counted rows on progress records of their own, so the caller's goes to the end
    // in one step.
    progress_.val = progress_.tot;
    return !progress_.IsAborting();
  }

  bool ReadTiles() {
    const int64_t tw = p_.TileWidth, tl = p_.TileLength, spp = p_.SamplesPerPixel;
    if (tw <= 0 || tl <= 0 || tw > kIEMaxBitmapSide || tl > kIEMaxBitmapSide) return Fail(progress_, "Bad tile size");
    const bool planar = p_.Planar == 2 && spp > 1;
    // Rounded up, so a page 1000 pixels wide with tiles of 256 has 4 across, the last one partly
    // outside.
    const int64_t across = (p_.ImageWidth + tw - 1) / tw, down = (p_.ImageHeight + tl - 1) / tl;
    const size_t perPlane = size_t(across * down);
    const size_t needed = perPlane * size_t(planar ? spp : 1);
    // The size of a whole tile in one plane. BlockBytes uses it as the least an uncompressed tile
    // must hold; tiles at the edge are stored in full.
    const uint64_t tileBytes = RowBytes(tw, planar ? 1 : spp, p_.BitsPerSample) * uint64_t(tl);
    const int64_t only = params_.TIFF_GetTile();
    if (only >= 0) {
      // One tile alone, as an image of its own.
      if (size_t(only) >= perPlane || size_t(only) >= p_.TileOffsets.size()) return Fail(progress_, "No such tile");
      std::vector<std::span<const uint8_t>> planes;
      for (int64_t k = 0; k < (planar ? spp : 1); ++k) {
        const size_t i = size_t(k) * perPlane + size_t(only);
        if (i >= p_.TileOffsets.size()) return Fail(progress_, "Tile outside the file");
        auto b = BlockBytes(p_.TileOffsets, p_.TileByteCounts, i, tileBytes);
        if (b.empty()) return Fail(progress_, "Tile outside the file");
        planes.push_back(b);
      }
      return DecodeBlock(planes, 0, 0, tl, tw);
    }
    // Checked once for the whole page, so the loops below can index the offsets directly.
    if (p_.TileOffsets.size() < needed) return Fail(progress_, "Too few tile offsets");
    for (int64_t ty = 0; ty < down; ++ty)
      for (int64_t tx = 0; tx < across; ++tx) {
        std::vector<std::span<const uint8_t>> planes;
        for (int64_t k = 0; k < (planar ? spp : 1); ++k) {
          // Tiles run left to right, then down, then plane by plane. With 4 across and 12 per
          // plane, tile 2 of row 1 is entry 6, and in plane 1 it is entry 18.
          const size_t i = size_t(k) * perPlane + size_t(ty * across + tx);
          auto b = BlockBytes(p_.TileOffsets, p_.TileByteCounts, i, tileBytes);
          if (b.empty()) return Fail(progress_, "Tile outside the file");
          planes.push_back(b);
        }
        // Set back to the first row of this tile row. DecodeBlock steps once per row for each
        // tile, so without this the count would grow with the number of tiles across.
        progress_.val = int32_t(ty * tl);
        const bool ok = DecodeBlock(planes, tx * tw, ty * tl, tl, tw);
        for (const auto& b : planes) bytes_.Release(b);
        if (!ok) return false;
      }
    return true;
  }

  TTiffPage& p_;
  const TTiffBytes& bytes_;
  TIEBitmap& bitmap_;
  TIOParams& params_;
  TProgressRec& progress_;
  TIEMask* mask_;
  TIEPixelFormat target_ = ie24RGB;
  Layout layout_;
  std::vector<uint8_t> unpacked_, alphaRow_;
  std::vector<std::vector<uint8_t>> decoded_;  // kept between blocks
  size_t rowLimit_ = 0;
};

// JPEG-compressed strips or tiles (compression 7), each a JPEG stream that
// may lean on the page's JPEGTables.
bool ReadJpegBlocks(TTiffPage& p, const TTiffBytes& bytes, TIEBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress) {
  // The same choice of tiles before strips that PageDecoder makes. Strips are treated as blocks of
  // page width, one across.
  const bool tiled = p.TileWidth > 0 && p.TileLength > 0 && !p.TileOffsets.empty();
  const std::vector<uint64_t>& offsets = tiled ? p.TileOffsets : p.StripOffsets;
  const std::vector<uint64_t>& counts = tiled ? p.TileByteCounts : p.StripByteCounts;
  if (offsets.empty()) return Fail(progress, "Page without strip offsets");
  const int64_t bw = tiled ? p.TileWidth : p.ImageWidth, bh = tiled ? p.TileLength : p.RowsPerStrip;
  const int64_t across = tiled ? (p.ImageWidth + bw - 1) / bw : 1;
  // The engine is handed to each block in turn, and the last argument of ReadJpegStream says
  // whether another block follows.
  std::unique_ptr<TIEGenericJPEG> engine;
  const bool haveTables = !p.JPEGTables.empty();
  TMemoryStream tables(p.JPEGTables);
  const size_t blocks = std::min<size_t>(offsets.size(), size_t(across * ((p.ImageHeight + bh - 1) / bh)));
  // The decoder works on the caller's parameters, so the values that describe the page are noted
  // here and set back after the loop. Otherwise they could end up describing a single block.
  const int32_t dpiX = params.DpiX(), dpiY = params.DpiY(), width = params.Width(), height = params.Height();
  const int32_t ow = params.OriginalWidth(), oh = params.OriginalHeight(), count = params.ImageCount();
  for (size_t i = 0; i < blocks; ++i) {
    const uint64_t off = offsets[i];
    if (off >= bytes.Available()) return Fail(progress, "Strip outside the file");
    uint64_t n = i < counts.size() ? counts[i] : 0;
    // A missing, zero or overlong count is read as everything up to the end of the file.
    if (n == 0 || n > bytes.Available() - off) n = bytes.Available() - off;
    auto span = bytes.At(off, n);
    TMemoryStream block(std::vector<uint8_t>(span.begin(), span.end()));
    TIEBitmap part;
    TJpegReadOptions o;
    // When the page says RGB and shares its tables, the components are asked for as stored:
    // turning them from YCbCr to RGB would give false colours.
    o.KeepYCbCr = haveTables && p.Photometric == 2;
    o.ReadMetadata = false;
    o.InvertCMYK = p.Photometric == 5;
    o.DropAppliedProfile = false;
    o.NativePixelFormat = params.NativePixelFormat();
    // Each block has its own abort flag, so trouble inside one does not by itself cancel the page.
    std::atomic<bool> aborting{false};
    TProgressRec silent;
    NullProgressRec(aborting, true, silent);
    // The shared tables are read again for each block, so their stream has to be rewound.
    tables.SetPosition(0);
    try {
      ReadJpegStream(block, haveTables ? &tables : nullptr, part, params, silent, o, engine, i + 1 < blocks);
    } catch (const std::exception& e) {
      // A block that stands alone passes its exception on. With shared tables it is noted as
      // aborted instead, and whatever was decoded is still used.
      if (!haveTables) throw;
      aborting = true;
    }
    // Failure is declared when nothing came out of the block; a partly decoded one is kept.
    if (aborting && part.IsEmpty()) return Fail(progress, "JPEG data damaged");
    const bool unconverted = params.JPEG_ColorSpace() == ioJPEG_YCbCr;
    // Set again after each block so that the parameters keep describing the page and not the JPEG
    // stream.
    params.SetSamplesPerPixel(int32_t(p.SamplesPerPixel));
    params.SetBitsPerSample(int32_t(p.BitsPerSample));
    if (!part.IsEmpty()) {
      // Components kept as stored are red, green, blue in that order.
      if (o.KeepYCbCr && unconverted && part.PixelFormat() == ie24RGB)
        for (int32_t r = 0; r < part.Height(); ++r) {
          uint8_t* s = part.GetScanLine(r);
          // The bitmap starts with blue, so the first and third bytes change places.
          for (int32_t x = 0; x < part.Width(); ++x) std::swap(s[3 * x], s[3 * x + 2]);
        }
      // Converted to the page's format first, since the block is then copied into the page bitmap
      // as it is.
      if (part.PixelFormat() != bitmap.PixelFormat()) {
        TIEBitmap conv;
        conv.Allocate(part.Width(), part.Height(), bitmap.PixelFormat());
        conv.CopyAndConvertFormat(part);
        part = conv;
      }
      // Blocks run left to right, then down: with 4 across, block 5 goes to one block width and
      // one block height.
      const int64_t x = tiled ? int64_t(i % size_t(across)) * bw : 0, y = int64_t(i / size_t(across)) * bh;
      // Tiles are coded at full size, so the part beyond the page is cut off. A block wholly
      // outside gives a size of 0 or less and is not copied.
      const int32_t w = int32_t(std::min<int64_t>(part.Width(), bitmap.Width() - x));
      const int32_t h = int32_t(std::min<int64_t>(part.Height(), bitmap.Height() - y));
      if (w > 0 && h > 0) part.CopyRectTo(bitmap, 0, 0, int32_t(x), int32_t(y), w, h);
    }
    // A cancelled read leaves the loop rather than the function, so the parameters below are still
    // put back.
    if (!ProgressStep(progress)) break;
  }
  params.SetDpiX(dpiX);
  params.SetDpiY(dpiY);
  params.SetWidth(width);
  params.SetHeight(height);
  params.SetOriginalWidth(ow);
  params.SetOriginalHeight(oh);
  params.SetImageCount(count);
  return !progress.IsAborting();
}

// Decodes a whole JPEG stream into part, converted to format.
bool DecodeJpeg(TMemoryStream& s, TIEPixelFormat format, TIEBitmap& part) {
  // Uses parameters and a progress record of its own, so the page's values and abort flag are not
  // touched. The test is whether a picture came out: one that broke off partway counts as decoded.
  TIOParams scratch;
  TJpegReadOptions o;
  o.ReadMetadata = false;
  std::atomic<bool> aborting{false};
  TProgressRec silent;
  NullProgressRec(aborting, true, silent);
  ReadJpegStream(s, nullptr, part, scratch, silent, o);
  if (part.IsEmpty()) return false;
  if (part.PixelFormat() != format) {
    TIEBitmap conv;
    conv.Allocate(part.Width(), part.Height(), format);
    conv.CopyAndConvertFormat(part);
    part = conv;
  }
  return true;
}

// A baseline JPEG stream of width x rows pixels made from the old-style
// table tags (quantisation 519, DC 520 and AC 521 Huffman tables, restart
// interval 515) around the scan data of one strip or tile; empty when a
// table is missing or lies outside the file.
std::vector<uint8_t> JpegFromTables(const TTiffPage& p, const TTiffBytes& bytes, std::span<const uint8_t> scan,
                                    int64_t width, int64_t rows) {
  const TIETIFFIFDReader& d = p.MainIFD;
  const std::vector<uint64_t> q = d.ReadArrayIntegers(519), dc = d.ReadArrayIntegers(520),
                              ac = d.ReadArrayIntegers(521);
  // A component needs one table from each of the three lists, so the shortest list sets the
  // number. A JPEG scan takes four components at the most.
  const size_t components =
      std::min<size_t>({q.size(), dc.size(), ac.size(), size_t(4), size_t(std::max<int64_t>(0, p.SamplesPerPixel))});
  // A JPEG frame stores both sides in 16 bits. An empty result tells the caller that no stream
  // could be built.
  if (components == 0 || width <= 0 || rows <= 0 || width > 65535 || rows > 65535) return {};
  std::vector<uint8_t> out{0xFF, 0xD8};
  const auto segment = [&](uint8_t marker, const std::vector<uint8_t>& payload) {
    // A segment's length includes its own two bytes: a quantisation table with its number is 65
    // bytes and is written as 67, or 0x00 0x43.
    const size_t n = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), payload.begin(), payload.end());
  };
  const auto high = [](int64_t v) { return uint8_t(v >> 8); };
  // Three samples are YCbCr unless the page says RGB (an Adobe marker
  // without a transform tells the decoder so).
  if (p.Photometric == 2 && components == 3) segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0});
  else segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0});
  for (size_t k = 0; k < components; ++k) {
    const std::span<const uint8_t> table = bytes.At(q[k], 64);
    if (table.empty()) return {};
    // The first byte holds the precision, 0 for 8 bits, and the table number. Component k always
    // uses table k, here and in the headers below.
    std::vector<uint8_t> payload{uint8_t(k)};
    payload.insert(payload.end(), table.begin(), table.end());
    segment(0xDB, payload);
  }
  // The frame header gives 8 bits per sample, then the height before the width, each with the high
  // byte first.
  std::vector<uint8_t> frame{8, high(rows), uint8_t(rows), high(width), uint8_t(width), uint8_t(components)};
  for (size_t k = 0; k < components; ++k) {
    // The first component of a three-part YCbCr page carries the subsampling: 2 across and 2 down
    // give 0x22. The others are 0x11, as are the components of pages in other colour spaces.
    const bool luma = k == 0 && p.Photometric == 6 && components == 3;
    frame.insert(frame.end(), {uint8_t(k + 1), uint8_t(luma ? p.YCbCrSubH << 4 | p.YCbCrSubV : 0x11), uint8_t(k)});
  }
  segment(0xC0, frame);
  // Bit 4 of the table byte separates AC from DC: 0x01 is DC table 1 and 0x11 is AC table 1.
  for (const auto& [list, tableClass] : {std::pair{&dc, 0}, std::pair{&ac, 0x10}})
    for (size_t k = 0; k < components; ++k) {
      const uint64_t at = (*list)[k];
      const std::span<const uint8_t> lengths = bytes.At(at, 16);
      if (lengths.empty()) return {};
      size_t total = 0;
      // The 16 counts give the number of codes of each length, so their sum is the number of value
      // bytes that follow.
      for (uint8_t n : lengths) total += n;
      const std::span<const uint8_t> values = bytes.At(at + 16, total);
      // There are 256 different byte values, so a larger sum is no real table. An empty table or
      // one running past the file is refused as well.
      if (total > 256 || values.empty()) return {};
      std::vector<uint8_t> payload{uint8_t(tableClass + int(k))};
      payload.insert(payload.end(), lengths.begin(), lengths.end());
      payload.insert(payload.end(), values.begin(), values.end());
      segment(0xC4, payload);
    }
  const int64_t restart = d.ReadInteger(515, 0);
  if (restart > 0 && restart <= 65535) segment(0xDD, {high(restart), uint8_t(restart)});
  std::vector<uint8_t> start{uint8_t(components)};
  // Each component names its DC and AC tables in the two halves of a byte, so component 2 gets
  // 0x11.
  for (size_t k = 0; k < components; ++k) start.insert(start.end(), {uint8_t(k + 1), uint8_t(k << 4 | k)});
  // Coefficients 0 to 63 in a single pass, as a baseline scan requires.
  start.insert(start.end(), {0, 63, 0});
  segment(0xDA, start);
  out.insert(out.end(), scan.begin(), scan.end());
  // The strip holds bare scan data, so the end marker is added here.
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Old-style JPEG whose strips or tiles hold bare scan data: each block made
// into a JPEG stream from the table tags and decoded into its place.
bool ReadJpegFromTables(TTiffPage& p, const TTiffBytes& bytes, TIEBitmap& bitmap, TProgressRec& progress) {
  const bool tiled = p.TileWidth > 0 && p.TileLength > 0 && !p.TileOffsets.empty();
  const std::vector<uint64_t>& offsets = tiled ? p.TileOffsets : p.StripOffsets;
  const std::vector<uint64_t>& counts = tiled ? p.TileByteCounts : p.StripByteCounts;
  const int64_t blockWidth = tiled ? p.TileWidth : p.ImageWidth, blockRows = tiled ? p.TileLength : p.RowsPerStrip;
  // Both sizes are divisors or steps below, so zero has to be refused before the loop.
  if (blockWidth <= 0 || blockRows <= 0) return Fail(progress, "Bad tile size");
  const int64_t across = (p.ImageWidth + blockWidth - 1) / blockWidth;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t x = int64_t(i % size_t(across)) * blockWidth, y = int64_t(i / size_t(across)) * blockRows;
    // Offsets beyond the last row of the page are left unread.
    if (y >= p.ImageHeight) break;
    const uint64_t off = offsets[i];
    if (off >= bytes.Available()) return Fail(progress, "Strip outside the file");
    uint64_t n = i < counts.size() ? counts[i] : 0;
    if (n == 0 || n > bytes.Available() - off) n = bytes.Available() - off;
    // A tile is coded at full height even where it leaves the page, while the last strip holds
    // just the rows that remain. The frame header has to state the coded height.
    const int64_t rows = tiled ? blockRows : std::min(blockRows, p.ImageHeight - y);
    std::vector<uint8_t> jpeg = JpegFromTables(p, bytes, bytes.At(off, n), blockWidth, rows);
    if (jpeg.empty()) return Fail(progress, "Old-style JPEG tables missing");
    TMemoryStream s(std::move(jpeg));
    TIEBitmap part;
    if (!DecodeJpeg(s, bitmap.PixelFormat(), part)) return Fail(progress, "JPEG data damaged");
    const int32_t w = int32_t(std::min<int64_t>(part.Width(), bitmap.Width() - x)),
                  h = int32_t(std::min<int64_t>(part.Height(), bitmap.Height() - y));
    if (w > 0 && h > 0) part.CopyRectTo(bitmap, 0, 0, int32_t(x), int32_t(y), w, h);
    progress.val = int32_t(y);
    if (!ProgressStep(progress)) return false;
  }
  return true;
}

// Old-style JPEG: the interchange-format stream, or a JPEG stream at the
// first strip, or bare scans with the table tags.
bool ReadOldJpeg(TTiffPage& p, const TTiffBytes& bytes, TIEBitmap& bitmap, TProgressRec& progress) {
  // Without an interchange stream but with quantisation tables, the first two bytes decide. FF D8
  // starts a complete JPEG stream, which is read below; anything else is bare scan data and needs
  // the tables.
  if (p.JPEGInterchangeFormat <= 0 && p.MainIFD.Has(519)) {
    const std::vector<uint64_t>& first = p.StripOffsets.empty() ? p.TileOffsets : p.StripOffsets;
    const std::span<const uint8_t> head = first.empty() ? std::span<const uint8_t>() : bytes.At(first[0], 2);
    if (head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) return ReadJpegFromTables(p, bytes, bitmap, progress);
  }
  uint64_t start = 0, length = 0;
  // The interchange stream comes first, then the first strip; a page with neither cannot be read.
  if (p.JPEGInterchangeFormat > 0) {
    start = uint64_t(p.JPEGInterchangeFormat);
    length = uint64_t(std::max<int64_t>(0, p.JPEGInterchangeFormatLength));
  } else if (!p.StripOffsets.empty()) {
    start = p.StripOffsets[0];
  } else {
    return Fail(progress, "Old-style JPEG page without a JPEG stream");
  }
  if (start >= bytes.Available()) return Fail(progress, "JPEG stream outside the file");
  auto rest = bytes.At(start, bytes.Available() - start);
  TMemoryStream s(std::vector<uint8_t>(rest.begin(), rest.end()));
  // A missing or overlong length is replaced by one measured from the stream itself. Until then
  // the copy runs to the end of the file, and the two lines after this cut it.
  if (length == 0 || length > rest.size()) length = IEGetJpegLength(s);
  s.SetPosition(0);
  s.SetSize(int64_t(std::min<uint64_t>(length, rest.size())));
  // Tables alone in the interchange stream: the scan data are the strips.
  const std::vector<uint8_t>& head = s.Bytes();
  bool hasScan = false;
  // Looks for the start-of-scan marker FF DA; its absence means the stream has headers and tables
  // but no picture.
  for (size_t i = 0; i + 1 < head.size() && !hasScan; ++i) hasScan = head[i] == 0xFF && head[i + 1] == 0xDA;
  if (!hasScan && p.JPEGInterchangeFormat > 0) {
    // Appended at the end, strip after strip in page order, so that headers and scans form one
    // stream.
    s.SetPosition(s.Size());
    for (size_t i = 0; i < p.StripOffsets.size(); ++i) {
      const uint64_t off = p.StripOffsets[i];
      if (off >= bytes.Available()) return Fail(progress, "Strip outside the file");
      uint64_t n = i < p.StripByteCounts.size() ? p.StripByteCounts[i] : 0;
      if (n == 0 || n > bytes.Available() - off) n = bytes.Available() - off;
      // Checked before each strip, because overlong counts could make the joined stream far larger
      // than the file.
      if (uint64_t(s.Size()) + n > uint64_t(limits::kMaxInMemoryBytes)) return Fail(progress, "Strip too large");
      auto strip = bytes.At(off, n);
      s.WriteBuffer(strip.data(), int64_t(strip.size()));
    }
    s.SetPosition(0);
  }
  TIEBitmap part;
  if (!DecodeJpeg(s, bitmap.PixelFormat(), part)) return Fail(progress, "JPEG data damaged");
  // The stream's size may differ from the tags, so the area common to both is copied from the top
  // left corner.
  part.CopyRectTo(bitmap, 0, 0, 0, 0, std::min(part.Width(), bitmap.Width()), std::min(part.Height(), bitmap.Height()));
  return true;
}

// YCbCr pages without JPEG: blocks of h x v luma samples and one Cb, Cr pair.
bool ReadYCbCr(TTiffPage& p, const TTiffBytes& bytes, TIEBitmap& bitmap, TProgressRec& progress) {
  const int64_t h = p.YCbCrSubH, v = p.YCbCrSubV;
  if ((h != 1 && h != 2 && h != 4) || (v != 1 && v != 2 && v != 4) || p.Planar != 1 || p.StripOffsets.empty() ||
      p.BitsPerSample != 8 || (p.Compression != 1 && p.Compression != 5 && p.Compression != 8 &&
                               p.Compression != 32946 && p.Compression != 32773 &&
                               p.Compression != kLzmaCompression))
    return Fail(progress, "Unsupported YCbCr layout");
  // With 2 x 2 subsampling a unit is 6 bytes for 4 pixels: four luma samples, then Cb and Cr. A
  // page 101 pixels wide has 51 units across, so a band of two rows takes 306 bytes.
  const int64_t unit = h * v + 2, blocksAcross = (p.ImageWidth + h - 1) / h;
  // Units span v rows, so a strip's height is rounded up to a multiple of v: 5 rows become 6 when
  // v is 2.
  const int64_t rps = std::max<int64_t>(v, (p.RowsPerStrip + v - 1) / v * v);
  const uint64_t bandBytes = uint64_t(blocksAcross * unit);
  auto ref = [&](int i, double def) { return p.MainIFD.ReadNumber(532, uint64_t(i), def); };
  // Codes for black and white of each component. Without the tag luma uses 0 to 255 and chroma is
  // centred on 128.
  const double yBlack = ref(0, 0), yWhite = ref(1, 255), cbBlack = ref(2, 128), cbWhite = ref(3, 255),
               crBlack = ref(4, 128), crWhite = ref(5, 255);
  // The weights of red, green and blue in luma; without the tag those of ITU-R BT.601 are used.
  const double lr = p.MainIFD.ReadNumber(529, 0, 0.299), lg = p.MainIFD.ReadNumber(529, 1, 0.587),
               lb = p.MainIFD.ReadNumber(529, 2, 0.114);
  int64_t row = 0;
  for (size_t s = 0; s < p.StripOffsets.size() && row < p.ImageHeight; ++s, row += rps) {
    const int64_t rows = std::min(rps, p.ImageHeight - row), bands = (rows + v - 1) / v;
    const uint64_t off = p.StripOffsets[s];
    if (off >= bytes.Available()) return Fail(progress, "Strip outside the file");
    uint64_t n = s < p.StripByteCounts.size() ? p.StripByteCounts[s] : 0;
    if (n == 0 || n > bytes.Available() - off) n = bytes.Available() - off;
    auto in = bytes.At(off, n);
    const uint64_t total = bandBytes * uint64_t(bands);
    if (total > uint64_t(limits::kMaxInMemoryBytes)) return Fail(progress, "Strip too large");
    // Starts as zeros, so data that ends early leaves zero samples instead of stray memory.
    std::vector<uint8_t> data(size_t(total), 0);
    if (p.Compression == 1) std::memcpy(data.data(), in.data(), std::min<size_t>(in.size(), data.size()));
    else if (p.Compression == 5) {
      std::vector<uint8_t> d;
      // The stored fill order is passed on here, because this path does not reverse the bits
      // beforehand.
      if (!TIFFLZWDecode(in.data(), in.size(), data.size(), int(p.FillOrder), d))
        return Fail(progress, "LZW decoding error");
      if (!d.empty()) std::memcpy(data.data(), d.data(), d.size());
    } else if (p.Compression == 32773) {
      PackBitsDecode(in.data(), in.size(), data.data(), data.size());
    } else if (p.Compression == kLzmaCompression) {
      TiffLzmaDecompressInto(in.data(), in.size(), data.data(), data.size());
    } else {
      auto d = IEZDecompress(in.data(), in.size(), data.size(), data.size());
      if (!d.empty()) std::memcpy(data.data(), d.data(), d.size());
    }
    for (int64_t b = 0; b < bands; ++b)
      for (int64_t bx = 0; bx < blocksAcross; ++bx) {
        const uint8_t* u = data.data() + size_t(b) * bandBytes + size_t(bx * unit);
        // Scaled so that the white code gives 127 and the centre gives 0. If both codes are equal
        // the divisor becomes 1, which avoids a division by zero.
        const double cb = (double(u[h * v]) - cbBlack) * 127.0 / (cbWhite - cbBlack == 0 ? 1 : cbWhite - cbBlack);
        const double cr = (double(u[h * v + 1]) - crBlack) * 127.0 / (crWhite - crBlack == 0 ? 1 : crWhite - crBlack);
        for (int64_t j = 0; j < v; ++j) {
          const int64_t y = row + b * v + j;
          // The last band and the last unit may hold samples beyond the page, and these are
          // skipped.
          if (y >= p.ImageHeight) break;
          uint8_t* dst = bitmap.GetScanLine(int32_t(y));
          for (int64_t i = 0; i < h; ++i) {
            const int64_t x = bx * h + i;
            if (x >= p.ImageWidth) break;
            const double yy = (double(u[j * h + i]) - yBlack) * 255.0 / (yWhite - yBlack == 0 ? 1 : yWhite - yBlack);
            // With the default weights the factors are 1.402 for red and 1.772 for blue.
            const double r = yy + cr * (2 - 2 * lr), bl = yy + cb * (2 - 2 * lb);
            // Green is what is left of luma once red and blue have taken their shares. It uses the
            // unclamped values: for Y = 100 and neutral chroma this is (100 - 11.4 - 29.9) / 0.587
            // = 100.
            const double g = (yy - lb * bl - lr * r) / lg;
            dst[3 * x + 2] = uint8_t(std::clamp(std::lround(r), 0L, 255L));
            dst[3 * x + 1] = uint8_t(std::clamp(std::lround(g), 0L, 255L));
            dst[3 * x] = uint8_t(std::clamp(std::lround(bl), 0L, 255L));
          }
        }
      }
    progress.val = int32_t(row);
    if (!ProgressStep(progress)) return false;
  }
  return true;
}

bool LoadPage(TTiffPage& page, const TTiffBytes& bytes, TIOParams& params, TProgressRec& progress, int32_t& numi,
              bool isExifData, const TTIFFHeader* providedHeader, bool& found) {
  // The return value and found say different things: false means no readable header, true with
  // found false means that the page asked for does not exist. numi carries the page count in that
  // case too.
  found = false;
  TTiffHeaderInfo header;
  if (!TIFFReadHeader(bytes, providedHeader, header)) return Fail(progress, "Not a TIFF file");
  TIETIFFIFDReader& main = page.MainIFD;
  main.Attach(bytes);
  main.LittleEndian = header.LittleEndian;
  main.IsBigTIFF = header.BigTIFF;
  main.DataPosSize = header.OffsetSize;
  found = main.ReadIFD(params.TIFF_ImageIndex(), header.FirstIFD, numi);
  page.PageCount = numi;
  if (!found) return true;
  if (params.TIFF_SubIndex() >= 0) {
    const int64_t sub = main.ReadInteger(330, 0, uint64_t(params.TIFF_SubIndex()));
    if (sub > 0) {
      // Read through a copy, so a sub-directory that cannot be read leaves the main page in use.
      // This comes before the EXIF and GPS pointers, which are then taken from the directory
      // chosen.
      TIETIFFIFDReader subReader = main;
      if (subReader.ReadSingleIFD(uint64_t(sub))) main = subReader;
    }
  }
  ReadSubIFD(main, 34665, bytes, page.ExifIFD, page.HasExif);
  if (!page.HasExif && isExifData) {
    // In a bare EXIF block the tags may stand in the main directory itself, so that directory
    // serves as the EXIF one.
    page.ExifIFD = main;
    page.HasExif = true;
  }
  ReadSubIFD(main, 34853, bytes, page.GpsIFD, page.HasGps);
  // The interoperability pointer is a tag of the EXIF directory, so that one has to be loaded
  // first.
  if (page.HasExif) ReadSubIFD(page.ExifIFD, 40965, bytes, page.InteropIFD, page.HasInterop);
  return true;
}

}  // namespace

// The reason for the last failed read on the calling thread, empty if the last one succeeded. The
// reference shows the text of the next read once that has run, so keep a copy if it must last.
const std::string& TIFFLastError() { return lastError; }

// The two deflate codes, 8 and 32946, are decoded alike but reported under different names. A
// value without a case gives ioTIFF_UNKNOWN.
TIOTIFFCompression ConvertTIFFCompressionTag(int64_t value) {
  switch (value) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    case 3: return ioTIFF_G3FAX2D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 32773: return ioTIFF_PACKBITS;
    case 32946: return ioTIFF_ZIP;
    case 8: return ioTIFF_DEFLATE;
    default: return ioTIFF_UNKNOWN;
  }
}

// 0 has no case of its own and is covered by the default, together with values not listed.
TIOTIFFPhotometInterpret ConvertTIFFPhotometTag(int64_t value) {
  switch (value) {
    case 1: return ioTIFF_BLACKISZERO;
    case 2: return ioTIFF_RGB;
    case 3: return ioTIFF_RGBPALETTE;
    case 4: return ioTIFF_TRANSPMASK;
    case 5: return ioTIFF_CMYK;
    case 6: return ioTIFF_YCBCR;
    case 8: return ioTIFF_CIELAB;
    default: return ioTIFF_WHITEISZERO;
  }
}

void TIFFReadBytes(TIEBitmap* bitmap, const TTiffBytes& bytes, int32_t& numi, TIOParams& params,
                   TProgressRec& progress, bool preview, std::unique_ptr<TIEMask>* alpha, bool ignoreAlpha,
                   bool isExifThumb, bool isExifData, const TTIFFHeader* providedHeader) {
  // Cleared first, so a text found after the call belongs to this read.
  lastError.clear();
  numi = 0;
  TTiffPage page;
  bool found = false;
  // A page number beyond the end returns without an error; the caller sees it from numi and the
  // untouched bitmap.
  if (!LoadPage(page, bytes, params, progress, numi, isExifData, providedHeader, found) || !found) return;
  if (!ReadImageTags(page, params, progress)) return;
  TIFFReadMetadata(page, params);
  // An EXIF block describes no page of its own, so it has no size.
  if (!isExifThumb && !isExifData && (params.Width() == 0 || params.Height() == 0)) {
    Fail(progress, "Page without a size");
    return;
  }
  // Everything before this works on tags alone, so a preview costs no pixel decoding and needs no
  // bitmap.
  if (preview || !bitmap) return;

  const int64_t spp = page.SamplesPerPixel;
  // The conditions take in the cases in which ChooseAlpha or the palette converter finds an alpha
  // sample, and some in which it does not; the mask then stays fully opaque.
  const bool needMask =
      !ignoreAlpha && alpha &&
      ((spp >= 4 && !page.ExtraSamples.empty()) || (spp == 2 && page.BitsPerSample == 8) ||
       (spp >= 2 && !page.ExtraSamples.empty() && page.ExtraSamples[0] == 1) || (spp == 4 && page.Photometric == 2));
  TIEMask* mask = nullptr;
  if (needMask) {
    // A mask the caller already holds is reused.
    if (!*alpha) *alpha = std::make_unique<TIEMask>();
    mask = alpha->get();
  }
  if (isExifThumb && (page.ImageWidth > kMaxExifThumbSide || page.ImageHeight > kMaxExifThumbSide)) {
    Fail(progress, "Thumbnail too large");
    return;
  }
  if (page.ImageWidth <= 0 || page.ImageHeight <= 0 || page.ImageWidth > kIEMaxBitmapSide ||
      page.ImageHeight > kIEMaxBitmapSide) {
    Fail(progress, "Bad page size");
    return;
  }
  // Compression 6 is old-style JPEG, and so is a page that carries an interchange stream, unless
  // its compression is LZW or new-style JPEG. Processes from 2 upwards are left out.
  const bool oldJpeg = (page.Compression == 6 ||
                        (page.JPEGInterchangeFormat != 0 && page.Compression != 5 && page.Compression != 7)) &&
                       page.JPEGProc < 2;
  const bool jpeg = page.Compression == 7;
  const bool ycbcr = page.Photometric == 6 && !jpeg && !oldJpeg;
  if (!oldJpeg && !jpeg && !ycbcr && !LayoutSupported(page)) {
    Fail(progress, "Unsupported sample layout");
    return;
  }
  // The general choice is made first and then overruled for the JPEG and YCbCr readers, which do
  // not go through RowConverter.
  TIEPixelFormat target = TargetFormat(page, params.NativePixelFormat());
  if (oldJpeg || ycbcr) target = ie24RGB;
  if (jpeg) target = params.NativePixelFormat() && page.Photometric == 5 ? ieCMYK
                     : page.Photometric == 1 && params.NativePixelFormat() ? ie8g
                                                                           : ie24RGB;
  if (!bitmap->Allocate(int32_t(page.ImageWidth), int32_t(page.ImageHeight), target)) {
    Fail(progress, "Cannot allocate the bitmap");
    return;
  }
  // All bits set is white, so rows that never get decoded stay white.
  if (target == ie1g) std::memset(bitmap->Bits(), 0xFF, bitmap->BitsSize());
  if (target == ie8p)
    for (size_t i = 0; i < page.ColorMap.size() && i < 256; ++i) bitmap->SetPalette(int(i), page.ColorMap[i]);
  if (target == ie8p) bitmap->SetPaletteUsed(int(std::min<size_t>(256, page.ColorMap.size())));
  if (mask) {
    mask->AllocateBits(int32_t(page.ImageWidth), int32_t(page.ImageHeight), 8);
    // Opaque to begin with, so pixels without an alpha sample stay visible. SyncFull further down
    // works out the full flag from the values that were really written.
    mask->Fill(255);
    mask->SetFull(false);
  }
  // The bitmap is switched to write access while decoding, and the caller's setting is put back on
  // success and failure alike.
  const uint8_t access = bitmap->Access();
  bitmap->SetAccess(iedWrite);
  bool ok;
  if (oldJpeg) ok = ReadOldJpeg(page, bytes, *bitmap, progress);
  else if (jpeg) ok = ReadJpegBlocks(page, bytes, *bitmap, params, progress);
  else if (ycbcr) ok = ReadYCbCr(page, bytes, *bitmap, progress);
  else ok = PageDecoder(page, bytes, *bitmap, params, progress, mask).Run(target);
  bitmap->SetAccess(access);
  if (!ok) {
    // Some paths return false without giving a reason; they get a general one here so that a
    // failed read is not silent.
    if (!progress.IsAborting()) Fail(progress, "Damaged page");
    return;
  }
  if (mask) mask->SyncFull();
  if (target == ie32f && !params.NativePixelFormat()) {
    // Normalised while still float: once converted to 8 bits, values outside 0 to 1 could not be
    // brought back.
    if (params.TIFF_Normalize32fImages()) bitmap->Normalize();
    TIEBitmap rgb;
    rgb.Allocate(bitmap->Width(), bitmap->Height(), ie24RGB);
    rgb.CopyAndConvertFormat(*bitmap);
    *bitmap = rgb;
  } else if (target == ie32f && params.TIFF_Normalize32fImages()) {
    bitmap->Normalize();
  }
  // Orientation 1 is upright and needs no turning.
  if (params.TIFF_EnableAdjustOrientation() && page.Orientation > 1) {
    IEAdjustEXIFOrientation(*bitmap, int32_t(page.Orientation));
    if (mask) {
      // Turn the mask the same way.
      TIEBitmap m(mask->Width(), mask->Height(), ie8g);
      // The mask is turned by way of an 8-bit grey bitmap, so that it goes through the same
      // function as the picture.
      for (int32_t y = 0; y < mask->Height(); ++y) std::memcpy(m.GetScanLine(y), mask->GetScanLine(y), size_t(mask->Width()));
      IEAdjustEXIFOrientation(m, int32_t(page.Orientation));
      // A quarter turn swaps width and height, so the mask is allocated anew before the rows are
      // copied back.
      mask->AllocateBits(m.Width(), m.Height(), 8);
      for (int32_t y = 0; y < m.Height(); ++y) std::memcpy(mask->GetScanLine(y), m.GetScanLine(y), size_t(m.Width()));
      mask->SyncFull();
    }
  }
}

void TIFFReadStream(TIEBitmap* bitmap, TStream& stream, int32_t& numi, TIOParams& params, TProgressRec& progress,
                    bool preview, std::unique_ptr<TIEMask>* alpha, bool translateBase, bool ignoreAlpha,
                    bool isExifThumb, bool isExifData, const TTIFFHeader* providedHeader) {
  const int64_t start = stream.Position();
  // With translateBase the offsets in the file count from where the stream stands, as for a TIFF
  // embedded in another file; otherwise they count from 0.
  const int64_t base = translateBase ? start : 0;
  TTiffBytes bytes;
  // The byte view points into this vector or the mapping after it, so both have to live until
  // TIFFReadBytes returns.
  std::vector<uint8_t> held;
  MappedFile map;
  if (auto* mem = dynamic_cast<TMemoryStream*>(&stream)) {
    // A memory stream is read in place, without a copy, so its content must not change during the
    // read.
    bytes.data = mem->Memory();
    bytes.size = size_t(mem->Size());
    // The base is kept within the data, so a position past the end gives an empty view instead of
    // a negative length.
    bytes.base = size_t(std::clamp<int64_t>(base, 0, mem->Size()));
  } else if (auto* file = dynamic_cast<TFileStream*>(&stream); file && map.Open(file->FileName(), stream.Size())) {
    // A file is read in place: its strips are paged in as they are decoded.
    bytes.data = map.data;
    bytes.size = map.size;
    bytes.base = size_t(std::clamp<int64_t>(base, 0, int64_t(map.size)));
    bytes.mapped = true;
  } else {
    const int64_t size = stream.Size();
    if (size - base > limits::kMaxInMemoryBytes) {
      numi = 0;
      Fail(progress, "File too large");
      return;
    }
    // The copy starts at the base, so its first byte is offset 0 and no base is set on the view.
    stream.SetPosition(base);
    held.resize(size_t(std::max<int64_t>(0, size - base)));
    // A short read cuts the buffer to what arrived, and a negative result counts as nothing.
    held.resize(size_t(std::max<int64_t>(0, stream.Read(held.data(), int64_t(held.size())))));
    bytes.data = held.data();
    bytes.size = held.size();
  }
  // A header away from the base (offsets counted from 0) is read where the
  // stream stands.
  TTIFFHeader header;
  const TTIFFHeader* given = providedHeader;
  // Above 0 when translateBase is off and the stream does not stand at its beginning: at position
  // 100 the header is read from 100 while the offsets in it still count from 0.
  const int64_t rel = start - base;
  if (!given && rel > 0) {
    auto h = bytes.At(uint64_t(rel), 8);
    if (h.empty()) {
      Fail(progress, "Not a TIFF file");
      return;
    }
    std::memcpy(&header, h.data(), 8);
    // The local header is passed by pointer, so it is declared outside this block to live through
    // the call below.
    given = &header;
  }
  TIFFReadBytes(bitmap, bytes, numi, params, progress, preview, alpha, ignoreAlpha, isExifThumb, isExifData, given);
  // The stream is put back where it stood, so the caller can read the next page from the same
  // place.
  stream.SetPosition(start);
}
