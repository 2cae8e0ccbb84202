// The theme of a workbook (colour scheme, fill and line styles) and the
// DrawingML colour, fill and line elements that themes and drawings share.
// The element handlers work for any reader that offers a
// TdxXLSXDrawingMLContext (the XLSX reader; the XLS reader's theme stream).
#pragma once

#include "formats/containers/xml/XmlNodeHandlers.h"
#include "formats/spreadsheet/xlsx/PackedReader.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <deque>
#include <map>
#include <optional>

struct TdxXLSXReaderThemeData {
  std::vector<TColor> Colors;  // lt1, dk1, lt2, dk2, accent1-6, hlink, folHlink
  std::map<std::u16string, TColor> ColorMap;
  std::deque<TdxGPBrush> Brushes;  // a deque: handlers fill a style after adding the next
  std::deque<TdxGPPen> Pens;

  // Raises EdxSpreadSheetError for a name already in the map.
  void AddColor(const std::u16string& name, TColor color);
  TdxGPBrush& AddBrush() { return Brushes.emplace_back(); }
  TdxGPPen& AddPen() { return Pens.emplace_back(); }
  bool TryGetBrush(int index, TdxGPBrush& brush) const;
  bool TryGetPen(int index, TdxGPPen& pen) const;
  void Clear() { *this = {}; }
};

// What the DrawingML handlers need of the reader of the part.
class TdxXLSXDrawingMLContext {
 public:
  virtual ~TdxXLSXDrawingMLContext() = default;
  virtual void DoError(const std::u16string& message, TdxSpreadSheetMessageType type) = 0;
  virtual TdxXLSXReaderThemeData& ThemeData() = 0;
  // The relationships of the part being read and the bytes of another part.
  virtual const TdxXLSXRelationships& PartRelationships() = 0;
  virtual const std::u16string& PartFileName() = 0;
  virtual std::vector<uint8_t> ReadPartBytes(const std::u16string& name) = 0;
};

// Reads a theme part into the context's theme data.
void dxXLSXReadTheme(TdxXLSXDrawingMLContext& context, TStream& part);

// The DrawingML colour element's children registered on a handler: the
// result goes to *target (an ARGB colour) when the handler ends.
class TdxXLSXAdvancedColorHandler : public ktv::TdxXMLNodeHandler {
 public:
  TdxXLSXAdvancedColorHandler(TdxXLSXDrawingMLContext& context, uint32_t* target);
  ktv::TdxXMLNodeHandler* CreateHandler(ktv::TdxXmlReader& reader) override;
  void OnEnd() override;
  uint32_t Result() const;

  TColor BaseColor = clDefault;
  int Alpha = 255;
  std::optional<double> LumMod, LumOff, Shade;

 private:
  TdxXLSXDrawingMLContext& context_;
  uint32_t* target_;
};

// A fill element ("noFill", "solidFill", "gradFill", "pattFill", "blipFill";
// prefix "a") read into a brush; nullptr for any other element.
ktv::TdxXMLNodeHandler* dxXLSXCreateFillHandler(TdxXLSXDrawingMLContext& context, ktv::TdxXmlReader& reader,
                                                TdxGPBrush& brush);
// A line element's attributes and children read into a pen.
ktv::TdxXMLNodeHandler* dxXLSXCreateLineHandler(TdxXLSXDrawingMLContext& context, ktv::TdxXmlReader& reader, TdxGPPen& pen);
