/*
 * Reads Photoshop documents: the merged image into the graphic itself, and each layer into a
 * bitmap of its own. LoadFromMemory goes through the sections in file order, namely header, colour
 * mode data, resources, layers and merged image, and each section is cut out by its stored length
 * so that a reader stopping early cannot shift the next. ReadLayers collects the layer records,
 * then their channel data, and hands each usable layer to ComposeLayer. One TColorManager serves
 * layers and merged image alike, so SetUpColours must run again whenever the use changes. Samples
 * of 16 bits are reduced to their high bytes before conversion.
 */
#include "formats/picture/PSDGraphic.h"

#include <algorithm>
#include <cstring>

#include "formats/common/Limits.h"
#include "formats/picture/ColorManager.h"
#include "formats/picture/Decoders.h"
#include "formats/picture/ReaderSupport.h"

namespace ktv::picture {

namespace {

constexpr char kPSDName[] = "PSD or PDD";
constexpr char kPSDCompressionName[] = "PSD/PDD";
// Bounds the recursion between ReadItem and ReadDescriptor, so nested data cannot exhaust the
// stack.
constexpr int kMaxDescriptorDepth = 32;

std::unique_ptr<TGraphic> CreatePSD() { return std::make_unique<TPSDGraphic>(); }

// The position of a key is cast directly to TPSDLayerBlendMode in ReadLayers, so the order here
// must stay in step with that enumeration.
constexpr const char* kBlendKeys[] = {"norm", "dark", "lite", "hue ", "sat ", "colr", "lum ", "mul ", "scrn",
                                      "diss", "over", "hLit", "sLit", "diff", "smud", "div ", "idiv"};
// The positions are the case numbers of the switch in ReadItem: "Objc" is 1, "tdta" is 19.
// Inserting or moving an entry means renumbering the cases.
constexpr const char* kItemTypes[] = {"obj ", "Objc", "VlLs", "doub", "UntF", "TEXT", "Enmr", "long", "bool", "GlbO",
                                      "Clss", "GlbC", "alis", "prop", "rele", "Idnt", "indx", "name", "enum", "tdta"};

// The sample count decides whether there is an alpha plane: mode 3 with 3 samples is csRGB, with 4
// csRGBA. Callers cap the count at 4, so further channels do not make a scheme unknown.
// Combinations not listed give csUnknown, which SetUpColours refuses.
TColorScheme SchemeOf(uint16_t mode, int samples) {
  switch (mode) {
    case 0: return csG;
    case 1:
    case 8: return samples == 1 ? csG : samples == 2 ? csGA : csUnknown;
    case 2: return samples == 1 ? csIndexed : samples == 2 ? csIndexedA : csUnknown;
    case 3:
    case 7: return samples == 3 ? csRGB : samples == 4 ? csRGBA : csUnknown;
    case 4: return samples >= 4 ? csCMYK : csUnknown;
    case 9: return samples == 3 ? csCIELab : csUnknown;
    default: return csUnknown;
  }
}

// The colour manager set up for rows of 8-bit (or 1-bit) planes of the
// scheme; answers the pixel format and the number of planes a row takes.
TPixelFormat SetUpColours(TColorManager& colors, TColorScheme scheme, uint8_t bits, int& planes) {
  // Cleared on every call because the manager is reused; otherwise the options set for Lab would
  // carry over to a later scheme.
  colors.SetSourceOptions(0);
  colors.SetSourceBitsPerSample(bits);
  colors.SetTargetBitsPerSample(bits);
  const auto use = [&](TColorScheme source, TColorScheme target, uint8_t sourceSamples, uint8_t targetSamples) {
    colors.SetSourceColorScheme(source);
    colors.SetTargetColorScheme(target);
    colors.SetSourceSamplesPerPixel(sourceSamples);
    colors.SetTargetSamplesPerPixel(targetSamples);
    // Only planes that are converted count, so csGA and csIndexedA take one plane and their alpha
    // is left unread.
    planes = sourceSamples;
  };
  switch (scheme) {
    case csIndexed:
    case csIndexedA: use(csIndexed, csIndexed, 1, 1); break;
    case csG:
    case csGA: use(csG, csG, 1, 1); break;
    case csRGB: use(csRGB, csBGR, 3, 3); break;
    case csRGBA: use(csRGBA, csBGRA, 4, 4); break;
    case csCMYK: use(csCMYK, csBGR, 4, 3); break;
    case csCIELab:
      use(csCIELab, csBGR, 3, 3);
      colors.SetSourceOptions(coLabByteRange | coLabChromaOffset);
      break;
    default: FailReaderFmt(kInvalidImageMessage, {kPSDName});
  }
  return colors.TargetPixelFormat();
}

// Big-endian 16-bit samples to their high bytes, in place.
void HighBytes(uint8_t* row, size_t samples) {
  // Going forward is what makes this work in place: byte i is written from byte 2 * i, which has
  // not been overwritten yet. The bytes 12 34 56 78 (hex) become 12 56, and the second half of the
  // row is left stale.
  for (size_t i = 0; i < samples; ++i) row[i] = row[2 * i];
}

// The count is in 16-bit units, not bytes, and is checked against the data left before any memory
// is reserved for it. Terminating zeros are counted in the file but trimmed from the result.
std::u16string ReadUnicode(TBlockCursor& c) {
  const uint32_t count = c.BE32();
  if (int64_t(count) * 2 > c.Remaining()) c.Fail();
  std::u16string text;
  text.reserve(count);
  for (uint32_t i = 0; i < count; ++i) text.push_back(char16_t(c.BE16()));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

std::string ReadID(TBlockCursor& c) {
  uint32_t length = c.BE32();
  // A length of zero announces a plain four-character key, so an ID takes at least 8 bytes with
  // its length.
  if (length == 0) length = 4;
  const uint8_t* p = c.Take(length);
  return std::string(p, p + length);
}

void ReadDescriptor(TBlockCursor& c, TPSDDescriptor& descriptor, int depth);

// Reads one typed value: a 4-byte type key, then a body whose layout depends on it. Objects go
// back through ReadDescriptor and lists through ReadItem, each one level deeper. The cursor must
// end exactly behind the body, since the next item starts there with nothing to resynchronise on.
void ReadItem(TBlockCursor& c, TPSDItemData& item, int depth) {
  const uint8_t* key = c.Take(4);
  int type = -1;
  for (int i = 0; i < int(std::size(kItemTypes)); ++i)
    if (std::memcmp(key, kItemTypes[i], 4) == 0) type = i;
  // An unknown type cannot be skipped, because the item carries no overall length that would tell
  // where the next one starts.
  if (type < 0) FailReader(kInvalidStructureMessage);
  item.ItemType = kItemTypes[type];
  switch (type) {
    case 1:
    case 9:
      // The depth is not tested here; ReadDescriptor does so on entry.
      item.Descriptor = std::make_shared<TPSDDescriptor>();
      ReadDescriptor(c, *item.Descriptor, depth + 1);
      break;
    case 3: item.Value = c.BEDouble(); break;
    case 4:
      item.Units = c.BE32();
      item.Value = c.BEDouble();
      break;
    case 5: item.KeyID = ReadUnicode(c); break;
    case 6:
      item.ClassID = ReadUnicode(c);
      if (item.ClassID.empty()) {
        const std::string id = ReadID(c);
        item.ClassID.assign(id.begin(), id.end());
      }
      {
        const std::string keyID = ReadID(c);
        item.KeyID.assign(keyID.begin(), keyID.end());
      }
      item.TypeID = ReadID(c);
      item.EnumValue = ReadID(c);
      break;
    case 7:
    case 16: item.IntValue = int32_t(c.BE32()); break;
    case 8: item.BoolValue = c.U8() != 0; break;
    case 10:
    case 11:
      item.ClassID = ReadUnicode(c);
      // Read only to move the cursor on; the ID itself is not kept.
      ReadID(c);
      break;
    case 12: c.Skip(c.BE32()); break;
    case 13:
      item.ClassID = ReadUnicode(c);
      ReadID(c);
      {
        const std::string keyID = ReadID(c);
        item.KeyID.assign(keyID.begin(), keyID.end());
      }
      break;
    case 14:
      item.ClassID = ReadUnicode(c);
      ReadID(c);
      item.Offset = int32_t(c.BE32());
      break;
    case 15:
    case 17: item.Name = ReadUnicode(c); break;
    case 18:
      item.TypeID = ReadID(c);
      item.EnumValue = ReadID(c);
      break;
    case 19: {
      const uint32_t size = c.BE32();
      // Take comes before the copy, so a size beyond the data fails without allocating for it.
      const uint8_t* p = c.Take(size);
      item.Data.assign(p, p + size);
      break;
    }
    case 0:
    case 2: {
      // Lists nest without passing through ReadDescriptor, so they need a depth test of their own.
      if (depth >= kMaxDescriptorDepth) FailReader(kInvalidStructureMessage);
      const uint32_t count = c.BE32();
      // Every entry takes at least its 4-byte type key.
      if (int64_t(count) * 4 > c.Remaining()) c.Fail();
      // Sized once before the loop, so the entries stay in place while their nested contents are
      // read into them.
      item.List.resize(count);
      for (TPSDItemData& entry : item.List) ReadItem(c, entry, depth + 1);
      break;
    }
    default: break;
  }
}

void ReadDescriptor(TBlockCursor& c, TPSDDescriptor& descriptor, int depth) {
  // Entered with depth 0 for a top-level descriptor. Items are read at the same depth, and only an
  // object or list inside an item adds one, so level 32 is refused.
  if (depth >= kMaxDescriptorDepth) FailReader(kInvalidStructureMessage);
  descriptor.ClassID = ReadUnicode(c);
  descriptor.ClassID2 = ReadID(c);
  const uint32_t count = c.BE32();
  // Every item takes at least a 4-byte key length and a 4-byte type.
  if (int64_t(count) * 8 > c.Remaining()) c.Fail();
  descriptor.Items.resize(count);
  for (TPSDDescriptorItem& item : descriptor.Items) {
    item.Key = ReadID(c);
    item.Data = std::make_shared<TPSDItemData>();
    ReadItem(c, *item.Data, depth);
  }
}

}  // namespace

TPhotoshopLayer::TPhotoshopLayer(TPSDGraphic* graphic) : graphic_(graphic), image_(std::make_unique<TBitmap>()) {}

// Compares addresses, not contents; -1 means the layer is not in this list.
int TPhotoshopLayers::IndexOf(const TPhotoshopLayer* layer) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == layer) return int(i);
  return -1;
}

