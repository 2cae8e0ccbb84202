/*
 * Keeps a bitmap as rows of pixels in one zero-filled block and converts it to and from QImage.
 * Reallocate is where a new size or format is checked and its block made; SetSize, SetPixelFormat
 * and AssignQImage all go through it. Rows are padded to whole 32-bit words and found by
 * multiplying the row number by rowBytes_, so the size, format and block must change together.
 * Reading from a stream is left to a function registered beforehand with SetStreamReader. The same
 * kind of block also serves to hold whole files.
 */
#include "platform/picture/Bitmap.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include "formats/common/HugePages.h"
#include "formats/common/Limits.h"

namespace ktv::picture {

namespace {

std::unique_ptr<TGraphic> CreateBitmap() { return std::make_unique<TBitmap>(); }

// Bits a pixel occupies in a row, from which Reallocate works out the row length. BitsPerPixel
// answers differently for pf15bit (15, not 16) and for formats it does not list (0, not 24).
int BitsOf(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf32bit: return 32;
    default: return 24;  // device bitmaps are held as 24-bit rows
  }
}

// Pixels of the transparent colour (0x00BBGGRR) become fully transparent,
// keeping their colour: through the colour table for indexed images, per
// pixel otherwise.
void ApplyTransparentColor(QImage& image, TColor colour) {
  // TColor has red in its low byte while QRgb has blue there, so the channels are taken apart:
  // 0x00FF8000 becomes red 0, green 0x80, blue 0xFF.
  const QRgb key = qRgb(int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF));
  if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_Indexed8) {
    QList<QRgb> table = image.colorTable();
    // The pixels stay untouched; each table entry of that colour loses its alpha, duplicates
    // included.
    for (QRgb& entry : table)
      if ((entry & 0xFFFFFF) == (key & 0xFFFFFF)) entry &= 0xFFFFFF;
    // colorTable() returned a copy, so the edited table has to be put back.
    image.setColorTable(table);
    return;
  }
  // The loop below treats a row as 32-bit QRgb values and needs an alpha byte to clear.
  if (image.format() != QImage::Format_ARGB32) image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((row[x] & 0xFFFFFF) == (key & 0xFFFFFF)) row[x] &= 0xFFFFFF;
  }
}

}  // namespace

// A block of size 0 allocates nothing; any other starts zeroed or raises bad_alloc.
TPixelBlock::TPixelBlock(size_t size) : size_(size) {
  if (size == 0) return;
  // Blocks of 8 MB or more are mapped (fresh zero pages, large ones where
  // the system allows: far fewer page faults while they fill); smaller
  // ones come from calloc.
  if (size >= size_t(8) << 20) {
    void* p = MapHugePages(size, false);
    if (!p) throw std::bad_alloc();
    // The deleter carries the mapped size, so the block is later unmapped at its full length and
    // not passed to free().
    data_ = std::unique_ptr<uint8_t, TFree>(static_cast<uint8_t*>(p), TFree{size});
    return;
  }
  data_.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
  if (!data_) throw std::bad_alloc();
}

// Reads a regular file straight into its final block, sparing the copy out of a vector that the
// fallback at the end makes.
TFileBlock ReadFileIntoBlock(const std::string& fileName) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat status {};
    TFileBlock file;
    bool whole = false;
    // Empty files, special files and those above the limit take the fallback.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        status.st_size <= limits::kMaxInMemoryBytes) {
      file.Block = TPixelBlock(size_t(status.st_size));
      while (file.Size < file.Block.size()) {
        // A read may return less than asked, so the loop goes on from file.Size. An interrupted
        // read is repeated; an error or early end leaves Size short, and the partial block is then
        // given up for the fallback.
        const ssize_t got = read(fd, file.Block.data() + file.Size, file.Block.size() - file.Size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        file.Size += size_t(got);
      }
      // The file ends where fstat said (one more byte means it grew).
      uint8_t more;
      whole = file.Size == file.Block.size() && read(fd, &more, 1) == 0;
    }
    close(fd);
    if (whole) return file;
  }
  // Anything else (a file that grows or shrinks, no regular file, an error)
  // as ReadFileBlock reads it.
  const std::vector<uint8_t> bytes = ReadFileBlock(fileName);
  TFileBlock file;
  file.Block = TPixelBlock(bytes.size());
  file.Size = bytes.size();
  std::memcpy(file.Block.data(), bytes.data(), bytes.size());
  return file;
}

// A deep copy: the delegated constructor allocates the block, and the bytes are then copied over
// its zeros.
TPixelBlock::TPixelBlock(const TPixelBlock& other) : TPixelBlock(other.size_) {
  if (size_) std::memcpy(data_.get(), other.data_.get(), size_);
}

