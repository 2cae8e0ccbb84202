// The Photoshop reader. Every section, resource, layer record and channel
// is bounded by the length its parent gives and by the data present; a
// channel is always left by its stored length, whether it was decoded or
// not, so the next one starts in place.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/common/ByteReader.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/image/jpeg/JpegReader.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/metadata/ICC.h"
#include "formats/image/psd/PSD.h"
#include "formats/image/tiff/TiffCodecs.h"

namespace {

// Big-endian reads with a sticky failure: a short read or a seek outside
// the stream marks the reader failed.
class In {
 public:
  explicit In(TStream& s) : s_(s), size_(s.Size()) {}
  // Callers may do several reads and test this once. ReadResources sets it back to true, because
  // damage inside a resource is not fatal.
  bool ok = true;
  int64_t Pos() const { return s_.Position(); }
  int64_t Size() const { return size_; }
  int64_t Left() const { return size_ - s_.Position(); }
  void Seek(int64_t at) {
    // The end of the stream itself is a valid target. A refused seek leaves the position as it
    // was.
    if (at < 0 || at > size_) ok = false;
    else s_.SetPosition(at);
  }
  bool Read(void* b, int64_t n) {
    // After one failure every later read fails without touching the stream.
    if (!ok || n < 0 || n > Left() || s_.Read(b, n) != n) ok = false;
    return ok;
  }
  // Takes at most 8 bytes and returns 0 on failure, so a 0 means something only while ok holds.
  // The bytes 01 02 give 258.
  uint64_t Be(int bytes) {
    uint8_t b[8] = {};
    if (!Read(b, bytes)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[i];
    return v;
  }
  uint8_t U8() { return uint8_t(Be(1)); }
  uint16_t U16() { return uint16_t(Be(2)); }
  uint32_t U32() { return uint32_t(Be(4)); }
  // Section and channel lengths are 8 bytes wide in the large document format and 4 otherwise.
  uint64_t Len(bool psb) { return Be(psb ? 8 : 4); }
  std::vector<uint8_t> Bytes(uint64_t n) {
    std::vector<uint8_t> v;
    // Tested before the resize, so a false length cannot cause a huge allocation.
    if (n > uint64_t(std::max<int64_t>(0, Left()))) {
      ok = false;
      return v;
    }
    v.resize(size_t(n));
    Read(v.data(), int64_t(n));
    return v;
  }

 private:
  TStream& s_;
  int64_t size_;
};


constexpr double kFloatGamma = 1.0 / 2.19921875;

// A float sample (its bits) through the gamma curve to 0 .. top.
double GammaOf(uint32_t bits, double top) {
  float v;
  std::memcpy(&v, &bits, 4);
  // NaN and infinities become 0, and values outside 0 to 1 are cut. A sample of 0.5 with top 255
  // gives about 186.06, which the callers truncate to 186.
  const double c = std::isfinite(v) ? std::clamp<double>(v, 0.0, 1.0) : 0.0;
  return std::pow(c, kFloatGamma) * top;
}

// Big-endian samples of 2 or 4 bytes, read in turn.
uint32_t NextSample(ByteReader& r, int bytes) { return bytes == 4 ? r.U32BE() : r.U16BE(); }

// Places one decoded row of a channel: slot 0.. a colour channel, -1 the
// alpha channel.
void PlaceRow(TIEBitmap& bmp, int depth, int slot, int32_t y, const uint8_t* row) {
  const int32_t w = bmp.Width();
  // Bytes per sample: 1 up to depth 8, 2 for 16, 4 for 32.
  const size_t sample = size_t(std::max(1, depth / 8));
  if (slot < 0) {
    uint8_t* a = bmp.GetAlphaChannel()->GetScanLine(y);
    if (depth == 32) {
      ByteReader r(row, size_t(w) * 4);
      for (int32_t x = 0; x < w; ++x) a[x] = uint8_t(GammaOf(r.U32BE(), 255.0));
    } else {
      // Samples are big-endian, so the first byte is the most significant: a 16-bit 0x80FF becomes
      // 0x80.
      for (int32_t x = 0; x < w; ++x) a[x] = row[size_t(x) * sample];
    }
    bmp.SetAlphaFull(false);
    return;
  }
  uint8_t* out = bmp.GetScanLine(y);
  switch (bmp.PixelFormat()) {
    case ie1g:
      // Photoshop's bitmap mode stores 1 for black, while an ie1g bitmap holds 1 for white.
      for (int32_t i = 0; i < (w + 7) / 8; ++i) out[i] = uint8_t(~row[i]);
      break;
    case ie8g:
    case ie8p:
      std::memcpy(out, row, size_t(w));
      break;
    case ie16g: {
      ByteReader r(row, size_t(w) * 2);
      for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint16_t*>(out)[x] = r.U16BE();
      break;
    }
    case ie24RGB:
      // The bitmap stores blue first, so slot 0 (red) goes to byte 2 and slot 2 (blue) to byte 0.
      for (int32_t x = 0; x < w; ++x) out[x * 3 + 2 - slot] = row[x];
      break;
    case ie48RGB: {
      ByteReader r(row, size_t(w) * sample);
      // Unlike the 24-bit format, this one holds red first, so the slot is the offset. Float
      // samples pass through the gamma curve.
      for (int32_t x = 0; x < w; ++x)
        reinterpret_cast<uint16_t*>(out)[x * 3 + slot] =
            depth == 32 ? uint16_t(GammaOf(r.U32BE(), 65535.0)) : r.U16BE();
      break;
    }
    case ieCMYK:
      for (int32_t x = 0; x < w; ++x) out[x * 4 + slot] = row[size_t(x) * sample];
      break;
    case ieCIELab:
      // The two colour axes are stored with an offset of 128 and kept here as signed bytes: 128
      // becomes 0, and 127 becomes 255, which is -1. Lightness is unchanged.
      for (int32_t x = 0; x < w; ++x) out[x * 3 + slot] = uint8_t(row[size_t(x) * sample] - (slot ? 128 : 0));
      break;
    default:
      break;
  }
}

// The rows of one channel: compression 0 or 1, counts (compression 1) and
// row data taken from data[at, end). False when the data ends first (the
// rows left stay as they are) or the compression is unknown.
class ChannelRows {
 public:
  // Keeps only the pointer, so the data must outlive this object.
  ChannelRows(const uint8_t* data, size_t end, size_t rowLength) : data_(data), end_(end), row_(rowLength) {}
  bool Row(size_t& at, int compression, uint64_t packed, std::vector<uint8_t>& out) {
    // Zeroed first, so a row whose packed data is too short, or one that fails, still has its full
    // length.
    out.assign(row_, 0);
    if (compression == 0) {
      if (at + row_ > end_) return false;
      std::memcpy(out.data(), data_ + at, row_);
      at += row_;
      return true;
    }
    // Relies on at never being beyond end_, or the subtraction would wrap.
    if (compression != 1 || packed > end_ - at) return false;
    PackBitsDecode(data_ + at, size_t(packed), out.data(), row_);
    // Moves by the stored length rather than by what was decoded, so a damaged row does not shift
    // the next one.
    at += size_t(packed);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t end_, row_;
};

// Ids from 0 are colour channels, -1 is the transparency and -2 the layer mask. The length
// includes the two bytes of the compression code.
struct ChannelInfo {
  int16_t id = 0;
  uint64_t length = 0;
};

// Right and bottom are exclusive. The mask rectangle stays all zero when the record has none, and
// DecodeLayerChannel then skips a mask channel for its empty size.
struct LayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelInfo> channels;
  std::string key;
  uint8_t opacity = 255, clipping = 0, flags = 0;
  int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
  std::string name;
};

// Reads the sections in file order: header, colour map, resources, layers, merged image. The order
// matters, since the resources decide whether layers are needed, and ReadLayers must leave the
// stream where the merged image starts. Most steps report trouble through in_.ok, which Run tests
// and turns into an abort.
class Reader {
 public:
  Reader(TStream& s, TIOParams& p, TProgressRec& progress, bool loadLayers, TIEPSDLayerList* layers)
      : in_(s), p_(p), progress_(progress), loadLayers_(loadLayers), layers_(layers) {}

