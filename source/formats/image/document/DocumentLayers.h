// What the document writers need of the image view's layers: each layer
// draws itself on a PDF page and gives its SVG elements. The image view
// implements these; the writers only call them.
#pragma once

#include <cstdint>
#include <string>

#include "components/imaging/drawing/IEDrawing.h"

class TIEPDFBuilder;

class IIEDocumentLayer {
 public:
  virtual ~IIEDocumentLayer() = default;
  virtual bool Visible() const = 0;
  virtual bool IsMask() const = 0;
  // The layer's size in pixels.
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // Draws the layer on the builder's current page with its content
  // operations, in page coordinates measured from the top.
  virtual void AddToPDF(TIEPDFBuilder& builder) = 0;
  // The layer's SVG elements (UTF-8, from the element builders of
  // Svg.h); empty when it draws nothing.
  virtual std::string GetAsSVG() = 0;
};

// An image view's layers in drawing order.
class IIEDocumentView {
 public:
  virtual ~IIEDocumentView() = default;
  virtual int LayersCount() const = 0;
  virtual IIEDocumentLayer* Layer(int index) = 0;
  // The rectangle that holds every layer, in pixels.
  virtual TIERect AllLayersRect() const = 0;
};