// The list owns the layer. The returned pointer stays valid as more layers are added, since the
// vector moves only the owning pointers.
TPhotoshopLayer* TPhotoshopLayers::AddNewLayer() {
  items_.push_back(std::make_unique<TPhotoshopLayer>(graphic_));
  return items_.back().get();
}

// Destroys the layer, so the caller's pointer is dead afterwards. A layer that is not in the list
// changes nothing.
void TPhotoshopLayers::Remove(TPhotoshopLayer* layer) {
  std::erase_if(items_, [layer](const auto& item) { return item.get() == layer; });
}

TPSDGraphic::TPSDGraphic() : layers_(this) {}

TGraphicClass TPSDGraphic::ClassInfo() {
  static const TGraphicClassInfo info{"TPSDGraphic", &CreatePSD, TPictureClassGraphic::ClassInfo()};
  return &info;
}

bool TPSDGraphic::CanLoad(const uint8_t* memory, int64_t size) const {
  // The length test comes first, as the bytes compared after it must exist. Bytes 4 and 5 are the
  // big-endian version number, which has to be 1.
  return size > 26 && SameKey(memory, "8BPS") && memory[4] == 0 && memory[5] == 1;
}

bool TPSDGraphic::ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  if (!TPictureClassGraphic::ReadImageProperties(memory, size, imageIndex)) return false;
  if (size < 26 || std::memcmp(memory, "8BPS", 4) != 0 || memory[4] != 0 || memory[5] != 1) return false;
  TBlockCursor c(memory, size, kPSDName);
  // Signature, version and six reserved bytes.
  c.Skip(12);
  TImageProperties& p = imageProperties_;
  channels_ = c.BE16();
  // Capped so that a stored value above 2^31 - 1 does not become negative in the cast.
  p.Height = int32_t(std::min<uint32_t>(c.BE32(), INT32_MAX));
  p.Width = int32_t(std::min<uint32_t>(c.BE32(), INT32_MAX));
  p.BitsPerSample = uint8_t(c.BE16());
  mode_ = c.BE16();
  // Mode 0 is the bitmap mode, where 0 is white; LoadFromMemory builds the grey palette from this
  // flag.
  p.Options = ioBigEndian | (mode_ == 0 ? ioMinIsWhite : 0);
  p.SamplesPerPixel = uint8_t(std::min<uint16_t>(channels_, 4));
  p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
  p.ColorScheme = SchemeOf(mode_, p.SamplesPerPixel);
  // Colour mode data, resources and layers each start with their length. Hopping over the three
  // reaches the compression word of the merged image; the clamped skip lets a truncated file still
  // report its size and depth.
  for (int section = 0; section < 3 && c.Has(4); ++section) c.SkipClamped(c.BE32());
  if (c.Has(2)) {
    switch (c.BE16()) {
      case 0: p.Compression = ctNone; break;
      case 1: p.Compression = ctPackedBits; break;
      case 2: p.Compression = ctPlainZip; break;
      case 3: p.Compression = ctPredictedZip; break;
      default: p.Compression = ctUnknown; break;
    }
  }
  return true;
}