  void Run(TIEBitmap* bitmap) {
    // The document may start anywhere in the stream; the evenness of resource positions is counted
    // from here.
    start_ = in_.Pos();
    uint8_t h[26];
    if (!in_.Read(h, 26) || std::memcmp(h, "8BPS", 4) != 0) return Fail();
    ByteReader hr(h, sizeof h);
    hr.Seek(4);
    version_ = hr.U16BE();
    hr.Seek(12);
    channels_ = hr.U16BE();
    rows_ = hr.U32BE();
    columns_ = hr.U32BE();
    depth_ = hr.U16BE();
    mode_ = hr.U16BE();
    // The size limit lets the sides be cast to int32_t below. Depths such as 4 pass here although
    // FormatOf knows no bitmap for them, so the document's properties are still reported.
    if ((version_ != 1 && version_ != 2) || channels_ < 1 || channels_ > 24 ||
        !((depth_ >= 1 && depth_ <= 16) || depth_ == 32) || mode_ > 9 || rows_ > uint32_t(kIEMaxBitmapSide) ||
        columns_ > uint32_t(kIEMaxBitmapSide))
      return Fail();
    psb_ = version_ == 2;
    p_.SetImageCount(1);
    p_.SetWidth(int32_t(columns_));
    p_.SetOriginalWidth(int32_t(columns_));
    p_.SetHeight(int32_t(rows_));
    p_.SetOriginalHeight(int32_t(rows_));
    p_.SetBitsPerSample(depth_);
    p_.SetSamplesPerPixel(channels_);
    // A default that a resolution resource can replace.
    p_.SetDpiX(96);
    p_.SetDpiY(96);

    const uint32_t modeLength = in_.U32();
    // Only a map of 3 * 256 bytes is kept as a palette; data of another length is skipped.
    if (modeLength == 768) colorMap_ = in_.Bytes(768);
    else in_.Seek(in_.Pos() + int64_t(modeLength));
    if (!in_.ok) return Fail();
    ReadResources(bitmap != nullptr);
    if (!in_.ok) return Fail();
    // Can be decided only after the resources, which tell whether the merged image is real and may
    // supply the thumbnail.
    if (!p_.PSD_HasMergedImage() && !(p_.GetThumbnail() && thumbnailLoaded_)) loadLayers_ = true;
    // Called even when no layers are wanted, because it also moves the stream past their section.
    ReadLayers();
    if (!in_.ok) return Fail();
    const bool layersRead = layers_ && !layers_->empty();
    // A single layer is read even when layers were not asked for; the merged image is then read as
    // well. It is skipped when layers take its place, when a thumbnail serves, or when one layer
    // was selected by name.
    if (bitmap && (!loadLayers_ || !layersRead) && !(thumbnailLoaded_ && p_.GetThumbnail()) &&
        p_.PSD_SelectLayer().empty()) {
      if (!ReadMerged(*bitmap)) return Fail();
    }
    Finish(bitmap);
  }

