/*
 * Loads an XLSX package into a workbook. ReadData finds the workbook part, then reads theme,
 * styles, shared strings and the workbook part, whose sheet elements pull in the worksheets one
 * after another. Document readers register callbacks for the elements they know in their
 * constructors, and Execute does the parsing. Results collect in lists on the package reader
 * (fonts, fills, styles, shared strings, theme colours) that later parts address by position, so
 * the order of parts and the order of appending both matter. Formulas and hyperlinks are completed
 * once the sheets are in.
 */
#include "formats/spreadsheet/xlsx/XLSXReader.h"

#include "components/spreadsheet/formula/Formula.h"
#include "formats/common/Utf8.h"
#include "formats/containers/xml/XmlHelper.h"
#include "formats/spreadsheet/xlsx/XLSXHandlers.h"
#include "formats/spreadsheet/xlsx/XLSXWorksheetReader.h"

#include <algorithm>
#include <cmath>

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;
using Handler = TdxXLSXCallbackHandler;
using namespace xlsx_detail;

namespace {

constexpr std::u16string_view kMarkupCompatibilityNamespace = u"http://schemas.openxmlformats.org/markup-compatibility/2006";

constexpr TdxSpreadSheetMessageType kError = TdxSpreadSheetMessageType::ssmtError;
constexpr TdxSpreadSheetMessageType kWarning = TdxSpreadSheetMessageType::ssmtWarning;

// The final slash is kept so that a relative target can be appended directly: "xl/workbook.xml"
// gives "xl/", and a part at the package root gives the empty string.
std::u16string PartFolder(const std::u16string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::u16string::npos ? u"" : name.substr(0, slash + 1);
}

// Each pass removes one "/../" together with the segment before it. In
// "xl/worksheets/../drawings/a.xml" the match is at 13 and the segment starts at 3, so 14
// characters go and "xl/drawings/a.xml" remains. A path that climbs above the root simply loses
// the surplus "../".
void CollapseParentSegments(std::u16string& path) {
  for (size_t at; (at = path.find(u"/../")) != std::u16string::npos;) {
    size_t start = at == 0 ? std::u16string::npos : path.rfind('/', at - 1);
    start = start == std::u16string::npos ? 0 : start + 1;
    path.erase(start, at + 4 - start);
  }
  if (path.rfind(u"../", 0) == 0) path.erase(0, 3);
}

// --- the small parts -----------------------------------------------------------

class TdxXLSXRelationshipsReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXRelationshipsReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, std::u16string root,
                             TdxXLSXRelationships& target)
      : TdxXLSXCustomDocumentReader(owner, std::move(fileName)) {
    Namespace = u"http://schemas.openxmlformats.org/package/2006/relationships";
    // Internal targets become part names without a leading slash, as the package lookup expects:
    // "/xl/styles.xml" loses its slash, and "styles.xml" gets the root folder in front. External
    // targets and hyperlinks are not part names and skip that step. The callback writes through a
    // reference, so target must outlive this reader.
    Handlers().Add(u"Relationship", [root = std::move(root), &target](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      std::u16string path = r.GetAttribute(u"Target");
      std::replace(path.begin(), path.end(), u'\\', u'/');
      std::u16string mode = r.GetAttribute(u"TargetMode"), type = r.GetAttribute(u"Type");
      if (!SameTextIgnoringCase(mode, u"External") && type != sdxXLSXHyperlinkRelationship) {
        path = !path.empty() && path[0] == '/' ? path.substr(1) : root + path;
        CollapseParentSegments(path);
      }
      target.AddOrUpdate(r.GetAttribute(u"Id"), path, mode, type);
      return nullptr;
    });
  }
};

class TdxXLSXContentTypesReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXContentTypesReader(TdxSpreadSheetXLSXReader& owner, std::map<std::u16string, std::u16string>& target)
      : TdxXLSXCustomDocumentReader(owner, sdxXLSXContentTypesFileName) {
    Namespace = u"http://schemas.openxmlformats.org/package/2006/content-types";
    // Keys keep the leading slash of PartName ("/xl/workbook.xml"), so lookups have to add it.
    // Types given by file extension in Default elements are not collected.
    Handlers().Add(u"Override", [&target](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      target[r.GetAttribute(u"PartName")] = r.GetAttribute(u"ContentType");
      return nullptr;
    });
  }
};

// Each "si" is one shared string.
class TdxXLSXSharedStringsReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXSharedStringsReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName)
      : TdxXLSXCustomDocumentReader(owner, std::move(fileName)) {
    // Cells refer to shared strings by position, so one entry is appended for each item, in file
    // order and with no skipping of empty or repeated texts.
    Handlers().Add(u"si", [this](TdxXmlReader&) {
      auto text = std::make_shared<TdxSpreadSheetXLSXReader::RichText>();
      return Reader().CreateRichTextHandler(text, [this, text] { Reader().SharedStrings.push_back(Reader().AddRichText(*text)); });
    });
  }
};

class TdxXLSXStyleReader : public TdxXLSXCustomDocumentReader {
 public:
  // One xf element before its ids are resolved. The initial values are what a missing attribute
  // means, and an id of -1 refers to nothing.
  struct CellStyle {
    TdxSpreadSheetDataAlignHorz AlignHorz = TdxSpreadSheetDataAlignHorz::ssahGeneral;
    int AlignHorzIndent = 0;
    TdxSpreadSheetDataAlignVert AlignVert = TdxSpreadSheetDataAlignVert::ssavBottom;
    bool ApplyAlignment = true, ApplyBorder = true, ApplyFill = true, ApplyFont = true, ApplyNumberFormat = true,
         ApplyProtection = true;
    int BorderId = -1, FillId = -1, FontId = -1, NumberFormatId = -1;
    bool Hidden = false, Locked = true;
    int Rotation = 0;
    bool ShrinkToFit = false, WordWrap = false;
  };

  TdxXLSXStyleReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName, bool paletteOnly)
      : TdxXLSXCustomDocumentReader(owner, std::move(fileName)) {
    // The custom palette stands near the end of a styles part, after the fonts and fills that use
    // its indexes. ReadData therefore runs this class twice, first for the palette alone and then
    // for the rest. The second pass registers no "colors" handler, so the palette is not appended
    // twice.
    if (paletteOnly) {
      Handlers().Add(u"colors", [this](TdxXmlReader&) {
        auto* colors = new Handler();
        colors->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
          if (r.Name() != u"indexedColors") return nullptr;
          auto* list = new Handler();
          list->Children = [this](TdxXmlReader& c) -> TdxXMLNodeHandler* {
            if (c.Name() == u"rgbColor") Reader().IndexedColors.push_back(TdxXLSXUtils::DecodeColor(c.GetAttribute(u"rgb")));
            return nullptr;
          };
          return list;
        };
        return colors;
      });
      return;
    }
    Handlers().Add(u"numFmts", [this](TdxXmlReader&) { return List(u"numFmt", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      Reader().Formats.push_back(Reader().AddNumberFormat(r.GetAttribute(u"formatCode"), IntAttr(r, u"numFmtId", -1)));
      return nullptr;
    }); });
    Handlers().Add(u"fonts", [this](TdxXmlReader&) {
      auto* list = List(u"font", [this](TdxXmlReader&) { return FontHandler([this](const TdxSpreadSheetFontHandle& f) {
        Reader().Fonts.push_back(Reader().AddFont(f));
      }); });
      // The first font of the list is the workbook's default font. It has to reach the column
      // width helper before AfterRead, where indents are converted to pixels with that helper.
      list->End = [this] {
        if (Reader().Fonts.empty()) return;
        Reader().GetColumnWidthHelper().SetFont(*Reader().Fonts.front());
        Reader().SpreadSheet().CellStyles().SetDefaultFont(Reader().Fonts.front());
      };
      return list;
    });
    Handlers().Add(u"fills", [this](TdxXmlReader&) { return List(u"fill", [this](TdxXmlReader&) {
      // The brush is held by shared pointer because the callbacks that fill it run after this
      // lambda has returned. It is registered at the end of the element, when its pattern and
      // colours are complete.
      auto brush = std::make_shared<TdxSpreadSheetBrushHandle>();
      auto* fill = FillHandler(brush, false);
      fill->End = [this, brush] { Reader().Fills.push_back(Reader().AddBrush(*brush)); };
      return fill;
    }); });
    Handlers().Add(u"borders", [this](TdxXmlReader&) { return List(u"border", [this](TdxXmlReader&) {
      auto borders = std::make_shared<TdxSpreadSheetBordersHandle>();
      auto* h = BordersHandler(borders);
      h->End = [this, borders] { Reader().Borders.push_back(Reader().AddBorders(*borders)); };
      return h;
    }); });
    // These parent formats must be complete before the cellXfs below are read, since XFHandler
    // copies from them; the file format puts them in that order.
    Handlers().Add(u"cellStyleXfs", [this](TdxXmlReader&) { return List(u"xf", [this](TdxXmlReader& r) { return XFHandler(r, cellStyleXF_, false); }); });
    Handlers().Add(u"cellXfs", [this](TdxXmlReader&) { return List(u"xf", [this](TdxXmlReader& r) { return XFHandler(r, cellXF_, true); }); });
    Handlers().Add(u"dxfs", [this](TdxXmlReader&) { return List(u"dxf", [this](TdxXmlReader&) { return DXFHandler(); }); });
  }

 protected:
  // Turns the collected cell formats into style handles once the part is parsed, when the lists
  // they point into are filled. Exactly one style is appended for each xf, because cells name
  // their style by its position.
  void AfterRead() override {
    TdxSpreadSheetXLSXReader& reader = Reader();
    for (const CellStyle& xf : cellXF_) {
      TdxSpreadSheetCellStyleHandle style;
      // An id that is negative, beyond the list or switched off by its apply flag gives a null
      // handle instead of an error.
      auto pick = [](bool apply, int id, const auto& list) {
        return apply && id >= 0 && size_t(id) < list.size() ? list[size_t(id)] : nullptr;
      };
      style.Brush = pick(xf.ApplyFill, xf.FillId, reader.Fills);
      style.Borders = pick(xf.ApplyBorder, xf.BorderId, reader.Borders);
      style.Font = pick(xf.ApplyFont, xf.FontId, reader.Fonts);
      style.DataFormat = NumberFormat(xf.NumberFormatId);
      SetAlignmentAndStates(style, xf);
      reader.Styles.push_back(reader.AddCellStyle(style));
    }
  }

 private:
  // Items of a list; an item inside mc:AlternateContent is taken from its
  // mc:Fallback, as a reader that knows no extension takes it.
  Handler* List(std::u16string name, std::function<TdxXMLNodeHandler*(TdxXmlReader&)> item) {
    // The matcher is copied into the callbacks below, which outlive this call.
    auto pick = [name = std::move(name), item = std::move(item)](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      return r.Name() == name ? item(r) : nullptr;
    };
    auto* list = new Handler();
    list->Children = [pick](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.NamespaceURI() != kMarkupCompatibilityNamespace || r.LocalName() != u"AlternateContent") return pick(r);
      auto* block = new Handler();
      block->Children = [pick](TdxXmlReader& c) -> TdxXMLNodeHandler* {
        if (c.NamespaceURI() != kMarkupCompatibilityNamespace || c.LocalName() != u"Fallback") return nullptr;
        auto* fallback = new Handler();
        // Children of the fallback go straight to the matcher, so they are treated just like
        // direct items of the list. An AlternateContent nested inside a Fallback is not unpacked
        // again.
        fallback->Children = pick;
        return fallback;
      };
      return block;
    };
    return list;
  }

  // Gathers the child elements into one font and passes it to done at the closing tag, so the same
  // code serves the font list and the differential formats.
  Handler* FontHandler(std::function<void(const TdxSpreadSheetFontHandle&)> done) {
    auto font = std::make_shared<TdxSpreadSheetFontHandle>();
    auto* h = new Handler();
    h->Children = [this, font](TdxXmlReader& r) { return Reader().CreateFontElementHandler(r, *font); };
    h->End = [font, done = std::move(done)] { done(*font); };
    return h;
  }

  // "patternFill" of a fill; a differential fill always sets its pattern.
  Handler* FillHandler(std::shared_ptr<TdxSpreadSheetBrushHandle> brush, bool differential) {
    auto* h = new Handler();
    h->Children = [this, brush, differential](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      if (r.Name() != u"patternFill") return nullptr;
      auto* pattern = new Handler();
      std::u16string type;
      bool hasType = r.TryGetAttribute(u"patternType", type);
      // Colours start as clNone here, so a colour the differential fill does not mention can be
      // told from one it sets.
      if (differential) {
        brush->BackgroundColor = brush->ForegroundColor = clNone;
        brush->Style = TdxSpreadSheetXLSXHelper::StringToFillStyle(type);
      } else if (!hasType || type == u"none") {
        return pattern;
      } else {
        brush->Style = TdxSpreadSheetXLSXHelper::StringToFillStyle(type);
      }
      pattern->Children = [this, brush](TdxXmlReader& c) -> TdxXMLNodeHandler* {
        if (c.Name() == u"fgColor") brush->ForegroundColor = Reader().ReadColor(c);
        else if (c.Name() == u"bgColor") brush->BackgroundColor = Reader().ReadColor(c);
        return nullptr;
      };
      // SpreadsheetML shows a solid fill in its fgColor, which is copied to the background colour.
      // This waits for the end of the element because either colour may come first. A solid
      // differential fill that gives bgColor alone has clNone as its foreground and keeps the
      // background it read.
      pattern->End = [brush] {
        if (brush->Style == TdxSpreadSheetCellFillStyle::sscfsSolid && brush->ForegroundColor != clNone)
          brush->BackgroundColor = brush->ForegroundColor;
      };
      return pattern;
    };
    return h;
  }

  Handler* BordersHandler(std::shared_ptr<TdxSpreadSheetBordersHandle> borders) {
    auto* h = new Handler();
    h->Children = [this, borders](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      // The position in BorderNames is also the position in Borders, so both must keep the same
      // order of sides. An element that matches none of the four names is dropped.
      for (int side = 0; side < 4; ++side) {
        if (r.Name() != TdxSpreadSheetXLSXHelper::BorderNames[side]) continue;
        TdxSpreadSheetBorder& border = borders->Borders[side];
        border.Style = TdxSpreadSheetXLSXHelper::StringToBorderStyle(r.GetAttribute(u"style"));
        auto* s = new Handler();
        // This callback holds a plain reference into the borders object; the shared pointer in the
        // enclosing callback keeps that object alive meanwhile.
        s->Children = [this, &border](TdxXmlReader& c) -> TdxXMLNodeHandler* {
          if (c.Name() == u"color") border.Color = Reader().ReadColor(c);
          return nullptr;
        };
        return s;
      }
      return nullptr;
    };
    return h;
  }

  // Each attribute that is absent leaves the value already in xf, which for a cell format may have
  // come from its parent.
  static void ReadAlignment(TdxXmlReader& r, CellStyle& xf) {
    std::u16string v;
    if (r.TryGetAttribute(u"horizontal", v)) xf.AlignHorz = TdxSpreadSheetXLSXHelper::StringToAlignHorz(v);
    if (r.TryGetAttribute(u"vertical", v)) xf.AlignVert = TdxSpreadSheetXLSXHelper::StringToAlignVert(v);
    xf.AlignHorzIndent = IntAttr(r, u"indent", xf.AlignHorzIndent);
    xf.Rotation = IntAttr(r, u"textRotation", xf.Rotation);
    xf.ShrinkToFit = BoolAttr(r, u"shrinkToFit", xf.ShrinkToFit);
    xf.WordWrap = BoolAttr(r, u"wrapText", xf.WordWrap);
  }

  // A cell format starts as a copy of the parent its xfId names and then overrides what its own
  // attributes state. With xfId="1" and no fontId, for example, it keeps the font and the apply
  // flags of the second cellStyleXfs entry. A missing or invalid xfId leaves the defaults of
  // CellStyle.
  TdxXMLNodeHandler* XFHandler(TdxXmlReader& r, std::vector<CellStyle>& list, bool cellXfs) {
    CellStyle xf;
    int parent = IntAttr(r, u"xfId", -1);
    if (cellXfs && parent >= 0 && size_t(parent) < cellStyleXF_.size()) xf = cellStyleXF_[size_t(parent)];
    xf.ApplyAlignment = BoolAttr(r, u"applyAlignment", xf.ApplyAlignment);
    xf.ApplyBorder = BoolAttr(r, u"applyBorder", xf.ApplyBorder);
    xf.ApplyFill = BoolAttr(r, u"applyFill", xf.ApplyFill);
    xf.ApplyFont = BoolAttr(r, u"applyFont", xf.ApplyFont);
    xf.ApplyNumberFormat = BoolAttr(r, u"applyNumberFormat", xf.ApplyNumberFormat);
    xf.ApplyProtection = BoolAttr(r, u"applyProtection", xf.ApplyProtection);
    std::u16string v;
    // An absent id keeps the inherited one, whereas an id that is present but not a number becomes
    // 0.
    auto id = [&](std::u16string_view name, int& field) {
      if (r.TryGetAttribute(name, v)) field = IntAttr(r, name, 0);
    };
    id(u"borderId", xf.BorderId);
    id(u"fillId", xf.FillId);
    id(u"fontId", xf.FontId);
    id(u"numFmtId", xf.NumberFormatId);
    list.push_back(xf);
    // The callback keeps the position and not a reference to the element, because later items may
    // make the vector move its storage.
    size_t index = list.size() - 1;
    auto* h = new Handler();
    h->Children = [&list, index](TdxXmlReader& c) -> TdxXMLNodeHandler* {
      CellStyle& target = list[index];
      if (c.Name() == u"alignment") ReadAlignment(c, target);
      else if (c.Name() == u"protection") {
        target.Locked = BoolAttr(c, u"locked", target.Locked);
        target.Hidden = BoolAttr(c, u"hidden", target.Hidden);
      }
      return nullptr;
    };
    return h;
  }

  // Formats defined by the file take precedence over the predefined ones, so a file may redefine a
  // built-in id. The first match wins, and an id known to neither gives null.
  TdxFormatHandle NumberFormat(int id) {
    for (const auto& format : Reader().Formats)
      if (format && format->FormatCodeID == id) return format;
    if (id >= 0 && PredefinedFormatCode(id)[0] != 0) return Reader().AddNumberFormat(u"", id);
    return nullptr;
  }

  void SetAlignmentAndStates(TdxSpreadSheetCellStyleHandle& style, const CellStyle& xf) {
    style.AlignHorz = xf.AlignHorz;
    // The file counts the indent in characters while the model wants pixels, so the result depends
    // on the font the width helper holds at this moment.
    style.AlignHorzIndent = Reader().GetColumnWidthHelper().SpacesToPixels(xf.AlignHorzIndent);
    style.AlignVert = xf.AlignVert;
    style.Rotation = xf.Rotation;
    style.States = uint8_t((xf.ShrinkToFit ? csShrinkToFit : 0) | (xf.WordWrap ? csWordWrap : 0) |
                           (xf.Locked ? csLocked : 0) | (xf.Hidden ? csHidden : 0));
  }

  // Builds one differential style for conditional formatting. Parts are collected as they come and
  // combined at the end; when a part occurs twice, the first one counts. What the element does not
  // mention stays at the default of the style handle.
  TdxXMLNodeHandler* DXFHandler() {
    struct Parts {
      std::vector<TdxFontHandle> Fonts;
      std::vector<TdxFormatHandle> Formats;
      std::vector<TdxBordersHandle> Borders;
      std::vector<TdxBrushHandle> Fills;
      std::optional<CellStyle> Alignment;
    };
    auto parts = std::make_shared<Parts>();
    auto* h = new Handler();
    h->Children = [this, parts](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      const std::u16string& name = r.Name();
      if (name == u"font")
        return FontHandler([this, parts](const TdxSpreadSheetFontHandle& f) { parts->Fonts.push_back(Reader().AddFont(f)); });
      if (name == u"numFmt") {
        parts->Formats.push_back(Reader().AddNumberFormat(r.GetAttribute(u"formatCode"), IntAttr(r, u"numFmtId", -1)));
        return nullptr;
      }
      if (name == u"border") {
        auto borders = std::make_shared<TdxSpreadSheetBordersHandle>();
        auto* b = BordersHandler(borders);
        b->End = [this, parts, borders] { parts->Borders.push_back(Reader().AddBorders(*borders)); };
        return b;
      }
      if (name == u"fill") {
        auto brush = std::make_shared<TdxSpreadSheetBrushHandle>();
        auto* f = FillHandler(brush, true);
        f->End = [this, parts, brush] { parts->Fills.push_back(Reader().AddBrush(*brush)); };
        return f;
      }
      if (name == u"alignment") {
        CellStyle xf;
        xf.ApplyAlignment = true;
        ReadAlignment(r, xf);
        parts->Alignment = xf;
      }
      return nullptr;
    };
    h->End = [this, parts] {
      TdxSpreadSheetCellStyleHandle style;
      if (!parts->Fonts.empty()) style.Font = parts->Fonts[0];
      if (!parts->Formats.empty()) style.DataFormat = parts->Formats[0];
      if (!parts->Borders.empty()) style.Borders = parts->Borders[0];
      if (!parts->Fills.empty()) style.Brush = parts->Fills[0];
      if (parts->Alignment) {
        SetAlignmentAndStates(style, *parts->Alignment);
        // CellStyle starts out as locked, and SetAlignmentAndStates has just copied that. The
        // states are written again without the locked and hidden bits, so that a conditional
        // format carries only its text flags.
        style.States = uint8_t((parts->Alignment->ShrinkToFit ? csShrinkToFit : 0) | (parts->Alignment->WordWrap ? csWordWrap : 0));
      }
      // Rules refer to these styles by position, so an empty dxf also has to take its place in the
      // list.
      Reader().ConditionalFormattingStyles.push_back(Reader().AddCellStyle(style));
    };
    return h;
  }

  // Both lists hold raw xf records in file order: the first supplies parents for the second, and
  // AfterRead builds styles from the second.
  std::vector<CellStyle> cellStyleXF_, cellXF_;
};

class TdxXLSXExternalLinkReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXExternalLinkReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName)
      : TdxXLSXCustomDocumentReader(owner, std::move(fileName)) {
    Handlers().Add(u"externalBook", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      // Rels belongs to the external link part itself, not to the workbook. Its target is the path
      // or address of the other workbook, and formulas number such workbooks in the order of this
      // list.
      if (const TdxXLSXRelationship* rel = Rels->Find(xlsx_detail::RelationshipId(r)))
        Reader().SpreadSheet().ExternalLinks().push_back(rel->Target);
      return nullptr;
    });
  }
};

class TdxXLSXCorePropertiesReader : public TdxXLSXCustomDocumentReader {
 public:
  TdxXLSXCorePropertiesReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName)
      : TdxXLSXCustomDocumentReader(owner, std::move(fileName)) {
    // Clearing happens on construction, so properties the part does not mention end up empty
    // instead of keeping those of an earlier load. The callbacks write directly into the book's
    // metadata.
    TdxSpreadSheetOptionsMetadata& m = owner.SpreadSheet().OptionsMetadata;
    m.Reset();
    auto text = [this](const char16_t* name, std::u16string& field) {
      Handlers().Add(name, [&field](const std::u16string& value) { field = value; }, false);
    };
    auto date = [this](const char16_t* name, double& field) {
      Handlers().Add(name, [&field](const std::u16string& value) {
        // A malformed date becomes 0 and does not end the loading of an otherwise readable
        // workbook.
        try {
          field = ktv::TdxXMLDateTime(value).ToDateTime();
        } catch (...) {
          field = 0;
        }
      }, false);
    };
    text(u"dc:creator", m.CreatedBy);
    text(u"dc:description", m.Description);
    text(u"cp:keywords", m.Keywords);
    text(u"cp:lastModifiedBy", m.LastModifiedBy);
    text(u"dc:subject", m.Subject);
    text(u"dc:title", m.Title);
    date(u"dcterms:created", m.Created);
    date(u"dcterms:modified", m.LastModified);
    date(u"cp:lastPrinted", m.LastPrinted);
  }
};

