// Hyperlinks of an XLS sheet: the hyperlink object inside an HLINK record
// (flags, display text, frame, a URL, file or item moniker or a location,
// GUID and time), its reading into a model hyperlink and its writing from
// one, and the HLINK and HLINKTOOLTIP records of a sheet.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TdxXLSReader;

using TdxHyperlinkClassID = std::array<uint8_t, 16>;

// A moniker of the hyperlink object: its class id names the class, the
// data follows the id.  The base has an empty value and no data.
class TdxHyperlinkMonikerObject {
 public:
  virtual ~TdxHyperlinkMonikerObject() = default;
  virtual std::u16string Value() const { return {}; }
  virtual void Assign(const TdxSpreadSheetHyperlink&) {}
  virtual void Load(ByteReader&) {}
  virtual void Save(ByteWriter&) const {}
  virtual const TdxHyperlinkClassID& ClassID() const = 0;
  uint32_t Version = 0;

  // The moniker of a class id, nullptr for a class not known here.
  static std::unique_ptr<TdxHyperlinkMonikerObject> Create(const TdxHyperlinkClassID& id);
};

class TdxURLMoniker : public TdxHyperlinkMonikerObject {
 public:
  std::u16string Value() const override { return URL; }
  void Assign(const TdxSpreadSheetHyperlink& link) override { URL = link.Value; }
  void Load(ByteReader& r) override;
  void Save(ByteWriter& w) const override;
  const TdxHyperlinkClassID& ClassID() const override;
  std::u16string URL;
  uint32_t URIFlags = 0x0000ABA5;
};

class TdxFileMoniker : public TdxHyperlinkMonikerObject {
 public:
  // "..\" (or "../" for a path with slashes) once per parent level, then the path.
  std::u16string Value() const override;
  void Assign(const TdxSpreadSheetHyperlink& link) override { URL = link.Value; }
  void Load(ByteReader& r) override;
  void Save(ByteWriter& w) const override;
  const TdxHyperlinkClassID& ClassID() const override;
  uint16_t ParentCount = 0;
  uint16_t EndServer = 0xFFFF;
  std::u16string URL;
};

class TdxItemMoniker : public TdxHyperlinkMonikerObject {
 public:
  void Load(ByteReader& r) override;
  const TdxHyperlinkClassID& ClassID() const override;
  std::u16string Delimiter, Path;
};

// Reads or writes the hyperlink object of one model hyperlink.
class TdxBIFFHyperlinkHelper {
 public:
  explicit TdxBIFFHyperlinkHelper(TdxSpreadSheetHyperlink& hyperlink) : Hyperlink(hyperlink) {}
  // Reads the object at the reader's position; the display text goes to
  // the hyperlink, the target to Value.  A string or moniker longer than
  // the data raises EEndOfData before anything is allocated.
  void LoadFromStream(ByteReader& r);
  void SaveToStream(ByteWriter& w);

  enum Flags : uint32_t {
    hlHasMoniker = 0x01, hlIsAbsolute = 0x02, hlSiteGaveDisplayName = 0x04, hlHasLocation = 0x08,
    hlHasDisplayName = 0x10, hlHasGUID = 0x20, hlHasCreationTime = 0x40, hlHasFrameName = 0x80,
    hlMonikerSavedAsString = 0x100
  };

  TdxSpreadSheetHyperlink& Hyperlink;
  uint32_t Version = 2;
  uint32_t Flags = 0;
  bool IsAbsolute() const { return Flags & hlIsAbsolute; }
  std::u16string FrameText;
  std::u16string Value;  // the target
  std::array<uint8_t, 16> SecondID{};
  uint64_t Time = 0;
  std::unique_ptr<TdxHyperlinkMonikerObject> Moniker;
};

// HLINK: the range and the object; the hyperlink joins the sheet.
void XLSReadHyperlink(TdxXLSReader& reader, TdxSpreadSheetTableView& sheet);
// HLINKTOOLTIP: the screen tip of the sheet's last hyperlink when the
// ranges agree.
void XLSReadHyperlinkTooltip(TdxXLSReader& reader, TdxSpreadSheetTableView& sheet);
// HLINK and, for a hyperlink with a screen tip, HLINKTOOLTIP for every
// hyperlink of the sheet whose area lies on the sheet's grid.
void XLSWriteHyperlinks(const TdxSpreadSheetTableView& sheet, std::vector<xls::TdxXLSRecordData>& out);