 private:
  void Fail() { progress_.Abort(); }

  // Maps depth and colour mode to a bitmap format, with ieNull for what is not decoded. CMYK and
  // Lab of 16 bits get 8-bit formats, for which PlaceRow keeps the high bytes; 32-bit RGB becomes
  // 16 bits a sample.
  TIEPixelFormat FormatOf(int depth) const {
    if (depth == 1 && mode_ == 0) return ie1g;
    if (depth == 8) {
      switch (mode_) {
        case 1: case 7: case 8: return ie8g;
        case 2: return ie8p;
        case 3: return ie24RGB;
        case 4: return ieCMYK;
        case 9: return ieCIELab;
        default: return ieNull;
      }
    }
    if (depth == 16) {
      switch (mode_) {
        case 1: case 8: return ie16g;
        case 3: return ie48RGB;
        case 4: return ieCMYK;
        case 9: return ieCIELab;
        default: return ieNull;
      }
    }
    if (depth == 32 && mode_ == 3) return ie48RGB;
    return ieNull;
  }
  static int ColourChannels(TIEPixelFormat f) {
    switch (f) {
      case ie24RGB: case ie48RGB: case ieCIELab: return 3;
      case ieCMYK: return 4;
      default: return 1;
    }
  }
  // The slot of merged channel c, or of a layer channel id: -1 alpha, -9 none.
  static int SlotOf(TIEPixelFormat f, int channel, bool isId) {
    const int colours = ColourChannels(f);
    if (channel >= 0 && channel < colours) return channel;
    // These two formats take no alpha from a channel; an indexed image gets its transparency from
    // the transparent index in Finish.
    if (f == ie1g || f == ie8p) return -9;
    // In an RGB image, merged channel 3 is the alpha and channel 4 is ignored, while a layer names
    // its alpha by the id -1.
    if ((isId && channel == -1) || (!isId && channel == colours)) return -1;
    return -9;
  }
  // Rounds up to whole bytes: 10 pixels of 1 bit take 2 bytes, 10 pixels of 16 bits take 20.
  size_t RowLength(uint32_t width, int depth) const { return size_t((uint64_t(width) * uint64_t(depth) + 7) / 8); }

  void ReadResources(bool readingBitmap) {
    const uint32_t length = in_.U32();
    const int64_t begin = in_.Pos();
    const int64_t end = begin + int64_t(length);
    // A section that runs past the stream is fatal, unlike a broken block inside it.
    if (!in_.ok || end > in_.Size()) {
      in_.ok = false;
      return;
    }
    while (in_.ok && in_.Pos() < end) {
      // Blocks start at even offsets, so a block with an odd data length is followed by one byte
      // of padding.
      if ((in_.Pos() - start_) & 1) in_.Seek(in_.Pos() + 1);
      // The smallest block: signature 4, id 2, empty name 2 and length 4.
      if (end - in_.Pos() < 12) break;
      uint8_t sig[4];
      in_.Read(sig, 4);
      if (std::memcmp(sig, "8BIM", 4) != 0) break;
      const uint16_t id = in_.U16();
      // The name: a length byte and its bytes, padded to an even count.
      const uint8_t nameLength = in_.U8();
      // The length byte counts towards the even total: a name of 3 bytes has no padding, names of
      // 0 or 4 bytes have one byte.
      in_.Seek(in_.Pos() + nameLength + ((nameLength + 1) & 1));
      const uint32_t dataLength = in_.U32();
      if (!in_.ok || int64_t(dataLength) > end - in_.Pos()) break;
      const std::vector<uint8_t> data = in_.Bytes(dataLength);
      if (!in_.ok) break;
      Resource(id, data, readingBitmap);
    }
    // A broken block ends the loop but not the document: the failure is cleared and reading goes
    // on after the section.
    in_.ok = true;
    in_.Seek(end);
  }