TPixelBlock& TPixelBlock::operator=(const TPixelBlock& other) {
  // The copy is complete before it is moved in, so a failed allocation leaves the old contents in
  // place.
  if (this != &other) *this = TPixelBlock(other);
  return *this;
}

// A non-zero `mapped` is the length of a mapping; zero means the memory came from calloc.
void TPixelBlock::TFree::operator()(uint8_t* p) const {
  if (mapped) UnmapHugePages(p, mapped);
  else std::free(p);
}

// Gives null for no entries or more than 256, and toQImage then uses greys. The result is an
// immutable copy, so several bitmaps can share it.
TPalette CreatePalette(const TLogPalette& palette) {
  if (palette.palPalEntry.empty() || palette.palPalEntry.size() > 256) return nullptr;
  return std::make_shared<const TLogPalette>(palette);
}

TGraphicClass TBitmap::ClassInfo() {
  // Static, so the returned pointer stays valid and is the same on each call.
  static const TGraphicClassInfo info{"TBitmap", &CreateBitmap, nullptr};
  return &info;
}

namespace {
// Atomic, so that registering a reader on one thread and loading on another is no data race.
std::atomic<TBitmap::TStreamReader> bitmapReader{nullptr};
}  // namespace

void TBitmap::SetStreamReader(TStreamReader reader) { bitmapReader.store(reader); }

void TBitmap::LoadFromStream(TStream& stream) {
  // Loaded once, so the pointer tested is the pointer called. Until a reader is registered, each
  // load raises EInvalidGraphic.
  const TStreamReader reader = bitmapReader.load();
  if (!reader) throw EInvalidGraphic("Bitmap image is not valid");
  reader(*this, stream);
}

// Gives the bitmap a new block. With the format unchanged the top left part shared by both sizes
// is kept; with a new format the pixels start as zeros.
void TBitmap::Reallocate(int32_t width, int32_t height, TPixelFormat format) {
  if (width < 0 || height < 0 || width > limits::kIEMaxBitmapSide || height > limits::kIEMaxBitmapSide)
    throw EInvalidGraphic("Invalid bitmap size");
  // Rounds the row up to 32 bits: 10 pixels of 24 bits are 240 bits, hence 8 words or 32 bytes.
  // The 64-bit arithmetic keeps the product from overflowing before the total is checked.
  const int64_t rowBytes = ((int64_t(width) * BitsOf(format) + 31) / 32) * 4;
  const uint64_t total = uint64_t(rowBytes) * uint64_t(height);
  if (total > limits::kIEMaxBitmapBytes) throw EInvalidGraphic("Invalid bitmap size");
  // Allocated apart from pixels_, so when this throws the bitmap is still as it was.
  TPixelBlock pixels;
  try {
    pixels = TPixelBlock(size_t(total));
  } catch (const std::bad_alloc&) {
    throw EInvalidGraphic("Out of memory for the bitmap");
  }
  // Old and new rows differ in length, so they are copied one by one, up to the shorter length.
  if (format == format_) {
    const int64_t keep = std::min<int64_t>(rowBytes, rowBytes_);
    for (int32_t y = 0; y < std::min(height, height_); ++y)
      std::memcpy(pixels.data() + y * rowBytes, pixels_.data() + int64_t(y) * rowBytes_, keep);
  }
  // The fields change only now because the copy above still needs the old height_ and rowBytes_.
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  rowBytes_ = static_cast<int32_t>(rowBytes);
  format_ = format;
}

void TBitmap::SetSize(int32_t width, int32_t height) {
  if (width == width_ && height == height_) return;
  Reallocate(width, height, format_);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (format == format_) return;
  // Pixels are not converted: the bitmap keeps its size but comes out zeroed.
  Reallocate(width_, height_, format);
}

