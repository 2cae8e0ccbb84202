// Layers and a view that stand for the image view's in the writer tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "formats/image/document/DocumentLayers.h"

namespace doc_test {

// Gives the document writers layers and a view whose answers are public fields that a test sets.
// FakeView holds plain pointers, so the layers must outlive it, and its rect is set by hand, not
// worked out from them. PDF and SVG requests raise the same counter, drawn.
struct FakeLayer : IIEDocumentLayer {
  bool visible = true, mask = false;
  int32_t width = 10, height = 10;
  std::string svg;
  std::function<void(TIEPDFBuilder&)> draw;
  int drawn = 0;

  bool Visible() const override { return visible; }
  bool IsMask() const override { return mask; }
  int32_t Width() const override { return width; }
  int32_t Height() const override { return height; }
  void AddToPDF(TIEPDFBuilder& builder) override {
    ++drawn;
    // With no function set, the layer counts the call and adds nothing to the builder.
    if (draw) draw(builder);
  }
  std::string GetAsSVG() override {
    ++drawn;
    return svg;
  }
};

struct FakeView : IIEDocumentView {
  std::vector<FakeLayer*> layers;
  TIERect rect;
  int LayersCount() const override { return int(layers.size()); }
  IIEDocumentLayer* Layer(int index) override { return layers[size_t(index)]; }
  TIERect AllLayersRect() const override { return rect; }
};

}  // namespace doc_test