void TPSDGraphic::LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) {
  TPictureClassGraphic::LoadFromMemory(memory, size, imageIndex);
  // Layers and guides are appended while loading, so those of an earlier load have to go first.
  layers_.Clear();
  gridSettings_ = {};
  if (!ReadImageProperties(memory, size, imageIndex)) FailReaderFmt(kInvalidImageMessage, {kPSDName});
  const TImageProperties& p = imageProperties_;
  if (p.BitsPerSample != 1 && p.BitsPerSample != 8 && p.BitsPerSample != 16)
    FailReaderFmt(kInvalidColorFormatMessage, {kPSDCompressionName});
  InitProgress(p.Width, 1);
  // This outer section stays open for the whole load; the preparing and transferring sections are
  // nested in it, which is why two sections are ended at the bottom.
  StartProgressSection(0, {});
  StartProgressSection(1, kPreparingMessage);
  try {
    TBlockCursor c(memory, size, kPSDName);
    c.Skip(26);
    TColorManager colors;
    // The colour manager sees 16-bit images as 8-bit ones, since HighBytes reduces every row
    // before conversion.
    const uint8_t bits = p.BitsPerSample == 16 ? 8 : p.BitsPerSample;
    int planes = 1;
    SetPixelFormat(SetUpColours(colors, p.ColorScheme, bits, planes));
    SetSize(p.Width, p.Height);

    // Colour mode data.
    const uint32_t modeLength = c.BE32();
    const uint8_t* modeData = c.Take(modeLength);
    if (p.ColorScheme == csIndexed || p.ColorScheme == csIndexedA) {
      // The table is stored as planes: all reds, then all greens, then all blues. With 768 bytes n
      // is 256, and the planes start at 0, 256 and 512.
      const uint32_t n = modeLength / 3;
      if (n > 0)
        SetPalette(colors.CreateColorPalette({modeData, modeData + n, modeData + 2 * n}, pfPlane8Triple, n, false));
    } else if (p.ColorScheme == csG || p.ColorScheme == csGA) {
      SetPalette(colors.CreateGrayscalePalette((p.Options & ioMinIsWhite) != 0));
    }
    EndProgressSection(false);

    // Image resources: the grid and guides.
    const uint32_t resourceLength = c.BE32();
    {
      // A cursor limited to this section, so damaged resources cannot run on into the layer data.
      TBlockCursor r(c.Take(resourceLength), resourceLength, kPSDName);
      while (r.Has(4) && SameKey(r.Here(), "8BIM")) {
        r.Skip(4);
        const uint16_t id = r.BE16();
        const uint8_t nameLength = r.U8();
        // The name and its length byte together fill an even number of bytes: a length of 4 skips
        // 5, a length of 3 skips 3, and an empty name still skips 1.
        r.Skip(nameLength + ((nameLength + 1) & 1));
        const uint32_t length = r.BE32();
        TBlockCursor data(r.Take(length), length, kPSDName);
        // Resource data is padded to an even length; clamped because the pad byte may be absent at
        // the end of the section.
        r.SkipClamped(length & 1);
        if (id != 1032) continue;
        data.Skip(4);
        // Stored in 1/32 units, so a raw value of 576 gives 18.
        gridSettings_.HorizontalCycle = float(data.BE32()) / 32;
        gridSettings_.VerticalCycle = float(data.BE32()) / 32;
        const uint32_t guides = data.BE32();
        // A guide takes 5 bytes, 4 for the location and 1 for the direction. Guide locations are
        // signed, unlike the grid cycles.
        if (int64_t(guides) * 5 > data.Remaining()) data.Fail();
        for (uint32_t i = 0; i < guides; ++i) {
          TPSDGuide guide;
          guide.Location = float(int32_t(data.BE32())) / 32;
          guide.IsHorizontal = data.U8() != 0;
          gridSettings_.Guides.push_back(guide);
        }
      }
    }

    // Layer and mask information.
    const uint32_t layerLength = c.BE32();
    // The whole block is taken whatever ReadLayers makes of it, which leaves the cursor at the
    // merged image. The palette must already be set, because layers copy it from the graphic.
    if (layerLength != 0) ReadLayers(c.Take(layerLength), layerLength, colors);
    // ComposeLayer has set the manager up for the last layer's scheme, which can differ from that
    // of the document.
    if (layers_.Count() > 0) SetUpColours(colors, p.ColorScheme, bits, planes);

    // The merged image.
    const uint16_t compression = c.BE16();
    if (compression > 1) FailReaderFmt(kUnsupportedMessage, {kCompressionSchemeText, kPSDCompressionName});
    StartProgressSection(0, kTransferringMessage);
    const int64_t width = p.Width, height = p.Height;
    const int64_t rowBytes = (width * p.BitsPerSample + 7) / 8;
    // The table of packed row sizes covers every channel, including those not shown. A grey image
    // with one extra channel converts 1 plane but has 2 * height entries to pass before the first
    // row.
    const int64_t channels = std::max<int64_t>(channels_, planes);
    // Where each row of each channel starts, and its stored size.
    std::vector<int64_t> rowStart(size_t(planes * height)), rowSize(size_t(planes * height), rowBytes);
    if (compression == 1) {
      if (channels * height * 2 > c.Remaining()) c.Fail();
      const uint8_t* counts = c.Take(channels * height * 2);
      int64_t at = c.Position();
      // Channels are stored one after another, so row y of a plane has index plane * height + y.
      // Packed rows vary in length, so each start is the sum of the sizes before it.
      for (int64_t i = 0; i < planes * height; ++i) {
        rowSize[size_t(i)] = counts[2 * i] << 8 | counts[2 * i + 1];
        rowStart[size_t(i)] = at;
        at += rowSize[size_t(i)];
      }
    } else {
      for (int64_t i = 0; i < planes * height; ++i) rowStart[size_t(i)] = c.Position() + i * rowBytes;
    }
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(planes));
    for (std::vector<uint8_t>& row : rows) row.resize(size_t(rowBytes));
    TPackbitsRLEDecoder decoder;
    for (int64_t y = 0; width > 0 && y < height; ++y) {
      std::vector<const void*> sources;
      for (int plane = 0; plane < planes; ++plane) {
        std::vector<uint8_t>& row = rows[size_t(plane)];
        // The buffers are reused from row to row; without clearing, a short row would show remains
        // of the one above.
        std::fill(row.begin(), row.end(), 0);
        const int64_t start = rowStart[size_t(plane * height + y)];
        // Cut to what the memory still holds, and to 0 for a row starting beyond the end, so a
        // truncated file keeps the rows it has.
        const int64_t stored = std::clamp<int64_t>(size - start, 0, rowSize[size_t(plane * height + y)]);
        if (compression == 1) {
          const uint8_t* source = memory + start;
          uint8_t* dest = row.data();
          decoder.Decode(source, dest, int32_t(std::min<int64_t>(stored, INT32_MAX)),
                         int32_t(std::min<int64_t>(rowBytes, INT32_MAX)));
        } else if (stored > 0) {
          std::memcpy(row.data(), memory + start, size_t(stored));
        }
        // Must come before the CMYK inversion, which works on one byte per sample.
        if (p.BitsPerSample == 16) HighBytes(row.data(), size_t(width));
        // Photoshop stores ink inverted, 255 meaning none, whereas the colour manager is given 0
        // for none.
        if (p.ColorScheme == csCMYK)
          for (int64_t x = 0; x < width; ++x) row[size_t(x)] = uint8_t(255 - row[size_t(x)]);
        sources.push_back(row.data());
      }
      if (planes == 1) sources.resize(1);
      colors.ConvertRow(sources, ScanLine(int32_t(y)), uint32_t(width), 0xFF);
      StepProgressSection(100.f / float(height), 0, 1, true);
    }
    EndProgressSection(false);
    EndProgressSection(false);
  } catch (...) {
    // The exception may come from any nesting depth, ReadLayers included, so the whole stack of
    // sections is dropped rather than ended one by one.
    DropProgressStack();
    throw;
  }
}