int TBitmap::BitsPerPixel() const {
  switch (format_) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

// The pointer holds until the block is replaced, as by SetSize, SetPixelFormat or ReleaseImage.
uint8_t* TBitmap::ScanLine(int32_t row) {
  if (row < 0 || row >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
  return pixels_.data() + int64_t(row) * rowBytes_;
}

// Shares the range check of the other overload; the cast is only used to reach it and nothing is
// written.
const uint8_t* TBitmap::ScanLine(int32_t row) const { return const_cast<TBitmap*>(this)->ScanLine(row); }

// Drops pixels and size but leaves the format, palette and transparency settings.
void TBitmap::ReleaseImage() {
  pixels_ = TPixelBlock();
  width_ = height_ = rowBytes_ = 0;
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  width_ = source.width_;
  height_ = source.height_;
  rowBytes_ = source.rowBytes_;
  format_ = source.format_;
  // The pixels are copied, while the palette below is shared, being immutable.
  pixels_ = source.pixels_;
  palette_ = source.palette_;
  Transparent = source.Transparent;
  TransparentColor = source.TransparentColor;
}

// Builds an image with its own pixels, or a null one when either side is 0 or Qt cannot allocate
// it.
QImage TBitmap::toQImage() const {
  if (width_ == 0 || height_ == 0) return {};
  QImage image;
  auto colourTable = [this](int count) {
    QList<QRgb> table;
    for (int i = 0; i < count; ++i) {
      if (palette_ && i < int(palette_->palPalEntry.size())) {
        const TPaletteEntry& e = palette_->palPalEntry[i];
        table.append(qRgb(e.peRed, e.peGreen, e.peBlue));
      } else {
        // Indexes the palette does not cover get an even grey ramp: of 16 entries, number 5 is 5 *
        // 255 / 15 = 85.
        const int grey = count > 1 ? i * 255 / (count - 1) : 0;
        table.append(qRgb(grey, grey, grey));
      }
    }
    return table;
  };
  switch (format_) {
    case pf1bit:
      image = QImage(width_, height_, QImage::Format_Mono);
      image.setColorTable(colourTable(2));
      break;
    // QImage has no 4-bit format, so these pixels are widened to a byte each, with a table of 16
    // colours.
    case pf4bit:
    case pf8bit:
      image = QImage(width_, height_, QImage::Format_Indexed8);
      image.setColorTable(colourTable(format_ == pf4bit ? 16 : 256));
      break;
    case pf15bit: image = QImage(width_, height_, QImage::Format_RGB555); break;
    case pf16bit: image = QImage(width_, height_, QImage::Format_RGB16); break;
    case pf32bit: image = QImage(width_, height_, QImage::Format_ARGB32); break;
    default: image = QImage(width_, height_, QImage::Format_BGR888); break;
  }
  if (image.isNull()) return {};
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* source = pixels_.data() + int64_t(y) * rowBytes_;
    uint8_t* target = image.scanLine(y);
    if (format_ == pf4bit) {
      // The high half of a byte is the left pixel: 0xA3 gives 10, then 3.
      for (int32_t x = 0; x < width_; ++x) target[x] = (x & 1) ? source[x / 2] & 15 : source[x / 2] >> 4;
    } else {
      // The shorter of the two row lengths bounds the copy, so neither buffer is overrun.
      std::memcpy(target, source, std::min<int64_t>(image.bytesPerLine(), rowBytes_));
    }
  }
  // Comes last because it may turn the image into ARGB32, which no longer matches the row layout
  // copied above.
  if (Transparent && TransparentColor != clNone) ApplyTransparentColor(image, TransparentColor);
  return image;
}

// Takes over a Qt image in the nearest of four formats: 1-bit, 8-bit, 32-bit with alpha or 24-bit.
void TBitmap::AssignQImage(const QImage& source) {
  if (source.isNull()) throw EInvalidGraphic("Invalid image");
  QImage image;
  TPixelFormat format;
  // Format_MonoLSB has its leftmost pixel in the low bit; converting puts it in the high bit, as
  // pf1bit rows are handed to Qt in toQImage.
  if (source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB) {
    image = source.convertToFormat(QImage::Format_Mono);
    format = pf1bit;
  } else if (source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Grayscale8) {
    image = source.convertToFormat(QImage::Format_Indexed8);
    format = pf8bit;
  } else if (source.hasAlphaChannel()) {
    image = source.convertToFormat(QImage::Format_ARGB32);
    format = pf32bit;
  } else {
    image = source.convertToFormat(QImage::Format_BGR888);
    format = pf24bit;
  }
  if (image.isNull()) throw EInvalidGraphic("Invalid image");
  // Emptied first, so Reallocate finds no old rows to carry over and both blocks need not be held
  // at once. Should it then throw, the bitmap stays empty.
  ReleaseImage();
  Reallocate(image.width(), image.height(), format);
  // Otherwise a 24-bit or 32-bit image would keep the palette of the previous one.
  palette_.reset();
  if (format == pf1bit || format == pf8bit) {
    TLogPalette palette;
    for (QRgb rgb : image.colorTable())
      palette.palPalEntry.push_back({uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)), 0});
    palette_ = CreatePalette(palette);
  }
  for (int32_t y = 0; y < height_; ++y)
    std::memcpy(ScanLine(y), image.constScanLine(y), std::min<int64_t>(image.bytesPerLine(), rowBytes_));
}

}  // namespace ktv::picture
