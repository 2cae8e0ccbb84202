// The drawing layer of BIFF8 workbooks: the OfficeArt records of the
// MSODRAWINGGROUP (the picture store) and MSODRAWING records (one shape
// container each), and the OBJ, TXO and NOTE records that turn a shape into
// the model's picture, shape, text box or comment container; and the writer
// of the same records.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/spreadsheet/xls/XLSRecordReader.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// OfficeArt record types.
namespace xls::escher {
enum : uint16_t {
  DggContainer = 0xF000, BStoreContainer = 0xF001, DgContainer = 0xF002, SpgrContainer = 0xF003, SpContainer = 0xF004,
  FDGG = 0xF006, FBSE = 0xF007, FDG = 0xF008, FSPGR = 0xF009, FSP = 0xF00A, FOPT = 0xF00B, ClientTextbox = 0xF00D,
  ClientAnchor = 0xF010, ClientData = 0xF011, BlipFirst = 0xF018, BlipLast = 0xF117, SplitMenuColors = 0xF11E,
  TertiaryFOPT = 0xF122
};
// Object types of the OBJ record's common data.
enum : uint16_t { otGroup = 0, otRectangle = 2, otOval = 3, otText = 6, otPicture = 8, otComment = 25 };
// FSP shape types.
enum : uint16_t { sptRectangle = 1, sptRoundRectangle = 2, sptEllipse = 3, sptPictureFrame = 75, sptTextBox = 202 };
// The pixels of an EMU length (96 per inch), rounded.
int EMUToPixels(int64_t emu);
}  // namespace xls::escher

// What the drawing reader asks of the workbook reader.
class TdxXLSDrawingReaderContext {
 public:
  virtual ~TdxXLSDrawingReaderContext() = default;
  virtual TdxSpreadSheet& DrawingBook() = 0;
  // A palette index to a colour (clDefault outside the palette).
  virtual TColor PaletteColor(int index) const = 0;
  // The text of a text box with its runs (first 1-based character, FONT index).
  virtual TdxSharedStringHandle TextBoxString(const TdxXLSReader::SharedString& text) = 0;
  // The font of a FONT index, nullptr when none.
  virtual TdxFontHandle FontOfIndex(int index) = 0;
  // A shape's hyperlink object; false when it gives none.
  virtual bool ReadShapeHyperlink(std::span<const uint8_t> data, TdxSpreadSheetHyperlink& link) {
    (void)data, (void)link;
    return false;
  }
};

// Walks the OfficeArt records of MSODRAWINGGROUP and MSODRAWING bodies: the
// pictures of the store, and the state of the current shape until an OBJ
// record makes it a container.
class TdxSpreadSheetMSODrawingReader {
 public:
  explicit TdxSpreadSheetMSODrawingReader(TdxXLSDrawingReaderContext& owner) : owner_(owner) {}

  // One record body; the current shape starts afresh.
  void Read(std::span<const uint8_t> body);
  // Whether the last Read reached shape data not yet made a container.
  bool HasData() const { return hasData_; }
  // Whether the current shape has a client anchor.
  bool HasAnchor() const { return shape_.HasAnchor; }
  // Adds the container of the current shape for an OBJ object type to the
  // sheet and answers its index; raises EInvalidOperation without data.
  size_t CreateContainer(TdxSpreadSheetTableView& sheet, int objectType);
  // The pictures of the store by BSE order (an entry may be empty).
  const std::vector<TdxSharedImageHandle>& Images() const { return images_; }

  // A BLIP record's data (after its header) to the picture's bytes; empty
  // when the kind is not supported or the data is damaged.
  static std::vector<uint8_t> BlipImage(uint16_t instance, std::span<const uint8_t> data);

 private:
  struct Shape {
    bool Hidden = false;
    int BlipId = -1, FillBlipId = -1;
    double PenWidth = 1;
    bool HasAnchor = false;
    uint16_t AnchorOptions = 0;
    uint16_t Anchor[8] = {};  // col1, dx1, row1, dy1, col2, dx2, row2, dy2
    double Rotation = 0;
    TdxSpreadSheetPenStyle PenStyle = TdxSpreadSheetPenStyle::Solid;
    std::optional<TdxAlphaColor> PenColor, BrushColor;
    std::optional<int> FillAlpha;
    bool NoLine = false, NoFill = false;
    int Padding[4] = {10, 5, 10, 5};  // left, top, right, bottom pixels
    bool WrapText = true;
    uint32_t Flags = 0;
    int ShapeType = 0;
    std::u16string Name;
    std::optional<TdxSpreadSheetHyperlink> Hyperlink;
  };
  void Walk(ByteReader& r);
  bool Handle(uint16_t type, uint16_t instance, ByteReader& r, size_t end);
  void ReadProperties(uint16_t count, ByteReader& r, size_t end);
  void SimpleProperty(uint16_t id, uint32_t value);
  void ComplexProperty(uint16_t id, std::span<const uint8_t> data);
  std::optional<TdxAlphaColor> Color(uint32_t value, bool schemeLookup) const;
  void ApplyAnchor(TdxSpreadSheetTableView& sheet, TdxSpreadSheetContainer& c) const;

