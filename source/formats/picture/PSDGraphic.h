// Photoshop images (psd, pdd): the merged image into the bitmap; besides it
// the layer records with each layer's pixels in a bitmap of its own, the
// grid and guides, and the type-tool descriptors of text layers. Bitmap,
// grey, duotone, indexed, RGB, CMYK, multichannel and Lab images of 1, 8
// or 16 bits, raw or PackBits-coded.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

// The values run on from 0 with no gaps, so an entry put in the middle renumbers those behind it.
enum TPSDLayerBlendMode : uint8_t {
  lbmNormal, lbmDarken, lbmLighten, lbmHue, lbmSaturation, lbmColor, lbmLuminosity, lbmMultiply, lbmScreen,
  lbmDissolve, lbmOverlay, lbmHardLight, lbmSoftLight, lbmDifference, lbmExclusion, lbmColorDodge, lbmColorBurn
};
enum TPSDLayerClipping : uint8_t { lcBase, lcNonBase };
// Each value is a bit of its own, combined in TPhotoshopLayer::Options: 3 there means transparency
// protected and hidden. Test with &, not with ==.
enum TPSDLayerOption : uint8_t { loTransparencyProtected = 1, loHidden = 2, loIrrelevantData = 4 };
enum TPSDLayerType : uint8_t { ltBitmap, ltText, ltMask };

struct TPSDCompositeGrayBlend {
  uint8_t Black1 = 0, Black2 = 0, White1 = 0, White2 = 0;
};

struct TPSDChannel {
  int16_t ChannelID = 0;
  uint32_t Size = 0;
  TPSDCompositeGrayBlend BlendSourceRange, BlendTargetRange;
  std::vector<uint8_t> Data;
};

// Declared ahead because the types nest in a circle: a descriptor holds items, an item points to
// its data, and the data may point to a further descriptor.
struct TPSDDescriptor;
struct TPSDItemData;

// Copying an item copies only the pointer, so both copies share one data record and a change
// through one shows in the other.
struct TPSDDescriptorItem {
  std::string Key;
  std::shared_ptr<TPSDItemData> Data;
};

// One flat record serves all kinds of item; fields that are not set keep their zero or empty
// defaults. A list nests records of this same type by value, while a nested descriptor is shared
// between copies.
struct TPSDItemData {
  std::string ItemType;
  std::u16string ClassID, KeyID, Name;
  std::string TypeID, EnumValue;
  uint32_t Units = 0;
  double Value = 0;
  int32_t Offset = 0, IntValue = 0;
  bool BoolValue = false;
  std::vector<TPSDItemData> List;
  std::vector<uint8_t> Data;
  std::shared_ptr<TPSDDescriptor> Descriptor;
};

struct TPSDDescriptor {
  std::u16string ClassID;
  std::string ClassID2;
  std::vector<TPSDDescriptorItem> Items;
};

struct TPSDTypeToolInfo {
  // The default is all zeros and not the identity matrix, so an unset transform would collapse any
  // point to the origin.
  struct {
    double XX = 0, XY = 0, YX = 0, YY = 0, TX = 0, TY = 0;
  } Transform;
  TPSDDescriptor TextDescriptor, WarpDescriptor;
  struct {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
  } WarpRectangle;
};

struct TPSDGuide {
  float Location = 0;
  bool IsHorizontal = false;
};

struct TPSDGridSettings {
  float HorizontalCycle = 0, VerticalCycle = 0;
  std::vector<TPSDGuide> Guides;
};

struct TPSDRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TPSDGraphic;
class TColorManager;

class TPhotoshopLayer {
 public:
  explicit TPhotoshopLayer(TPSDGraphic* graphic);

  TPSDGraphic* Graphic() const { return graphic_; }
  TPSDRect Bounds;
  TPSDLayerBlendMode BlendMode = lbmNormal;
  uint8_t Opacity = 255;
  TPSDLayerClipping Clipping = lcBase;
  uint8_t Options = 0;  // TPSDLayerOption bits
  TPSDCompositeGrayBlend CompositeGrayBlendSource, CompositeGrayBlendDestination;
  std::vector<TPSDChannel> Channels;
  std::u16string Name;
  TPSDLayerType Type = ltBitmap;
  TPSDTypeToolInfo TypeToolInfo;
  // Both overloads dereference the pointer unchecked, so a layer must have its bitmap before
  // either is called.
  TBitmap& Image() { return *image_; }
  const TBitmap& Image() const { return *image_; }

 private:
  // A plain back pointer that the layer does not own.
  TPSDGraphic* graphic_;
  // Sole ownership of the bitmap, which also makes a layer movable but not copyable.
  std::unique_ptr<TBitmap> image_;
};

// The layers of a Photoshop image; the list owns its layers.
class TPhotoshopLayers {
 public:
  explicit TPhotoshopLayers(TPSDGraphic* graphic) : graphic_(graphic) {}

  int Count() const { return int(items_.size()); }
  // A bad index throws std::out_of_range; a negative one does too, since -1 turns into the largest
  // size_t.
  TPhotoshopLayer* Get(int index) const { return items_.at(size_t(index)).get(); }
  TPhotoshopLayer* First() const { return items_.empty() ? nullptr : items_.front().get(); }
  TPhotoshopLayer* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
  int IndexOf(const TPhotoshopLayer* layer) const;
  TPhotoshopLayer* AddNewLayer();
  void Remove(TPhotoshopLayer* layer);
  // Destroys the layers, so pointers obtained from Get, First or Last dangle afterwards. The
  // overlay, opacity and kind fields below keep their values.
  void Clear() { items_.clear(); }

  uint16_t OverlayColorSpace = 0;
  std::array<uint16_t, 4> ColorComponents{};
  uint16_t LayerMaskOpacity = 0;
  uint8_t Kind = 0;

 private:
  TPSDGraphic* graphic_;
  // Layers are held by pointer, so their addresses stay the same when the vector grows.
  std::vector<std::unique_ptr<TPhotoshopLayer>> items_;
};

class TPSDGraphic : public TPictureClassGraphic {
 public:
  TPSDGraphic();
  static TGraphicClass ClassInfo();
  TGraphicClass ClassType() const override { return ClassInfo(); }

  bool CanLoad(const uint8_t* memory, int64_t size) const override;
  using TPictureClassGraphic::ReadImageProperties;
  // Overriding this overload alone would hide the base class's stream overload; the using
  // declaration above keeps it callable.
  bool ReadImageProperties(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;
  void LoadFromMemory(const uint8_t* memory, int64_t size, uint32_t imageIndex) override;

  const TPhotoshopLayers& Layers() const { return layers_; }
  const TPSDGridSettings& GridSettings() const { return gridSettings_; }
  uint16_t Mode() const { return mode_; }

 private:
  void ReadLayers(const uint8_t* block, int64_t size, TColorManager& colors);
  void ComposeLayer(TPhotoshopLayer& layer, TColorManager& colors, int64_t width, int64_t height);

  uint16_t channels_ = 0, mode_ = 0;
  // The list has no default constructor, so the constructor has to hand it a graphic. Its unique
  // pointers also rule out copying a TPSDGraphic.
  TPhotoshopLayers layers_;
  TPSDGridSettings gridSettings_;
};

}  // namespace ktv::picture
