/*
 * Supplies the common ground of the picture readers: loading and probing from files and streams
 * are reduced to the memory versions, which derived readers override. A load goes through
 * StartLoad, which clears the old image and fills the shared properties before any pixels are
 * decoded. Progress is kept as a stack of nested sections, each scaled to its share of the parent;
 * InitProgress must come first, and starts and ends must pair up. Apart from the class, there are
 * helpers for byte order and error texts, and a conversion from the TIEBitmap type.
 */
#include "formats/picture/PictureGraphic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QImage>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"

namespace ktv::picture {

void FailReader(const std::string& text) { throw EInvalidGraphic(text); }

// Fills each %s with the next argument. Surplus arguments are ignored and a %s without one
// vanishes: "%s: %s" with only "PSP" gives "PSP: ". Inserted text is not searched for further
// placeholders.
std::string FormatText(const std::string& text, const std::vector<std::string>& args) {
  std::string result;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (next < args.size()) result += args[next++];
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

void FailReaderFmt(const std::string& text, const std::vector<std::string>& args) {
  throw EInvalidGraphic(FormatText(text, args));
}

// Swaps in place, 0x1234 to 0x3412; a second call restores the data.
void ByteSwap16Array(uint16_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i) p[i] = uint16_t((p[i] >> 8) | (p[i] << 8));
}

// Reverses all four bytes: 0x11223344 becomes 0x44332211.
uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void ByteSwap32Array(uint32_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i) p[i] = ByteSwap32(p[i]);
}

// Rewinds first, so the content is read from the start wherever the stream stood. The old position
// is lost unless the caller saves it.
std::vector<uint8_t> WholeStreamContent(TStream& stream) {
  stream.SetPosition(0);
  return stream.ReadAll();
}

namespace {
std::unique_ptr<TGraphic> CreateBase() { return std::make_unique<TPictureClassGraphic>(); }
}  // namespace

TGraphicClass TPictureClassGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TPictureClassGraphic", &CreateBase, TBitmap::ClassInfo()};
  return &info;
}

// The base class recognises no format; the file and stream versions below reach the derived
// reader's override through this virtual call.
bool TPictureClassGraphic::CanLoad(const uint8_t*, int64_t) const { return false; }

bool TPictureClassGraphic::CanLoadFile(const std::string& fileName) const {
  const std::vector<uint8_t> block = ReadFileBlock(fileName);
  return CanLoad(block.data(), static_cast<int64_t>(block.size()));
}

bool TPictureClassGraphic::CanLoadStream(TStream& stream) const {
  const std::vector<uint8_t> block = WholeStreamContent(stream);
  return CanLoad(block.data(), static_cast<int64_t>(block.size()));
}

void TPictureClassGraphic::LoadFromFile(const std::string& fileName) { LoadFromFileByIndex(fileName, 0); }