  TdxXLSDrawingReaderContext& owner_;
  std::vector<TdxSharedImageHandle> images_;
  size_t bseCount_ = 0;
  bool hasData_ = false;
  Shape shape_;
};

// The OBJ, TXO and NOTE records of one worksheet over the drawing reader.
class TdxXLSSheetObjectsReader {
 public:
  TdxXLSSheetObjectsReader(TdxSpreadSheetMSODrawingReader& drawing, TdxXLSDrawingReaderContext& owner,
                           TdxSpreadSheetTableView& sheet)
      : drawing_(drawing), owner_(owner), sheet_(sheet) {}
  void ReadObj(TdxXLSReader& r);
  void ReadTxo(TdxXLSReader& r);
  void ReadNote(TdxXLSReader& r);

 private:
  void ReadObjBody(TdxXLSReader& r);
  void ReadTxoBody(TdxXLSReader& r);
  void ReadNoteBody(TdxXLSReader& r);
  TdxSpreadSheetMSODrawingReader& drawing_;
  TdxXLSDrawingReaderContext& owner_;
  TdxSpreadSheetTableView& sheet_;
  std::map<int, size_t> objects_;  // object id to container index
  std::optional<size_t> last_;  // the container of the last OBJ record
  std::vector<size_t> unanchored_;  // containers a NOTE places
};

// --- writing -----------------------------------------------------------------------------

// What the drawing writer asks of the workbook writer.
class TdxXLSDrawingWriterContext {
 public:
  virtual ~TdxXLSDrawingWriterContext() = default;
  // The FONT index of a text box font (null: the default font).
  virtual int FontIndex(const TdxFontHandle& font) = 0;
  // The hyperlink object of a shape; empty writes none.
  virtual std::vector<uint8_t> HyperlinkData(const TdxSpreadSheetHyperlink& link) {
    (void)link;
    return {};
  }
};

// The OfficeArt and object records of a workbook: the drawing group of the
// globals (every picture once, with its reference count) and per sheet its
// MSODRAWING, OBJ, TXO, CONTINUE and NOTE records.  Object ids are the
// containers' 1-based places in their sheet's list.
class TdxSpreadSheetMSODrawingWriter {
 public:
  TdxSpreadSheetMSODrawingWriter(const TdxSpreadSheet& book, TdxXLSDrawingWriterContext& owner);

  bool HasDrawings() const { return !drawings_.empty(); }
  // The MSODRAWINGGROUP records (the group split over runs); none without drawings.
  std::vector<xls::TdxXLSRecordData> WriteDrawingGroup();
  // The drawing records of a sheet (MSODRAWING, OBJ, TXO, CONTINUE) in
  // z-order, and its NOTE records, which follow them.
  std::vector<xls::TdxXLSRecordData> WriteDrawings(int sheetIndex);
  std::vector<xls::TdxXLSRecordData> WriteNotes(int sheetIndex);

  // The BSE type of a picture (PNG when the format is not stored as it is).
  static uint8_t BlipType(const TdxSpreadSheetImage& image);
  // The BLIP record of a picture: header, UID and data (the UID is the MD4 of the data).
  static std::vector<uint8_t> BlipRecord(const TdxSpreadSheetImage& image, std::array<uint8_t, 16>& uid);

 private:
  struct Picture {
    TdxSharedImageHandle Image;
    uint32_t References = 0;
  };
  struct Drawing {
    int Sheet = 0;
    uint32_t Id = 0;  // the drawing id (1-based)
    uint32_t FirstShapeId = 0;  // of the group shape
    uint32_t Shapes = 0;  // with the group shape
  };
  int BlipIdOf(const TdxSharedImageHandle& image) const;
  std::vector<uint8_t> ShapeContainer(const TdxSpreadSheetTableView& sheet, const TdxSpreadSheetContainer& c, uint32_t shapeId);

  const TdxSpreadSheet& book_;
  TdxXLSDrawingWriterContext& owner_;
  std::vector<Picture> pictures_;
  std::vector<Drawing> drawings_;
};