  void Resource(uint16_t id, const std::vector<uint8_t>& d, bool readingBitmap) {
    switch (id) {
      case 1005:
        if (d.size() >= 16) {
          ByteReader r(d);
          // The resolution is a 16.16 fixed-point number, of which the whole part is kept:
          // 0x00480000 gives 72.
          p_.SetDpiX(int32_t(r.U32BE() / 65536));
          r.Seek(8);
          p_.SetDpiY(int32_t(r.U32BE() / 65536));
        }
        break;
      case 1028: p_.IPTC_Info().LoadFromStandardBuffer(d.data(), d.size()); break;
      case 1036:
        if (d.size() >= 28) {
          // The JPEG data follows a header of 28 bytes.
          TMemoryStream jpeg(std::vector<uint8_t>(d.begin() + 28, d.end()));
          // Separate parameters keep the thumbnail's own properties from overwriting those of the
          // document.
          TIOParams fresh;
          // A flag of its own lets a damaged thumbnail fail without aborting the document.
          std::atomic<bool> aborting{false};
          TProgressRec none;
          NullProgressRec(aborting, true, none);
          TIEBitmap& thumb = p_.EnsureEXIF_Bitmap();
          ReadJpegStream(jpeg, thumb, fresh, none);
          if (aborting.load() || thumb.IsEmpty()) {
            p_.FreeEXIF_Bitmap();
          } else if (p_.GetThumbnail() && readingBitmap) {
            // A thumbnail that was asked for replaces the merged image, so Run skips that image
            // and Finish hands over the thumbnail.
            loadLayers_ = false;
            thumbnailLoaded_ = true;
          }
        }
        break;
      case 1039:
        p_.InputICCProfile().LoadFromBuffer(d.data(), d.size());
        hasICC_ = true;
        break;
      case 1047:
        if (d.size() >= 2) transparentIndex_ = int(ByteReader(d).U16BE());
        break;
      case 1057:
        // The flag follows a version number of four bytes.
        if (d.size() >= 5) p_.SetPSD_HasMergedImage(d[4] != 0);
        break;
      case 1058:
        if (p_.GetMetaData()) {
          // Loading the EXIF block may change the resolution, so the values held before it are put
          // back.
          const int32_t dx = p_.DpiX(), dy = p_.DpiY();
          if (LoadEXIFFromStandardBuffer(d.data(), d.size(), p_, false)) p_.SetDpiX(dx), p_.SetDpiY(dy);
        }
        break;
      case 1060: p_.SetXMP_Info(std::string(d.begin(), d.end())); break;
      default: break;
    }
  }

