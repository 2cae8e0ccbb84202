// Photoshop documents (PSD, and PSB, the large document format): the merged
// image, the image layers with their masks, and the resources. The content
// test is the engine's IETryPSD.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/engine/IELayers.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// How a layer is blended onto the ones below (the value a layer's
// Props.Operation holds).
enum TIERenderOperation : uint8_t {
  ielNormal, ielSub, ielDiv, ielMul, ielMAX, ielMIN, ielScreen, ielExclusion, ielOverlay, ielHardLight,
  ielXFader, ielColorEdge, ielColorBurn, ielGlow, ielEat, ielStamp, ielHue, ielSaturation, ielColor, ielLuminosity,
};

// The four-character key of an operation ("norm" for one without a key;
// the operation is taken modulo 128) and the operation of a key (ielNormal
// for an unknown key).
std::string IEPSDBlendKey(uint8_t operation);
uint8_t IEPSDBlendOperation(const std::string& key);

using TIEPSDLayerList = std::vector<std::unique_ptr<TIEImageLayer>>;

// Reads one document at the stream's position. bitmap (may be null)
// receives the merged image; layers (may be null) receives the image
// layers read, a layer's mask as a hidden mask layer right after it. The
// layers are read when loadLayers is set, when the document has a single
// layer, or when it holds no real merged image. Failure sets the abort flag.
void IEReadPSD(TStream& stream, TIEBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool loadLayers,
               TIEPSDLayerList* layers);

// Writes one document at the stream's position: the merged bitmap (or the
// first layer's when none is given) with the layers, each mask layer as the
// mask of the layer before it. The layers are written from copies; the
// caller's layers and bitmap are left as they are. A pixel format the format
// cannot hold (ieNull, ie32f) or a failed write sets the abort flag.
void IEWritePSD(TStream& stream, TIOParams& params, TProgressRec& progress, const TIEBitmap* merged,
                const std::vector<const TIEImageLayer*>& layers);