void TPictureClassGraphic::LoadFromFileByIndex(const std::string& fileName, uint32_t imageIndex) {
  const TFileBlock block = ReadFileIntoBlock(fileName);
  // The block is freed on return, so an override must not keep pointers into it.
  LoadFromMemory(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

void TPictureClassGraphic::LoadFromStream(TStream& stream) { LoadFromStreamByIndex(stream, 0); }

void TPictureClassGraphic::LoadFromStreamByIndex(TStream& stream, uint32_t imageIndex) {
  const std::vector<uint8_t> block = WholeStreamContent(stream);
  LoadFromMemory(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

// Only drops the current image; decoding is left to the overrides.
void TPictureClassGraphic::LoadFromMemory(const uint8_t*, int64_t, uint32_t) { ReleaseImage(); }

const TImageProperties& TPictureClassGraphic::StartLoad(const uint8_t* memory, int64_t size, uint32_t imageIndex,
                                                        const char* name) {
  // The qualified name bypasses the override. A virtual call would re-enter the reader's own
  // LoadFromMemory, which calls StartLoad, and never end.
  TPictureClassGraphic::LoadFromMemory(memory, size, imageIndex);
  if (!ReadImageProperties(memory, size, imageIndex)) FailReaderFmt(kInvalidImageMessage, {name});
  // A reference to the member and not a copy, so a later ReadImageProperties changes what the
  // caller sees.
  return imageProperties_;
}

bool TPictureClassGraphic::ReadImagePropertiesFile(const std::string& name, uint32_t imageIndex) {
  const std::vector<uint8_t> block = ReadFileBlock(name);
  return ReadImageProperties(block.data(), static_cast<int64_t>(block.size()), imageIndex);
}

bool TPictureClassGraphic::ReadImageProperties(TStream& stream, uint32_t imageIndex) {
  const int64_t position = stream.Position();
  const std::vector<uint8_t> block = WholeStreamContent(stream);
  const bool result = ReadImageProperties(block.data(), static_cast<int64_t>(block.size()), imageIndex);
  // Puts the stream back where it was, so probing does not disturb a later read; an exception on
  // the way skips this.
  stream.SetPosition(position);
  return result;
}

// Resets to defaults and reports success, which lets overrides call it first and then fill in
// their values.
bool TPictureClassGraphic::ReadImageProperties(const uint8_t*, int64_t, uint32_t) {
  imageProperties_ = TImageProperties{};
  return true;
}

void TPictureClassGraphic::Assign(const TBitmap& source) {
  // A plain bitmap carries no properties, so the present ones are then kept.
  if (const auto* reader = dynamic_cast<const TPictureClassGraphic*>(&source))
    imageProperties_ = reader->imageProperties_;
  TBitmap::Assign(source);
}

void TPictureClassGraphic::InitProgress(int32_t width, int32_t height) {
  progressStack_.clear();
  hasProgressStack_ = true;
  progressRect_ = {0, 0, width, height};
  percentDone_ = 0;
}

// Size is a percentage of the parent, and 0 takes what is left of it. Under a root at position
// 0.25, size 0 gives a share and factor of 0.75; a section of size 40 inside that gets a factor of
// 0.3. The outermost section ignores its size and counts as the whole.
void TPictureClassGraphic::StartProgressSection(float size, const std::string& message) {
  if (!hasProgressStack_) throw EAssertionFailed(kNoInitProgressMessage);
  TProgressSection section;
  section.Message = message;
  if (!progressStack_.empty()) {
    const TProgressSection& parent = progressStack_.back();
    section.ParentSize = size == 0 ? 1 - parent.Position : size / 100;
    section.TransformFactor = parent.TransformFactor * section.ParentSize;
  } else {
    section.ParentSize = section.TransformFactor = 1;
  }
  // The parent reference above must not be used after this, as the push may move the stack's
  // storage.
  progressStack_.push_back(section);
  Progress(progressStack_.size() == 1 ? TProgressStage::psStarting : TProgressStage::psRunning,
           static_cast<uint8_t>(std::lround(percentDone_ * 100)), false, progressRect_, message);
}

// Step is a percentage of the current section, and dx and dy shift the reported rectangle.
void TPictureClassGraphic::StepProgressSection(float step, int32_t dx, int32_t dy, bool redrawNow) {
  if (!hasProgressStack_) throw EAssertionFailed(kNoInitProgressMessage);
  if (progressStack_.empty()) throw EAssertionFailed(kNoProgressSectionMessage);
  TProgressSection& section = progressStack_.back();
  float fraction = step / 100;
  if (section.Position + fraction <= 1) {
    section.Position += fraction;
  } else {
    // Only the remainder counts: at position 0.9 a step of 20 adds 0.1, so the section cannot
    // exceed its share of the total.
    fraction = 1 - section.Position;
    section.Position = 1;
  }
  percentDone_ += fraction * section.TransformFactor;
  progressRect_.Left += dx;
  progressRect_.Right += dx;
  progressRect_.Top += dy;
  progressRect_.Bottom += dy;
  // Clamped because rounding errors in the summed floats could push the value slightly past 1.
  Progress(TProgressStage::psRunning, static_cast<uint8_t>(std::lround(std::clamp(percentDone_, 0.f, 1.f) * 100)),
           redrawNow, progressRect_, section.Message);
}

void TPictureClassGraphic::EndProgressSection(bool redrawNow) {
  if (!hasProgressStack_) throw EAssertionFailed(kNoInitProgressMessage);
  if (progressStack_.empty()) throw EAssertionFailed(kNoProgressSectionMessage);
  // Copied, since the pop destroys the original.
  const TProgressSection popped = progressStack_.back();
  progressStack_.pop_back();
  if (!progressStack_.empty())
    progressStack_.back().Position = std::min(1.f, progressStack_.back().Position + popped.ParentSize);
  else
    hasProgressStack_ = false;
  // Credits the part not stepped through: a section with factor 0.5 closed at position 0.4 adds
  // 0.3 to the total.
  if (popped.Position < 1) percentDone_ += (1 - popped.Position) * popped.TransformFactor;
  Progress(hasProgressStack_ ? TProgressStage::psRunning : TProgressStage::psEnding,
           static_cast<uint8_t>(std::lround(std::clamp(percentDone_, 0.f, 1.f) * 100)), redrawNow, progressRect_,
           {});
}

// Abandons all sections without calling Progress, so no ending stage is reported.
void TPictureClassGraphic::DropProgressStack() {
  progressStack_.clear();
  hasProgressStack_ = false;
}

// Copies rows directly where the pixel formats agree and goes through a QImage otherwise. Empty
// bitmaps throw before the target is touched.
void AssignIEBitmap(TBitmap& target, TIEBitmap& bitmap) {
  const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  if (width <= 0 || height <= 0) FailReader("The decoded image is empty.");
  // A fully opaque alpha channel adds nothing, so such an image can still take the direct path.
  const bool alpha = bitmap.HasAlphaChannel() && !bitmap.AlphaFull();
  const TIEPixelFormat format = bitmap.GetPixelFormat();
  TPixelFormat pixelFormat;
  switch (format) {
    case ie1g: pixelFormat = pf1bit; break;
    case ie8p:
    case ie8g: pixelFormat = pf8bit; break;
    case ie24RGB: pixelFormat = pf24bit; break;
    default: pixelFormat = pfCustom; break;
  }
  if (alpha || pixelFormat == pfCustom) {
    target.AssignQImage(bitmap.ToQImage());
    return;
  }
  target.ReleaseImage();
  target.SetPixelFormat(pixelFormat);
  target.SetSize(width, height);
  TLogPalette palette;
  if (format == ie1g) {
    // Bit 0 is black and bit 1 white.
    palette.palPalEntry = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (format == ie8g) {
    for (int i = 0; i < 256; ++i) palette.palPalEntry.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
  } else if (format == ie8p) {
    // Keeps at least one entry and no more than 8-bit pixels can address.
    const int used = std::clamp(bitmap.GetPaletteUsed(), 1, 256);
    for (int i = 0; i < used; ++i) {
      const TRGB c = bitmap.GetPalette(i);
      palette.palPalEntry.push_back({c.r, c.g, c.b, 0});
    }
  }
  target.SetPalette(CreatePalette(palette));
  // Pixel bytes without row padding, so the two bitmaps may align their rows differently: 13
  // pixels at 1 bit need 2 bytes, 5 pixels at 24 bits need 15. The 64-bit product avoids overflow
  // on wide images.
  const int64_t bytes = (int64_t(width) * (pixelFormat == pf1bit ? 1 : pixelFormat == pf8bit ? 8 : 24) + 7) / 8;
  for (int32_t y = 0; y < height; ++y) std::memcpy(target.ScanLine(y), bitmap.GetScanLine(y), bytes);
}

}  // namespace ktv::picture