  void ReadLayers() {
    const uint64_t sectionLength = in_.Len(psb_);
    const int64_t sectionStart = in_.Pos();
    // Compared as unsigned 64-bit values before the cast, so a huge length cannot turn negative
    // and slip through.
    if (!in_.ok || sectionLength > uint64_t(in_.Left())) {
      in_.ok = false;
      return;
    }
    const int64_t sectionEnd = sectionStart + int64_t(sectionLength);
    if (sectionLength == 0) return;
    const uint64_t infoLength = in_.Len(psb_);
    const int64_t infoStart = in_.Pos();
    if (!in_.ok || infoLength > uint64_t(sectionEnd - infoStart)) {
      in_.ok = false;
      return;
    }
    const int64_t infoEnd = infoStart + int64_t(infoLength);
    int count = 0;
    if (infoLength >= 2) {
      // A negative count marks the merged image's first alpha as its transparency; -3 still means
      // 3 layers.
      const int16_t signedCount = int16_t(in_.U16());
      p_.SetPSD_HasPremultipliedAlpha(signedCount < 0);
      count = std::abs(int(signedCount));
    }
    // Without a list there is nowhere to put layers. A single layer is read even when not asked
    // for, so that the caller can use its transparency.
    if (!layers_ || count == 0 || (count > 1 && !loadLayers_)) {
      in_.Seek(sectionEnd);
      return;
    }
    std::vector<LayerRecord> records;
    // All records come first; the pixel data of all layers follows in the same order.
    for (int i = 0; i < count && in_.ok; ++i) records.push_back(ReadRecord(infoEnd));
    if (!in_.ok) return;
    masks_.clear();
    masks_.resize(records.size());
    // Lets DecodeLayerChannel find a record's index by pointer difference, which holds because
    // records does not grow from here on.
    records0_ = records.data();

    // The caller's list may already hold layers; only those added from here on are touched.
    const size_t firstNew = layers_->size();
    // Plain pointers to the new layers; they stay valid when masks are inserted and the list moves
    // its entries.
    std::vector<TIEImageLayer*> own;
    for (const LayerRecord& r : records) {
      auto layer = std::make_unique<TIEImageLayer>();
      layer->Props.PosX = r.left;
      layer->Props.PosY = r.top;
      layer->Props.Operation = IEPSDBlendOperation(r.key);
      layer->Props.Opacity = r.opacity / 255.0;
      layer->Props.Name = TdxEncoding::ANSI()->GetString(reinterpret_cast<const uint8_t*>(r.name.data()), r.name.size());
      // Bit 2 of the flags is set for a hidden layer.
      layer->Props.Visible = (r.flags & 2) == 0;
      layer->Props.Cropped = r.clipping == 0;
      own.push_back(layer.get());
      layers_->push_back(std::move(layer));
    }
    // Channel image data, layer after layer.
    std::vector<uint8_t> row;
    for (size_t li = 0; li < records.size() && in_.ok; ++li) {
      const LayerRecord& r = records[li];
      TIEImageLayer* layer = own[li];
      // Layers other than the selected one are not decoded, but their channels are still stepped
      // over to reach the next layer.
      const bool skip = !p_.PSD_SelectLayer().empty() && p_.PSD_SelectLayer() != ToUtf8(layer->Props.Name);
      for (const ChannelInfo& c : r.channels) {
        const int64_t at = in_.Pos();
        if (c.length > uint64_t(infoEnd - at)) {
          in_.ok = false;
          return;
        }
        if (!skip) DecodeLayerChannel(r, c, *layer, at);
        in_.Seek(at + int64_t(c.length));
        if (!in_.ok) return;
      }
    }
    // A layer's mask follows it in the list.
    for (size_t li = records.size(); li-- > 0;) {
      if (!masks_[li]) continue;
      // Searched by address, since an index into records no longer matches the list once masks are
      // in it. Layers A and B with masks end up as A, mask of A, B, mask of B.
      auto it = std::find_if(layers_->begin() + std::ptrdiff_t(firstNew), layers_->end(),
                             [&](const std::unique_ptr<TIEImageLayer>& l) { return l.get() == own[li]; });
      layers_->insert(it + 1, std::move(masks_[li]));
    }
    // Layers without pixels go; so do empty ones with their masks.
    for (size_t i = firstNew; i < layers_->size();) {
      TIEImageLayer& l = *(*layers_)[i];
      if (l.Bitmap.IsEmpty()) {
        // A mask belongs to the layer before it, so it must go with an empty layer or it would
        // attach to another one. After an erase, i already points at the next entry.
        const bool maskFollows = !l.Props.IsMask && i + 1 < layers_->size() && (*layers_)[i + 1]->Props.IsMask;
        layers_->erase(layers_->begin() + std::ptrdiff_t(i), layers_->begin() + std::ptrdiff_t(i + (maskFollows ? 2 : 1)));
      } else {
        l.Props.Width = l.Bitmap.Width();
        l.Props.Height = l.Bitmap.Height();
        ++i;
      }
    }
    // Skips whatever follows the layer info, so the stream stands at the merged image.
    in_.Seek(sectionEnd);
  }

  static std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
      if (c < 0x80) out += char(c);
      else if (c < 0x800) out += char(0xC0 | c >> 6), out += char(0x80 | (c & 63));
      else out += char(0xE0 | c >> 12), out += char(0x80 | ((c >> 6) & 63)), out += char(0x80 | (c & 63));
    }
    return out;
  }