void TPSDGraphic::ReadLayers(const uint8_t* block, int64_t size, TColorManager& colors) {
  TBlockCursor c(block, size, kPSDName);
  const int64_t infoSize = std::min<int64_t>(c.BE32(), c.Remaining());
  TBlockCursor info(c.Take(infoSize), infoSize, kPSDName);
  // The count may be stored negative, in which case only its magnitude matters here: -3 means
  // three layers. An empty info block counts as none.
  const int count = std::abs(int(int16_t(info.Has(2) ? info.BE16() : 0)));
  if (count > 0) {
    // Gives the layers their share beside the merged image: three layers take 300 / 4 - 1 = 74
    // percent.
    StartProgressSection(float(count) * 100 / float(count + 1) - 1, kLayerMessage);
    StartProgressSection(5, kLayerMessage);
    // All records come before any channel data, so this pass only notes the IDs and sizes that the
    // second pass needs to find its way.
    for (int i = 0; i < count; ++i) {
      TPhotoshopLayer& layer = *layers_.AddNewLayer();
      layer.Bounds.Top = int32_t(info.BE32());
      layer.Bounds.Left = int32_t(info.BE32());
      layer.Bounds.Bottom = int32_t(info.BE32());
      layer.Bounds.Right = int32_t(info.BE32());
      const uint16_t channelCount = info.BE16();
      // Each channel entry takes 6 bytes, a 2-byte ID and a 4-byte size; checked before the list
      // is resized.
      if (int64_t(channelCount) * 6 > info.Remaining()) info.Fail();
      layer.Channels.resize(channelCount);
      for (TPSDChannel& channel : layer.Channels) {
        channel.ChannelID = int16_t(info.BE16());
        channel.Size = info.BE32();
      }
      if (!SameKey(info.Take(4), "8BIM")) FailReader(kInvalidStructureMessage);
      // A key that is not in the table leaves the layer's blend mode at its initial value.
      const uint8_t* blend = info.Take(4);
      for (int k = 0; k < int(std::size(kBlendKeys)); ++k)
        if (SameKey(blend, kBlendKeys[k])) layer.BlendMode = TPSDLayerBlendMode(k);
      layer.Opacity = info.U8();
      layer.Clipping = info.U8() ? lcNonBase : lcBase;
      const uint8_t flags = info.U8();
      layer.Options = flags & 3;
      // Bit 0x10 counts only when 0x08 is set as well, which marks it as meaningful. Layers
      // flagged this way are not composed later.
      if ((flags & 0x18) == 0x18) layer.Options |= loIrrelevantData;
      info.Skip(1);
      const uint32_t extraLength = info.BE32();
      // The extra data has a cursor of its own, so whatever is left unread in it does not disturb
      // the start of the next record.
      TBlockCursor extra(info.Take(extraLength), extraLength, kPSDName);
      extra.SkipClamped(extra.BE32());  // layer mask data
      const uint32_t rangesLength = extra.BE32();
      {
        TBlockCursor ranges(extra.Take(rangesLength), rangesLength, kPSDName);
        const auto readBlend = [&ranges](TPSDCompositeGrayBlend& b) {
          const uint8_t* q = ranges.Take(4);
          b = {q[0], q[1], q[2], q[3]};
        };
        if (rangesLength != 0) {
          readBlend(layer.CompositeGrayBlendSource);
          readBlend(layer.CompositeGrayBlendDestination);
          // Ranges are kept for five channels at most, and for fewer when the block ends early.
          // One channel uses 8 bytes, source and target.
          for (size_t k = 0; k < std::min<size_t>(layer.Channels.size(), 5) && ranges.Has(8); ++k) {
            readBlend(layer.Channels[k].BlendSourceRange);
            readBlend(layer.Channels[k].BlendTargetRange);
          }
        }
      }
      const uint8_t nameLength = extra.U8();
      const uint8_t* name = extra.Take(nameLength);
      layer.Name.assign(name, name + nameLength);
      // The length byte, name and padding fill a multiple of four: a 5-character name makes 6
      // bytes and skips 2 more.
      extra.SkipClamped((4 - (nameLength + 1) % 4) % 4);
      while (extra.Has(12) && SameKey(extra.Here(), "8BIM")) {
        extra.Skip(4);
        const uint8_t* key = extra.Take(4);
        const uint32_t length = extra.BE32();
        TBlockCursor data(extra.Take(std::min<int64_t>(length, extra.Remaining())),
                          std::min<int64_t>(length, extra.Remaining()), kPSDName);
        // The Unicode name, where present, replaces the Pascal name read above.
        if (std::memcmp(key, "luni", 4) == 0) {
          layer.Name = ReadUnicode(data);
        } else if (std::memcmp(key, "TySh", 4) == 0) {
          layer.Type = ltText;
          TPSDTypeToolInfo& t = layer.TypeToolInfo;
          data.Skip(2);
          for (double* v : {&t.Transform.XX, &t.Transform.XY, &t.Transform.YX, &t.Transform.YY, &t.Transform.TX,
                            &t.Transform.TY})
            *v = data.BEDouble();
          data.Skip(6);
          ReadDescriptor(data, t.TextDescriptor, 0);
          data.Skip(6);
          ReadDescriptor(data, t.WarpDescriptor, 0);
          for (double* v : {&t.WarpRectangle.Left, &t.WarpRectangle.Top, &t.WarpRectangle.Right,
                            &t.WarpRectangle.Bottom})
            *v = data.BEDouble();
        }
      }
    }
    EndProgressSection(false);

    // Channel data, layer by layer.
    const uint8_t bytesPerSample = imageProperties_.BitsPerSample == 16 ? 2 : 1;
    // Channel data follows in the order of the records, without any offsets. The bytes of layers
    // that are not composed must therefore be consumed too, or later layers would read the wrong
    // data.
    for (int i = 0; i < count; ++i) {
      StartProgressSection(100.f / float(count), kLayerMessage);
      TPhotoshopLayer& layer = *layers_.Get(i);
      // Worked out in 64 bits, since the difference of two 32-bit bounds can overflow 32 bits.
      // Inverted or empty bounds give a value of 0 or less and make the layer irrelevant.
      const int64_t w = int64_t(layer.Bounds.Right) - layer.Bounds.Left;
      const int64_t h = int64_t(layer.Bounds.Bottom) - layer.Bounds.Top;
      const bool relevant = !(layer.Options & loIrrelevantData) && w > 0 && h > 0 &&
                            w <= limits::kIEMaxBitmapSide && h <= limits::kIEMaxBitmapSide;
      for (TPSDChannel& channel : layer.Channels) {
        if (channel.Size == 0) continue;
        TBlockCursor data(info.Take(std::min<int64_t>(channel.Size, info.Remaining())),
                          std::min<int64_t>(channel.Size, info.Remaining()), kPSDName);
        const uint16_t compression = data.BE16();
        if (compression > 1) FailReaderFmt(kUnsupportedMessage, {kCompressionSchemeText, kPSDCompressionName});
        // PackBits expands at most 128 times; larger bounds are damage.
        if (!relevant || w * h * bytesPerSample > (data.Remaining() + 2) * 128) continue;
        const int64_t rowBytes = w * bytesPerSample;
        // Filled with zeros first, so data that ends early leaves defined samples behind.
        channel.Data.assign(size_t(rowBytes * h), 0);
        if (compression == 0) {
          const int64_t n = std::min<int64_t>(data.Remaining(), int64_t(channel.Data.size()));
          std::memcpy(channel.Data.data(), data.Take(n), size_t(n));
        } else {
          if (h * 2 > data.Remaining()) continue;
          // One 2-byte packed size for each row, all of them ahead of the first row. Rows are
          // unpacked to fixed positions, so a short one does not shift those below.
          const uint8_t* counts = data.Take(h * 2);
          TPackbitsRLEDecoder decoder;
          for (int64_t y = 0; y < h && data.Has(1); ++y) {
            const int64_t n = std::min<int64_t>(counts[2 * y] << 8 | counts[2 * y + 1], data.Remaining());
            const uint8_t* source = data.Take(n);
            uint8_t* dest = channel.Data.data() + y * rowBytes;
            decoder.Decode(source, dest, int32_t(n), int32_t(std::min<int64_t>(rowBytes, INT32_MAX)));
          }
        }
        if (bytesPerSample == 2) {
          // ComposeLayer expects one byte per sample, so the high bytes are gathered and the stale
          // second half is cut off.
          HighBytes(channel.Data.data(), size_t(w * h));
          channel.Data.resize(size_t(w * h));
        }
      }
      // Runs only once all channels of the layer are unpacked, as a row of the picture needs every
      // plane.
      if (relevant) ComposeLayer(layer, colors, w, h);
      EndProgressSection(true);
    }
    EndProgressSection(false);
  }

  // Global layer mask information.
  if (c.Has(4)) {
    const uint32_t maskLength = c.BE32();
    if (maskLength != 0 && c.Has(13)) {
      layers_.OverlayColorSpace = c.BE16();
      for (uint16_t& component : layers_.ColorComponents) component = c.BE16();
      layers_.LayerMaskOpacity = c.BE16();
      layers_.Kind = c.U8();
    }
  }
}