// --- the workbook part ---------------------------------------------------------------

class TdxXLSXWorkbookReader : public TdxXLSXCustomDocumentReader {
 public:
  struct View {
    int ActiveSheetIndex = -1;
    bool ShowHorizontalScrollBar = true, ShowVerticalScrollBar = true, ShowTabs = true;
  };

  TdxXLSXWorkbookReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName)
      : TdxXLSXCustomDocumentReader(owner, std::move(fileName)) {
    Handlers().Add(u"bookViews", [this](TdxXmlReader&) {
      auto* h = new Handler();
      h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
        if (r.Name() == u"workbookView") {
          // Kept in view_ for now, because the views precede the sheets in the file and there is
          // no sheet to activate yet; AfterRead applies the index if it is in range.
          view_.ActiveSheetIndex = IntAttr(r, u"activeTab", -1);
          view_.ShowHorizontalScrollBar = BoolAttr(r, u"showHorizontalScroll", true);
          view_.ShowVerticalScrollBar = BoolAttr(r, u"showVerticalScroll", true);
          view_.ShowTabs = BoolAttr(r, u"showSheetTabs", true);
        }
        return nullptr;
      };
      return h;
    });
    Handlers().Add(u"calcPr", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      TdxSpreadSheetOptionsBehavior& behavior = Book().OptionsBehavior;
      // The fallbacks repeat the values ReadData sets for a workbook without this element, so
      // change them in both places.
      behavior.IterativeCalculationMaxCount = IntAttr(r, u"iterateCount", 100);
      behavior.IterativeCalculation = BoolAttr(r, u"iterate", false);
      Book().OptionsView.R1C1Reference = SameTextIgnoringCase(r.GetAttribute(u"refMode"), u"R1C1");
      return nullptr;
    });
    Handlers().Add(u"workbookPr", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      Book().OptionsView.DateTimeSystem = BoolAttr(r, u"date1904", false) ? TdxSpreadSheetDateTimeSystem::dts1904
                                                                           : TdxSpreadSheetDateTimeSystem::dts1900;
      return nullptr;
    });
    Handlers().Add(u"workbookProtection", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
      TdxSpreadSheetOptionsProtection& p = Book().OptionsProtection;
      // The mere presence of the element marks the workbook as protected, even with no password
      // and no lock attribute.
      p.Protected = true;
      p.AllowChangeStructure = !BoolAttr(r, u"lockStructure", false);
      p.ProtectionInfo = ReadProtectionInfo(r, u"workbookAlgorithmName", u"workbookHashValue", u"workbookSaltValue",
                                            u"workbookSpinCount", u"workbookPassword");
      return nullptr;
    });
    Handlers().Add(u"sheets", [this](TdxXmlReader&) {
      auto* h = new Handler();
      h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
        if (r.Name() == u"sheet") ReadSheet(r);
        return nullptr;
      };
      return h;
    });
    Handlers().Add(u"definedNames", [this](TdxXmlReader&) {
      auto* h = new Handler();
      h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
        if (r.Name() != u"definedName") return nullptr;
        auto name = std::make_shared<std::array<std::u16string, 4>>();  // name, localSheetId, comment, text
        (*name)[0] = r.GetAttribute(u"name");
        (*name)[1] = r.GetAttribute(u"localSheetId");
        (*name)[2] = r.GetAttribute(u"comment");
        auto* d = new Handler();
        // Text can arrive in several pieces, so it is joined here and trimmed and evaluated at the
        // closing tag.
        d->Text = [name](TdxXmlReader& t) { (*name)[3] += t.Value(); };
        d->End = [this, name] { AddDefinedName((*name)[0], (*name)[1], (*name)[2], Trimmed((*name)[3])); };
        return d;
      };
      return h;
    });
    Handlers().Add(u"externalReferences", [this](TdxXmlReader&) {
      auto* h = new Handler();
      h->Children = [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
        if (r.Name() != u"externalReference") return nullptr;
        std::u16string id = xlsx_detail::RelationshipId(r);
        // The linked part is read at once, in the middle of parsing the workbook part, which keeps
        // the links in the order of their references.
        if (const TdxXLSXRelationship* rel = Rels->Find(id))
          Reader().ReadPart(std::make_unique<TdxXLSXExternalLinkReader>(Reader(), rel->Target));
        else
          DoError(u"The \"" + id + u"\" relationship ID is invalid", kError);
        return nullptr;
      };
      return h;
    });
  }

 protected:
  void AfterRead() override {
    TdxSpreadSheet& book = Book();
    if (view_.ActiveSheetIndex >= 0 && view_.ActiveSheetIndex < book.SheetCount()) book.SetActiveSheetIndex(view_.ActiveSheetIndex);
  }

 private:
  TdxSpreadSheet& Book() { return Reader().SpreadSheet(); }

  void ReadSheet(TdxXmlReader& r) {
    // Sheet-scoped names count every sheet of the file, chart sheets too.
    int fileIndex = sheetsInFile_++;
    std::u16string id = xlsx_detail::RelationshipId(r);
    const TdxXLSXRelationship* rel = Rels->Find(id);
    // Reading goes on after this message if the error handling allows it. An empty id is a warning
    // only, while an id that leads nowhere counts as an error.
    if (!rel) {
      // A sheet that names no part at all is left out, and the others read.
      DoError(u"The \"" + id + u"\" relationship ID is invalid", id.empty() ? kWarning : kError);
      return;
    }
    // Chart sheets and other kinds are passed over, but they have already been counted above. With
    // a worksheet, a chart sheet and a worksheet, the map gets the keys "0" and "2", although the
    // last one is the second sheet added to the book.
    if (!SameTextIgnoringCase(rel->TargetType, sdxXLSXWorksheetRelationship)) return;
    TdxSpreadSheetTableView& sheet = Reader().AddTableView(r.GetAttribute(u"name"));
    std::u16string state = r.GetAttribute(u"state");
    if (SameTextIgnoringCase(state, u"hidden") || SameTextIgnoringCase(state, u"veryHidden")) sheet.SetVisible(false);
    localSheetIdMap_[Number(fileIndex)] = &sheet;
    // The worksheet is parsed immediately, which is why styles and shared strings have to be
    // loaded before the workbook part.
    Reader().ReadPart(std::make_unique<TdxXLSXWorksheetReader>(Reader(), rel->Target, sheet));
  }

  void AddDefinedName(const std::u16string& caption, const std::u16string& localSheetId, const std::u16string& comment,
                      const std::u16string& reference) {
    // Relies on ReadSheet having filled the map, which holds because the file lists its sheets
    // before its defined names. A name with an unknown sheet id is kept after the warning and
    // becomes a name of the whole workbook.
    TdxSpreadSheetTableView* sheet = nullptr;
    if (!localSheetId.empty()) {
      auto it = localSheetIdMap_.find(localSheetId);
      if (it == localSheetIdMap_.end())
        DoError(u"Sheet with ID=\"" + localSheetId + u"\" cannot be found", kWarning);
      else
        sheet = it->second;
    }
    // The built-in print names become page settings of their sheet and are not stored as names.
    // Without a sheet they pass through as ordinary names.
    if (sheet && caption == u"_xlnm.Print_Area") {
      TdxSpreadSheetPrintAreasHelper::ImportPrintArea(*sheet, reference);
      return;
    }
    if (sheet && caption == u"_xlnm.Print_Titles") {
      TdxSpreadSheetPrintAreasHelper::ImportPrintTitles(*sheet, reference);
      return;
    }
    TdxSpreadSheetDefinedName name;
    name.Caption = caption;
    name.Scope = sheet ? sheet->Index() : -1;
    // The file writes the reference without an equals sign, so "Sheet1!$A$1" is stored and parsed
    // as "=Sheet1!$A$1". One that has the sign already is left alone.
    name.Reference = !reference.empty() && reference[0] == '=' ? reference : u"=" + reference;
    name.Comment = comment;
    name.Formula = TdxSpreadSheetFormulaParser(Book().FormatSettings).Parse(name.Reference, 0, 0);
    auto& names = Book().DefinedNames();
    // Names are unique within a scope regardless of case. A later duplicate replaces the earlier
    // one in its place, so positions in the list do not shift.
    for (auto& existing : names) {
      if (existing.Scope == name.Scope && SameTextIgnoringCase(existing.Caption, name.Caption)) {
        existing = std::move(name);
        return;
      }
    }
    names.push_back(std::move(name));
  }

  View view_;
  int sheetsInFile_ = 0;
  // Maps the file's sheet number, written as text just as localSheetId gives it, to the sheet
  // created for it. The book owns the sheets.
  std::map<std::u16string, TdxSpreadSheetTableView*> localSheetIdMap_;
};