  // Reports failure through in_.ok, and the record is then only partly filled. On success the
  // stream stands at the next record, whatever the extra data held.
  LayerRecord ReadRecord(int64_t infoEnd) {
    LayerRecord r;
    r.top = int32_t(in_.U32());
    r.left = int32_t(in_.U32());
    r.bottom = int32_t(in_.U32());
    r.right = int32_t(in_.U32());
    const uint16_t n = in_.U16();
    if (n > 56) in_.ok = false;
    for (uint16_t i = 0; i < n && in_.ok; ++i) {
      ChannelInfo c;
      c.id = int16_t(in_.U16());
      c.length = in_.Len(psb_);
      r.channels.push_back(c);
    }
    in_.U32();  // "8BIM"
    char key[4] = {};
    in_.Read(key, 4);
    r.key.assign(key, 4);
    r.opacity = in_.U8();
    r.clipping = in_.U8();
    r.flags = in_.U8();
    in_.U8();
    const uint32_t extra = in_.U32();
    const int64_t extraStart = in_.Pos();
    // Checked in 64 bits against the end of the layer info, so the extra data cannot reach beyond
    // it.
    if (!in_.ok || int64_t(extra) > infoEnd - extraStart) {
      in_.ok = false;
      return r;
    }
    const int64_t extraEnd = extraStart + int64_t(extra);
    const uint32_t maskLength = in_.U32();
    if (int64_t(maskLength) > extraEnd - in_.Pos()) {
      in_.ok = false;
      return r;
    }
    const int64_t maskStart = in_.Pos();
    // A shorter block has no usable rectangle, and the zeros stay. The seek after it skips the
    // rest of the mask data.
    if (maskLength >= 16) {
      r.maskTop = int32_t(in_.U32());
      r.maskLeft = int32_t(in_.U32());
      r.maskBottom = int32_t(in_.U32());
      r.maskRight = int32_t(in_.U32());
    }
    in_.Seek(maskStart + maskLength);
    const uint32_t blending = in_.U32();
    if (int64_t(blending) > extraEnd - in_.Pos()) {
      in_.ok = false;
      return r;
    }
    in_.Seek(in_.Pos() + blending);
    if (in_.Pos() < extraEnd) {
      const uint8_t nameLength = in_.U8();
      // A name longer than the remaining extra data is left empty; this is not treated as a
      // failure.
      if (nameLength <= extraEnd - in_.Pos()) {
        r.name.resize(nameLength);
        in_.Read(r.name.data(), nameLength);
      }
    }
    // Passes the name's padding and any further layer data, which are not read.
    in_.Seek(extraEnd);
    return r;
  }

  // Decodes one channel into the layer's bitmap, or into its mask layer for id -2. An early return
  // without a failed read only leaves this channel out, as the caller seeks past it by its stored
  // length. Needs masks_ and records0_ to be set.
  void DecodeLayerChannel(const LayerRecord& r, const ChannelInfo& c, TIEImageLayer& layer, int64_t at) {
    const bool mask = c.id == -2;
    // Computed in 64 bits, since the difference of two int32_t edges can overflow.
    const int64_t w64 = int64_t(mask ? r.maskRight : r.right) - (mask ? r.maskLeft : r.left);
    const int64_t h64 = int64_t(mask ? r.maskBottom : r.bottom) - (mask ? r.maskTop : r.top);
    if (w64 <= 0 || h64 <= 0 || w64 > kIEMaxBitmapSide || h64 > kIEMaxBitmapSide || c.length < 2) return;
    const TIEPixelFormat format = mask ? ie8g : FormatOf(depth_);
    if (format == ieNull) return;
    // A mask is grey of 8, 16 or 32 bits a sample; other depths have none.
    if (mask && depth_ != 8 && depth_ != 16 && depth_ != 32) return;
    const int slot = mask ? 0 : SlotOf(format, c.id, true);
    if (slot == -9) return;
    const uint32_t w = uint32_t(w64), h = uint32_t(h64);
    std::vector<uint8_t> data = in_.Bytes(c.length);
    if (!in_.ok) return;
    if (data.size() < 2) return;
    ByteReader dr(data);
    const int compression = dr.U16BE();
    const int countBytes = psb_ ? 4 : 2;
    size_t pos = 2;
    std::vector<uint64_t> counts(h, 0);
    if (compression == 1) {
      // The table of row lengths must fit before it is read. With 100 rows it takes 200 bytes, or
      // 400 in the large format.
      if (uint64_t(h) * countBytes > data.size() - pos) return;
      for (uint32_t y = 0; y < h; ++y) counts[y] = NextSample(dr, countBytes);
      // Row data starts right after the table.
      pos = dr.Position();
    } else if (compression != 0) {
      return;
    }
    const size_t rowLength = RowLength(w, depth_);
    // Raw rows must be there; coded rows can each describe up to 128 bytes per two.
    // Raw rows must all be there; a PackBits pair gives at most 128 bytes.
    if (uint64_t(rowLength) * h > uint64_t(data.size()) * (compression == 0 ? 1 : 64)) return;
    TIEBitmap* target = &layer.Bitmap;
    if (mask) {
      // The mask layer is made by the first mask channel that gets this far; r must be an element
      // of records for this index to hold.
      if (!masks_[&r - records0_]) {
        auto m = std::make_unique<TIEImageLayer>();
        m->Props.PosX = r.maskLeft;
        m->Props.PosY = r.maskTop;
        m->Props.IsMask = true;
        m->Props.Visible = false;
        masks_[&r - records0_] = std::move(m);
      }
      target = &masks_[&r - records0_]->Bitmap;
    }
    // The first channel allocates the bitmap. The others find it with the same size and format and
    // add their samples to it; allocating again would lose the earlier ones.
    if (target->Width() != int32_t(w) || target->Height() != int32_t(h) || target->PixelFormat() != format) {
      if (!target->Allocate(int32_t(w), int32_t(h), format)) return;
      if (format == ie8p) ApplyPalette(*target);
    }
    ChannelRows rows(data.data(), data.size(), rowLength);
    std::vector<uint8_t> row;
    for (uint32_t y = 0; y < h; ++y) {
      // When the data ends early, the row is all zeros; it is still placed, and the loop then
      // stops.
      const bool got = rows.Row(pos, compression, counts[y], row);
      if (mask) {
        uint8_t* out = target->GetScanLine(int32_t(y));
        for (uint32_t x = 0; x < w; ++x)
          out[x] = depth_ == 8    ? row[x]
                   : depth_ == 16 ? row[x * 2]
                                  : uint8_t(uint16_t(GammaOf(ByteReader(row.data() + x * 4, 4).U32BE(), 65535.0)) >> 8);
      } else {
        PlaceRow(*target, depth_, slot, int32_t(y), row.data());
      }
      if (!got) break;
    }
  }