// Converts a layer's unpacked channels into its bitmap, row by row. Reconfigures the shared colour
// manager and empties the channel list, so the channel data cannot be used after it.
void TPSDGraphic::ComposeLayer(TPhotoshopLayer& layer, TColorManager& colors, int64_t w, int64_t h) {
  // Channels are found by ID because their order in the file is not fixed. One that is absent, or
  // was left without data, gives null.
  const auto channel = [&layer](int id) -> std::vector<uint8_t>* {
    for (TPSDChannel& c : layer.Channels)
      if (c.ChannelID == id && !c.Data.empty()) return &c.Data;
    return nullptr;
  };
  const int samples = std::min<int>(int(layer.Channels.size()), 4);
  const TColorScheme scheme = SchemeOf(mode_, samples);
  TBitmap& image = layer.Image();
  int planes = 1;
  try {
    image.SetPixelFormat(SetUpColours(colors, scheme, imageProperties_.BitsPerSample == 1 ? 1 : 8, planes));
  } catch (const EInvalidGraphic&) {
    // A channel count that fits no scheme costs only this layer its picture; loading goes on with
    // the next.
    layer.Channels.clear();
    return;
  }
  image.SetSize(int32_t(w), int32_t(h));
  image.SetPalette(Palette());
  std::vector<std::vector<uint8_t>*> sources;
  // In CMYK the fourth plane is black, with ID 3; in the other modes it is the transparency, with
  // ID -1.
  const int fourth = mode_ == 4 ? 3 : -1;
  for (int k = 0; k < planes; ++k) sources.push_back(channel(k < 3 ? k : fourth));
  // Stands in for a missing plane or a row beyond its data. It is kept apart from the inversion
  // below, so in CMYK it means no ink.
  const std::vector<uint8_t> none(size_t(w), 0);
  if (mode_ == 4)
    for (std::vector<uint8_t>* plane : sources)
      if (plane)
        for (uint8_t& v : *plane) v = uint8_t(255 - v);
  const int64_t rowBytes = imageProperties_.BitsPerSample == 1 ? (w + 7) / 8 : w;
  for (int64_t y = 0; y < h; ++y) {
    std::vector<const void*> rows;
    for (std::vector<uint8_t>* plane : sources)
      rows.push_back(plane && int64_t(plane->size()) >= (y + 1) * rowBytes ? plane->data() + y * rowBytes
                                                                              : none.data());
    colors.ConvertRow(rows, image.ScanLine(int32_t(y)), uint32_t(w), 0xFF);
  }
  layer.Channels.clear();
}

}  // namespace ktv::picture