// The filer's four progress stages: styles, shared strings, workbook (one unused).
class ProgressStages : public ktv::TdxProgressCalculator {
 public:
  explicit ProgressStages(TdxSpreadSheetCustomFiler& filer) : filer_(filer) {}
  // At least one step, because SetTaskNumber divides by this count.
  void BeginStage(int stepCount) override { steps_ = std::max(1, stepCount); }
  // Each stage covers a quarter of the whole. In the second stage, step 30 of 60 gives (100 + 50)
  // / 4 = 37 percent.
  void SetTaskNumber(int step) override { filer_.DoProgress((stage_ * 100 + std::clamp(step, 0, steps_) * 100 / steps_) / 4); }
  void EndStage() override { filer_.DoProgress(++stage_ * 25); }
  void SkipStage() { EndStage(); }

 private:
  TdxSpreadSheetCustomFiler& filer_;
  int stage_ = 0, steps_ = 100;
};

}  // namespace

// --- document reader frame ----------------------------------------------------------------

TdxXLSXCustomDocumentReader::TdxXLSXCustomDocumentReader(TdxSpreadSheetXLSXReader& owner, std::u16string fileName)
    : SubTask(owner), FileName(std::move(fileName)), Namespace(sdxXLSXMainNamespace), reader_(owner) {}