  void ApplyPalette(TIEBitmap& b) const {
    // The map holds 256 reds, then 256 greens, then 256 blues: entry 5 comes from bytes 5, 261 and
    // 517.
    if (colorMap_.size() != 768) return;
    for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(colorMap_[size_t(i)], colorMap_[size_t(256 + i)], colorMap_[size_t(512 + i)]));
    b.SetPaletteUsed(256);
  }

  void ApplyTransparentIndex(TIEBitmap& b) const {
    // Works on palette indices, so it must run before the bitmap is converted to another format.
    if (b.PixelFormat() != ie8p || transparentIndex_ < 0) return;
    TIEBitmap* a = b.GetAlphaChannel();
    for (int32_t y = 0; y < b.Height(); ++y) {
      const uint8_t* idx = b.GetScanLine(y);
      uint8_t* out = a->GetScanLine(y);
      for (int32_t x = 0; x < b.Width(); ++x) out[x] = idx[x] == transparentIndex_ ? 0 : 255;
    }
    b.SetAlphaFull(false);
  }

  // Returns false when the data is cut short or the allocation fails, which makes Run abort. A
  // format or compression not decoded here returns true and leaves the bitmap untouched.
  bool ReadMerged(TIEBitmap& bitmap) {
    const TIEPixelFormat format = FormatOf(depth_);
    if (format == ieNull || rows_ == 0 || columns_ == 0) return true;  // nothing this reader decodes
    const uint16_t compression = in_.U16();
    if (!in_.ok) return false;
    if (compression > 1) return true;
    const int countBytes = psb_ ? 4 : 2;
    const size_t rowLength = RowLength(columns_, depth_);
    // The image is stored channel by channel, so row y of channel c has the index c * rows_ + y.
    const uint64_t rowsAll = uint64_t(rows_) * channels_;
    std::vector<uint64_t> counts;
    if (compression == 1) {
      // Here the row lengths of all channels stand together ahead of the data, while each layer
      // channel has a table of its own.
      const std::vector<uint8_t> table = in_.Bytes(rowsAll * uint64_t(countBytes));
      if (!in_.ok) return false;
      counts.resize(size_t(rowsAll));
      ByteReader tr(table);
      for (uint64_t& count : counts) count = NextSample(tr, countBytes);
    } else if (rowsAll * rowLength > uint64_t(in_.Left())) {
      return false;
    }
    // A PackBits pair gives at most 128 bytes: the data must be able to
    // describe the image.
    if (compression == 1 && rowsAll * rowLength > uint64_t(in_.Left()) * 64 + rowsAll) return false;
    if (!bitmap.Allocate(int32_t(columns_), int32_t(rows_), format)) return false;
    if (format == ie8p) ApplyPalette(bitmap);
    const std::vector<uint8_t> data = in_.Bytes(uint64_t(in_.Left()));
    // Where each row of each channel starts. Rows from the first one the
    // data does not hold are left as they are, and the read fails.
    const size_t rowCount = size_t(rowsAll);
    std::vector<size_t> starts(rowCount);
    // The index of the first row the data does not hold. With 2 rows, 3 channels and data ending
    // inside row 4, both blue rows are missing.
    size_t held = rowCount;
    for (size_t i = 0, at = 0; i < rowCount; ++i) {
      const uint64_t length = compression ? counts[i] : rowLength;
      // Cannot wrap, as at only grows by lengths that passed this test.
      if (length > data.size() - at) {
        held = i;
        break;
      }
      starts[i] = at;
      at += size_t(length);
    }
    // Row by row, every channel of the row: the scan line is written while
    // it is in the cache.
    ChannelRows rows(data.data(), data.size(), rowLength);
    // One buffer per channel, reused for every row.
    std::vector<std::vector<uint8_t>> channelRow(channels_);
    std::vector<int> slots(channels_);
    for (uint16_t c = 0; c < channels_; ++c) slots[c] = SlotOf(format, c, false);
    int32_t last = -1;
    for (uint32_t y = 0; y < rows_; ++y) {
      uint16_t c = 0;
      // Blue has the highest index of the three, so when its row is held, red and green are too.
      // With fewer than 3 channels the test fails, as held is at most 2 * rows_.
      if (format == ie24RGB && size_t(2) * rows_ + y < held) {
        for (; c < 3; ++c) {
          const size_t i = size_t(c) * rows_ + y;
          size_t at = starts[i];
          rows.Row(at, compression, compression ? counts[i] : 0, channelRow[c]);
        }
        const uint8_t* __restrict r = channelRow[0].data();
        const uint8_t* __restrict g = channelRow[1].data();
        const uint8_t* __restrict b = channelRow[2].data();
        uint8_t* __restrict out = bitmap.GetScanLine(int32_t(y));
        const size_t width = columns_;
        for (size_t x = 0; x < width; ++x) {
          out[3 * x] = b[x];
          out[3 * x + 1] = g[x];
          out[3 * x + 2] = r[x];
        }
      }
      // After the RGB path c is 3, so only the channels beyond the colours remain; otherwise it
      // starts at 0.
      for (; c < channels_; ++c) {
        const size_t i = size_t(c) * rows_ + y;
        // Later channels have higher indices, so they are not held either.
        if (i >= held) break;
        if (slots[c] == -9) continue;
        size_t at = starts[i];
        rows.Row(at, compression, compression ? counts[i] : 0, channelRow[c]);
        PlaceRow(bitmap, depth_, slots[c], int32_t(y), channelRow[c].data());
      }
      // Stopping on request is not reported as a read failure.
      if (!DoProgress(progress_, int32_t(uint64_t(y + 1) * 100 / rows_), last)) return true;
    }
    // Rows that were present have been placed by now; false still makes Run abort.
    return held == rowCount;
  }

  void Finish(TIEBitmap* bitmap) {
    auto finish = [&](TIEBitmap& b) {
      // Must come first, because the conversion below discards the indices.
      ApplyTransparentIndex(b);
      if (b.IsEmpty() || b.PixelFormat() == ie1g) return;
      // Unless native formats are asked for, everything but 1-bit images becomes 24-bit RGB. The
      // document's profile is attached only to pixels kept in their native format.
      if (!p_.NativePixelFormat()) {
        if (b.PixelFormat() != ie24RGB) b.SetPixelFormat(ie24RGB);
      } else if (hasICC_) {
        auto icc = std::make_shared<TIEICC>();
        icc->Assign(p_.InputICCProfile());
        b.SetColorProfile(icc);
      }
    };
    if (layers_)
      for (auto& l : *layers_)
        if (!l->Props.IsMask) finish(l->Bitmap);
    // The thumbnail was decoded from its own JPEG, so the document's palette, transparent index
    // and profile are not applied to it.
    if (bitmap && thumbnailLoaded_ && p_.GetThumbnail() && p_.EXIF_Bitmap()) bitmap->Assign(*p_.EXIF_Bitmap());
    else if (bitmap) finish(*bitmap);
  }

  In in_;
  TIOParams& p_;
  TProgressRec& progress_;
  // Starts as the caller's wish and is changed while the resources are evaluated.
  bool loadLayers_;
  TIEPSDLayerList* layers_;
  int64_t start_ = 0;
  uint16_t version_ = 0, channels_ = 0, depth_ = 0, mode_ = 0;
  uint32_t rows_ = 0, columns_ = 0;
  bool psb_ = false, thumbnailLoaded_ = false, hasICC_ = false;
  // -1 means the document names no transparent index.
  int transparentIndex_ = -1;
  std::vector<uint8_t> colorMap_;
  // The mask layer of each record, made when its -2 channel is decoded.
  std::vector<std::unique_ptr<TIEImageLayer>> masks_;
  // Points into a local vector of ReadLayers, so it may be used only while that method runs.
  const LayerRecord* records0_ = nullptr;
};

}  // namespace

void IEReadPSD(TStream& stream, TIEBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool loadLayers,
               TIEPSDLayerList* layers) {
  Reader r(stream, params, progress, loadLayers, layers);
  // Data that ends too early can also surface as an exception; it becomes an abort like the other
  // failures.
  try {
    r.Run(bitmap);
  } catch (const EEndOfData&) {
    progress.Abort();
  }
}