// Reads one part from start to end: relationships first, since callbacks look up ids while
// parsing, then the XML, then AfterRead. Rels set beforehand by the caller are kept, which saves
// reading them twice.
void TdxXLSXCustomDocumentReader::Execute() {
  if (!Rels) Rels = reader_.GetFileRelationships(FileName);
  // Inflated as it is parsed: a worksheet's XML is never held whole.
  std::unique_ptr<TStream> part = reader_.OpenFile(FileName);
  ktv::TdxXMLDocumentHandler document(part.get(), ktv::TStreamOwnership::soReference, this);
  document.SkipRootNode = true;
  document.Handlers() = handlers_;
  // SpreadsheetML written with a prefix ("<x:worksheet>") reads as without
  // one, and so do the package's own parts ("<ns0:Relationship>").
  document.Settings().UnprefixedNamespace = Namespace;
  // White space reaches the handlers that keep it (text elements).
  document.Settings().IgnoreWhitespace = false;
  const std::u16string damaged = u"The \"" + FileName + u"\" part is damaged and was read only up to the damage";
  // Damage to the compressed data arrives as an exception and is tolerated only when something
  // could be read before it; with the stream still at 0 the exception goes on to the caller.
  try {
    document.Run();
    // The cast fails for the empty memory stream that OpenFile returns for a missing part when
    // errors are ignored. Finish stands inside the try so that damage it finds is reported like
    // damage met while parsing.
    if (auto* entry = dynamic_cast<TdxZIPEntryReadStream*>(part.get())) entry->Finish();
  } catch (const EdxPackedStreamReader&) {
    // Data cut short or corrupted: what was parsed before it is kept, and said so.
    if (part->Position() == 0) throw;
    DoError(damaged, kWarning);
  }
  // Malformed XML is reported through ReadError and not by an exception. AfterRead runs in this
  // case too, so overrides must cope with lists that were only partly filled.
  if (!document.ReadError().empty()) DoError(damaged + u": " + document.ReadError(), kWarning);
  AfterRead();
}

// Loads the part whole, unlike Execute. An empty part gives an empty vector.
std::vector<uint8_t> TdxXLSXCustomDocumentReader::ReadPartBytes(const std::u16string& name) {
  std::unique_ptr<TMemoryStream> part = reader_.ReadFile(std::u16string_view(name));
  std::vector<uint8_t> bytes(size_t(part->Size()));
  if (!bytes.empty()) part->Read(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

// --- the reader ------------------------------------------------------------------------------

TdxSpreadSheetXLSXReader::TdxSpreadSheetXLSXReader(TdxSpreadSheet& book, TStream& stream)
    : TdxSpreadSheetCustomPackedReader(book, stream) {}

TdxSpreadSheetXLSXReader::TdxSpreadSheetXLSXReader(TdxSpreadSheet& book, std::unique_ptr<TMemoryStream> stream)
    : TdxSpreadSheetCustomPackedReader(book, *stream) {
  // The base class has already opened the package on this stream. Moving the pointer does not move
  // the stream object, so what the base refers to stays valid.
  ownedStream_ = std::move(stream);
}

TdxSpreadSheetXLSXReader::~TdxSpreadSheetXLSXReader() = default;

void TdxSpreadSheetXLSXReader::ReadPart(std::unique_ptr<TdxXLSXCustomDocumentReader> reader) {
  ExecuteSubTask(std::move(reader));
}

// The result is never null: a part without a relationship file gives an empty set. An empty part
// name means the relationships of the package itself.
std::unique_ptr<TdxXLSXRelationships> TdxSpreadSheetXLSXReader::GetFileRelationships(const std::u16string& partName) {
  auto rels = std::make_unique<TdxXLSXRelationships>();
  std::u16string relsName = partName.empty() ? std::u16string(sdxXLSXRelsFileName) : TdxXLSXUtils::GetRelsFileNameForFile(partName);
  if (FileExists(std::u16string_view(relsName))) {
    // Targets are relative to the folder of the part that owns them, not to the folder of the
    // relationship file. For "xl/worksheets/sheet1.xml" the root is "xl/worksheets/", so
    // "../drawings/a.xml" leads to "xl/drawings/a.xml".
    auto reader = std::make_unique<TdxXLSXRelationshipsReader>(*this, relsName, PartFolder(partName), *rels);
    reader->Rels = std::make_unique<TdxXLSXRelationships>();  // a relationship part has none of its own
    ReadPart(std::move(reader));
  }
  return rels;
}

// The table is loaded on the first call and kept. It is created before the file check, so a
// package without that part has an empty table and is not searched again. The name needs its
// leading slash; an unlisted part gives the empty string.
std::u16string TdxSpreadSheetXLSXReader::GetContentType(const std::u16string& partName) {
  if (!contentTypes_) {
    contentTypes_.emplace();
    if (FileExists(std::u16string_view(sdxXLSXContentTypesFileName))) {
      auto reader = std::make_unique<TdxXLSXContentTypesReader>(*this, *contentTypes_);
      reader->Rels = std::make_unique<TdxXLSXRelationships>();
      ReadPart(std::move(reader));
    }
  }
  auto it = contentTypes_->find(partName);
  return it == contentTypes_->end() ? u"" : it->second;
}

// Shared by the format detection and ReadData, so both agree on what counts as a workbook. A
// relationship that leads to a part of another content type ends the search without trying the
// fallback. On false, name is left unchanged.
bool TdxSpreadSheetXLSXReader::FindWorkbookFileName(const TdxXLSXRelationships& packageRels, std::u16string& name) {
  const TdxXLSXRelationship* rel = packageRels.FindByType(sdxXLSXOfficeDocumentRelationship);
  if (rel) {
    if (!dxXLSXIsWorkbookContentType(GetContentType(u"/" + rel->Target))) return false;
    name = rel->Target;
    return true;
  }
  // No relationship at all (a damaged package relationship part): the part
  // the content types name as the workbook.
  if (packageRels.Count() > 0) return false;
  // Called for its side effect: it makes sure contentTypes_ is loaded before the loop dereferences
  // it.
  GetContentType(u"");
  // The map is sorted, so with several candidates the first by part name is taken. Entries whose
  // part does not exist are skipped, and "/xl/workbook.xml" is returned as "xl/workbook.xml".
  for (const auto& [part, type] : *contentTypes_) {
    if (part.size() < 2 || part[0] != '/' || type.empty() || !dxXLSXIsWorkbookContentType(type)) continue;
    if (!FileExists(std::u16string_view(part).substr(1))) continue;
    name = part.substr(1);
    return true;
  }
  return false;
}

// Created on first use with the font of the book's default style. The style reader later replaces
// that font with the first one of the file, so widths converted before then would rest on the old
// font.
TdxSpreadSheetExcelColumnWidthHelper& TdxSpreadSheetXLSXReader::GetColumnWidthHelper() {
  if (!columnWidthHelper_) {
    const TdxCellStyleHandle& style = SpreadSheet().CellStyles().DefaultStyle();
    columnWidthHelper_ = style && style->Font ? std::make_unique<TdxSpreadSheetExcelColumnWidthHelper>(*style->Font)
                                              : std::make_unique<TdxSpreadSheetExcelColumnWidthHelper>();
  }
  return *columnWidthHelper_;
}

void TdxSpreadSheetXLSXReader::ReadData() {
  std::unique_ptr<TdxXLSXRelationships> packageRels = GetFileRelationships(u"");
  std::u16string workbookName;
  if (!FindWorkbookFileName(*packageRels, workbookName)) {
    // Strict files use a different relationship type, so the lookup above misses them. They are
    // recognised here to give a precise message in place of the general one.
    if (packageRels->FindByType(u"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"))
      throw EdxSpreadSheetFormatError("Strict Open XML workbooks are not supported");
    DoError(u"Unsupported document type", kError);
    return;
  }
  // A binary workbook (.xlsb) is a package too, with a "workbook.bin" in place of the XML.
  const size_t dot = workbookName.rfind(u'.');
  if (dot != std::u16string::npos && SameTextIgnoringCase(std::u16string_view(workbookName).substr(dot), u".bin"))
    throw EdxSpreadSheetFormatError("Excel binary workbooks (.xlsb) are not supported");
  TdxSpreadSheet& book = SpreadSheet();
  // The elements that carry these options may be absent from the file, and then the values of a
  // previously loaded workbook would remain.
  book.OptionsBehavior.IterativeCalculation = false;
  book.OptionsBehavior.IterativeCalculationMaxCount = 100;
  book.OptionsProtection = {};
  book.OptionsView.DateTimeSystem = TdxSpreadSheetDateTimeSystem::dts1900;
  book.OptionsView.R1C1Reference = false;

  std::unique_ptr<TdxXLSXRelationships> workbookRels = GetFileRelationships(workbookName);
  ProgressStages progress(*this);
  if (const TdxXLSXRelationship* theme = workbookRels->FindByType(sdxXLSXThemeRelationship)) {
    // The theme does not go through ReadPart. This reader merely carries the part name and
    // relationships to the theme code, which is why its Rels are filled by hand. The theme comes
    // first because ReadColor needs its colours for the styles.
    TdxXLSXCustomDocumentReader context(*this, theme->Target);
    context.Rels = GetFileRelationships(theme->Target);
    std::unique_ptr<TMemoryStream> part = ReadFile(std::u16string_view(theme->Target));
    dxXLSXReadTheme(context, *part);
  }
  if (const TdxXLSXRelationship* styles = workbookRels->FindByType(sdxXLSXStylesRelationship)) {
    ReadPart(std::make_unique<TdxXLSXStyleReader>(*this, styles->Target, true));
    ReadPart(std::make_unique<TdxXLSXStyleReader>(*this, styles->Target, false));
  }
  progress.SkipStage();
  if (const TdxXLSXRelationship* strings = workbookRels->FindByType(sdxXLSXSharedStringsRelationship))
    ReadPart(std::make_unique<TdxXLSXSharedStringsReader>(*this, strings->Target));
  progress.SkipStage();
  auto workbook = std::make_unique<TdxXLSXWorkbookReader>(*this, workbookName);
  // Handing over the relationships spares Execute a second read. workbookRels is null from here
  // on, so lookups by relationship type must stand above this line.
  workbook->Rels = std::move(workbookRels);
  ReadPart(std::move(workbook));
  progress.SkipStage();

  // Link values were set aside while the sheets were being read and are filled in now, with a
  // check that the index still exists.
  for (const PendingHyperlink& link : Hyperlinks)
    if (link.Index < link.Sheet->Hyperlinks().size()) link.Sheet->Hyperlinks()[link.Index].Value = link.Value;
  // A formula may refer to a sheet or name that comes later in the file, so references are
  // resolved after the whole workbook part, and necessarily before the calculation.
  Formulas.ResolveReferences();
  TdxSpreadSheetCalculator(book).Calculate();
  if (const TdxXLSXRelationship* core = packageRels->FindByType(sdxXLSXCorePropertiesRelationship))
    if (FileExists(std::u16string_view(core->Target))) ReadPart(std::make_unique<TdxXLSXCorePropertiesReader>(*this, core->Target));
  progress.SkipStage();
}

// --- colours, fonts, rich text ---------------------------------------------------------------

TColor TdxSpreadSheetXLSXReader::ReadColor(TdxXmlReader& r) {
  // The first attribute found decides, in the order rgb, theme, indexed, auto. clDefault stands
  // for an automatic or unusable colour, while clNone means that the element names no colour.
  std::u16string v;
  if (r.TryGetAttribute(u"rgb", v)) return TdxXLSXUtils::DecodeColor(v);
  if (r.TryGetAttribute(u"theme", v)) {
    int index = IntAttr(r, u"theme", 0);
    if (index < 0 || size_t(index) >= ThemeData.Colors.size()) {
      DoError(u"The \"" + Number(index) + u"\" color index is invalid", kWarning);
      return clDefault;
    }
    TColor color = ThemeData.Colors[size_t(index)];
    // The tint is applied on top of the theme colour. A tint that is not a number raises an error,
    // unlike a bad theme index, which gives a warning and the default colour.
    if (r.TryGetAttribute(u"tint", v)) {
      double tint = 0;
      if (!dxXLSXTryStringToFloat(v, tint)) throw EdxSpreadSheetError("'" + dxUtf16ToUtf8(v) + "' is not a valid floating point value");
      color = TdxSpreadSheetColorHelper::ApplyTint(color, tint);
    }
    return color;
  }
  if (r.TryGetAttribute(u"indexed", v)) {
    int index = IntAttr(r, u"indexed", 0);
    // A palette from the file replaces the built-in one completely and is indexed directly,
    // without the shift by 8 used below.
    if (!IndexedColors.empty()) return index >= 0 && size_t(index) < IndexedColors.size() ? IndexedColors[size_t(index)] : clDefault;
    // Indexes 0 to 7 repeat 8 to 15, so 2 and 10 both pick entry 2 of the 56 built-in colours. The
    // shift also applies to the system colours tested below: 64 becomes 56 and 81 becomes 73.
    int i = index > 7 ? index - 8 : index;
    if (i >= 0 && i < 56) return TdxSpreadSheetCellStyles::Palette()[i];
    // the system colours: window text and background (64, 65), and the
    // tooltip background and text (80, 81) that comments use
    if (i == 56 || i == 57 || i == 72 || i == 73) return clDefault;
    DoError(u"The \"" + Number(index) + u"\" color index is invalid", kWarning);
    return clDefault;
  }
  if (r.TryGetAttribute(u"auto", v) && dxXLSXStringToBoolean(v)) return clDefault;
  return clNone;
}

// Applies one child of a font or run properties element to font. Everything needed is in the
// attributes, so the result is null and no handler follows.
TdxXMLNodeHandler* TdxSpreadSheetXLSXReader::CreateFontElementHandler(TdxXmlReader& r, TdxSpreadSheetFontHandle& font) {
  const std::u16string& name = r.Name();
  std::u16string val;
  bool hasVal = r.TryGetAttribute(u"val", val);
  // A flag element without val, such as a bare "b", switches the flag on; a false val leaves the
  // bit as it was.
  auto flag = [&](uint8_t bit) {
    if (!hasVal || dxXLSXStringToBoolean(val)) font.Style |= bit;
  };
  if (name == u"b") flag(fsBold);
  else if (name == u"i") flag(fsItalic);
  else if (name == u"u") flag(fsUnderline);
  else if (name == u"strike") flag(fsStrikeOut);
  else if (name == u"charset") font.Charset = uint8_t(IntAttr(r, u"val", 0));
  else if (name == u"color") font.Color = ReadColor(r);
  else if (name == u"name" || name == u"rFont") font.Name = val;
  else if (name == u"sz") {
    double size = 0;
    // Sizes are whole points in the model: 10.5 is rounded to 11, and the result is held within 1
    // to 409. Text that is not a number leaves the size unchanged.
    if (dxXLSXTryStringToFloat(val, size)) font.Size = int(std::clamp(std::lround(size), 1L, 409L));
  } else if (name == u"vertAlign") {
    if (SameTextIgnoringCase(val, u"superscript")) font.Script = TdxSpreadSheetFontScript::Superscript;
    else if (SameTextIgnoringCase(val, u"subscript")) font.Script = TdxSpreadSheetFontScript::Subscript;
  }
  return nullptr;
}

// Collects plain and formatted text into one RichText and calls onEnd at the closing tag. The
// caller shares ownership of text, so it can use the result inside onEnd. Other children, such as
// phonetic text, get no handler and add nothing.
TdxXMLNodeHandler* TdxSpreadSheetXLSXReader::CreateRichTextHandler(std::shared_ptr<RichText> text, std::function<void()> onEnd) {
  auto* h = new Handler();
  std::function<TdxXMLNodeHandler*(TdxXmlReader&)> children;
  // The function needs itself for the content of "r", which holds the same elements. It refers to
  // itself weakly, since a strong pointer inside its own closure would form a cycle that is never
  // freed; the End callback below holds the strong one.
  auto self = std::make_shared<std::function<TdxXMLNodeHandler*(TdxXmlReader&)>>();
  *self = [this, text, self = std::weak_ptr(self)](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    const std::u16string& name = r.Name();
    if (name == u"r") {
      auto* run = new Handler();
      run->Children = *self.lock();
      return run;
    }
    if (name == u"rPr") {
      auto font = std::make_shared<TdxSpreadSheetFontHandle>();
      auto* p = new Handler();
      p->Children = [this, font](TdxXmlReader& c) { return CreateFontElementHandler(c, *font); };
      p->End = [this, text, font] {
        const TdxFontHandle& defaultFont = Fonts.empty() ? nullptr : Fonts.front();
        // A text that begins in the default font needs no run for it, so plain strings keep an
        // empty run list.
        if (text->Text.empty() && defaultFont && *defaultFont == *font) return;
        // Runs start at a position counted from 1. The properties come before the text of their
        // run, so after "Hello " with 6 characters the next run starts at 7.
        text->Runs.push_back({int(text->Text.size()) + 1, AddFont(*font), 0});
      };
      return p;
    }
    if (name == u"t") {
      auto* t = new Handler();
      auto collected = std::make_shared<std::u16string>();
      t->KeepWhitespace = true;  // a text of blanks is kept as written
      t->Text = [collected](TdxXmlReader& x) { *collected += x.Value(); };
      // Appended at the closing tag and not piece by piece, because an escape such as _x000D_
      // could be split between two pieces and would then not be decoded.
      t->End = [text, collected] { AppendTextElement(*text, *collected); };
      return t;
    }
    return nullptr;
  };
  h->Children = *self;
  h->End = [self, onEnd = std::move(onEnd)] { onEnd(); };  // keeps the child function alive
  return h;
}

void TdxSpreadSheetXLSXReader::AppendTextElement(RichText& text, const std::u16string& collected) {
  // Taken as written: an empty "t" is the empty text, not a blank.
  text.Text += dxXLSXDecodeEscapes(collected);
}

TdxSharedStringHandle TdxSpreadSheetXLSXReader::AddRichText(const RichText& text) {
  return AddSharedString(text.Text, text.Runs);
}
