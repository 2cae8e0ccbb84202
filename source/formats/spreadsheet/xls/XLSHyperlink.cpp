/*
 * Converts hyperlinks between a sheet's list and the HLINK and HLINKTOOLTIP records. On reading,
 * the record's flags decide which parts follow, and a moniker object, chosen by its class id,
 * supplies the target. On writing, the form of the link's value decides between a location inside
 * the workbook, a URL moniker and a file moniker. A tooltip is matched to the link read last, so
 * its record has to come directly after that link's record.
 */
#include "formats/spreadsheet/xls/XLSHyperlink.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/spreadsheet/xls/XLSRecordReader.h"

#include <algorithm>

namespace {

using namespace xls;

// The class ids are kept in stream order, so they can be compared with and appended to raw bytes
// without swapping.
constexpr TdxHyperlinkClassID kStdHyperlink = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                               0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr TdxHyperlinkClassID kURLMoniker = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                             0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr TdxHyperlinkClassID kFileMoniker = {0x03, 0x03, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr TdxHyperlinkClassID kItemMoniker = {0x04, 0x03, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// The serial GUID of a URL moniker's extra data.
constexpr uint8_t kURLSerialGUID[16] = {0x79, 0x58, 0x81, 0xF4, 0x3B, 0x1D, 0x7F, 0x48,
                                        0xAF, 0x2C, 0x82, 0x5D, 0xC4, 0x85, 0x27, 0x63};
// The last 0-based row and column of the sheet grid these records can address.
constexpr int kMaxRow = 65535, kMaxColumn = 255;

// A count of bytes that the data must still hold; checked before reading.
size_t Checked(ByteReader& r, int64_t count) {
  // The sign is tested before the cast; -1 would otherwise turn into a huge unsigned size.
  if (count < 0 || uint64_t(count) > r.Remaining()) throw EEndOfData();
  return size_t(count);
}

// Allocates the whole string before reading, so callers bound the character count by the data that
// is left.
std::u16string ReadUTF16(ByteReader& r, size_t characters) {
  std::u16string s(characters, u'\0');
  for (char16_t& c : s) c = r.U16LE();
  return s;
}

// HyperlinkString: a character count with the NUL, then the characters.
std::u16string ReadHyperlinkString(ByteReader& r) {
  const int32_t count = r.I32LE();
  // Divides the remaining bytes instead of doubling the count. The check precedes the allocation
  // in ReadUTF16.
  if (count < 0 || uint64_t(count) > r.Remaining() / 2) throw EEndOfData();
  std::u16string s = ReadUTF16(r, size_t(count));
  // Drops the terminator, along with anything stored behind the first NUL.
  if (const size_t nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
  return s;
}

void WriteUTF16(ByteWriter& w, std::u16string_view s) {
  for (char16_t c : s) w.U16LE(c);
}

void WriteHyperlinkString(ByteWriter& w, std::u16string_view s) {
  // The count includes the NUL: "abc" is written as 4, followed by 8 bytes.
  w.U32LE(uint32_t(s.size() + 1));
  WriteUTF16(w, s);
  w.U16LE(0);
}

// A NUL-terminated string in the system code page, of count bytes.
std::u16string ReadAnsi(ByteReader& r, size_t count) {
  std::span<const uint8_t> bytes = r.View(count);
  // Without a NUL, find returns the end and all count bytes are text.
  const size_t length = size_t(std::find(bytes.begin(), bytes.end(), uint8_t(0)) - bytes.begin());
  return TdxEncoding::ANSI()->GetString(bytes.data(), length);
}

// "https:", "mailto:", "file:": a scheme of two or more characters (one
// letter and a colon is a drive).
bool HasURIScheme(std::u16string_view value) {
  const size_t colon = value.find(u':');
  // "C:" has its colon at position 1 and is therefore a drive. The characters before the colon are
  // checked as well, so "docs/a:b" is no scheme because of its slash.
  if (colon == std::u16string_view::npos || colon < 2) return false;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (!letter(value[0])) return false;
  return std::all_of(value.begin(), value.begin() + std::ptrdiff_t(colon), [&](char16_t c) {
    return letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
  });
}

// "=Sheet2!A1", "#Sheet2!A1", "Sheet2!A1"; a path with "!" stays a path.
bool IsReference(const TdxSpreadSheetHyperlink& link) {
  if (link.Value.starts_with(u'=') || link.Value.starts_with(u'#')) return true;
  return link.ValueType() == TdxSpreadSheetHyperlinkValueType::hvtReference && !HasURIScheme(link.Value) &&
         link.Value.find_first_of(u"\\/") == std::u16string::npos;
}

// Accepts a drive ("C:"), a network path with two backslashes, or a leading slash; "..\a.xls" is
// relative.
bool IsAbsolutePath(std::u16string_view path) {
  return (path.size() >= 2 && path[1] == u':') || path.starts_with(u"\\\\") || path.starts_with(u'/');
}

// Only the ends are clamped, as XLSWriteHyperlinks has already checked the starts. A Bottom of
// 1048575 becomes 65535; the clamp comes before the cast, which would otherwise wrap larger
// values.
void WriteRef8(ByteWriter& w, const TdxSpreadSheetHyperlink& link) {
  w.U16LE(uint16_t(link.Top));
  w.U16LE(uint16_t(std::min(link.Bottom, kMaxRow)));
  w.U16LE(uint16_t(link.Left));
  w.U16LE(uint16_t(std::min(link.Right, kMaxColumn)));
}

}  // namespace

// --- monikers ------------------------------------------------------------------------------

std::unique_ptr<TdxHyperlinkMonikerObject> TdxHyperlinkMonikerObject::Create(const TdxHyperlinkClassID& id) {
  // Item monikers are created only when reading; SaveToStream chooses between the other two. An
  // unknown id gives null, which ends the caller's parsing.
  if (id == kURLMoniker) return std::make_unique<TdxURLMoniker>();
  if (id == kFileMoniker) return std::make_unique<TdxFileMoniker>();
  if (id == kItemMoniker) return std::make_unique<TdxItemMoniker>();
  return nullptr;
}

const TdxHyperlinkClassID& TdxURLMoniker::ClassID() const { return kURLMoniker; }
const TdxHyperlinkClassID& TdxFileMoniker::ClassID() const { return kFileMoniker; }
const TdxHyperlinkClassID& TdxItemMoniker::ClassID() const { return kItemMoniker; }

// The size covers the URL, its NUL and an optional 24-byte tail. The URL is read up to its NUL or
// the end of the block, whichever comes first.
void TdxURLMoniker::Load(ByteReader& r) {
  const size_t size = Checked(r, r.I32LE());
  const size_t end = r.Position() + size;
  URL.clear();
  while (r.Position() + 2 <= end) {
    const char16_t c = r.U16LE();
    if (c == 0) break;
    URL.push_back(c);
  }
  // 26 is 2 bytes of NUL plus the tail of 16 + 4 + 4. For a 10-character URL a size of 46 means
  // the tail is present, and 22 that it is absent.
  if (size == 2 * URL.size() + 26) {
    r.Skip(16);  // serial GUID
    Version = r.U32LE();
    URIFlags = r.U32LE();
  }
  // Moves to the declared end however much was understood, so the parts after the moniker are read
  // from the right place.
  r.Seek(end);
}

void TdxURLMoniker::Save(ByteWriter& w) const {
  // Always writes the tail, so the size is the one Load recognises as the long form.
  w.U32LE(uint32_t(2 * URL.size() + 26));
  WriteUTF16(w, URL);
  w.U16LE(0);
  w.Append(kURLSerialGUID, sizeof kURLSerialGUID);
  w.U32LE(0);
  w.U32LE(URIFlags);
}

// Puts the separately stored parent steps back in front of the path: a count of 2 with "a\b.txt"
// gives "..\..\a\b.txt". A path without any separator gets backslashes.
std::u16string TdxFileMoniker::Value() const {
  // The parent steps take the separator of the path ("docs/x.txt" gives "../docs/x.txt").
  const bool slashes = URL.find(u'/') != std::u16string::npos && URL.find(u'\\') == std::u16string::npos;
  std::u16string value;
  for (uint16_t i = 0; i < ParentCount; ++i) value += slashes ? u"../" : u"..\\";
  return value + URL;
}

void TdxFileMoniker::Load(ByteReader& r) {
  ParentCount = r.U16LE();
  URL = ReadAnsi(r, Checked(r, r.I32LE()));
  EndServer = r.U16LE();
  Version = r.U16LE();
  r.Skip(16 + 4);
  const int32_t extra = r.I32LE();
  // Zero means that no UTF-16 copy follows and the code page path stands.
  if (extra <= 0) return;
  const size_t end = r.Position() + Checked(r, extra);
  // The extra block holds this 4-byte length, a 2-byte key and the characters. If the length
  // overruns the block, the code page path is kept.
  const size_t bytes = Checked(r, r.I32LE());
  r.U16LE();  // key value
  // The path in UTF-16 replaces the one of the code page, which may have lost characters.
  if (r.Position() + bytes <= end) URL = ReadUTF16(r, bytes / 2);
  r.Seek(end);
}

void TdxFileMoniker::Save(ByteWriter& w) const {
  const TEncoding* ansi = TdxEncoding::ANSI();
  std::vector<uint8_t> path = ansi->GetBytes(URL);
  w.U16LE(ParentCount);
  // Counts the NUL written after the path; the size is in encoded bytes, not characters.
  w.U32LE(uint32_t(path.size() + 1));
  w.Append(path);
  w.U8(0);
  w.U16LE(EndServer);
  w.U16LE(0xDEAD);
  w.Fill(0, 16 + 4);
  if (dxCanEncodeLossless(ansi, URL)) {
    w.U32LE(0);
    return;
  }
  // A path the code page cannot hold also goes in UTF-16.
  w.U32LE(uint32_t(6 + 2 * URL.size()));
  // For a path of 5 characters the block size is 16 (4 for this length, 2 for the key, 10 of text)
  // and this length is 10.
  w.U32LE(uint32_t(2 * URL.size()));
  w.U16LE(3);
  WriteUTF16(w, URL);
}

// Reads two parts of the same layout, the delimiter first: a byte count, a NUL-terminated code
// page string and, if bytes are left within the count, the same text in UTF-16, which is
// preferred.
void TdxItemMoniker::Load(ByteReader& r) {
  auto part = [&r]() {
    const size_t count = Checked(r, r.I32LE());
    const size_t start = r.Position();
    std::u16string text = ReadAnsi(r, count);
    const size_t ansiLength = text.size() + 1;
    // The minimum matters when the text has no NUL: ansiLength is then one more than the bytes the
    // part holds.
    r.Seek(start + std::min(ansiLength, count));
    if (count > ansiLength) {
      text = ReadUTF16(r, (count - ansiLength) / 2);
      if (const size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    }
    // Ends the part by its count, so an odd byte left over does not shift the next one.
    r.Seek(start + count);
    return text;
  };
  Delimiter = part();
  Path = part();
}

// --- the hyperlink object ------------------------------------------------------------------

void TdxBIFFHyperlinkHelper::LoadFromStream(ByteReader& r) {
  r.Skip(16);
  Version = r.U32LE();
  Flags = r.U32LE();
  if (Flags & hlHasDisplayName) Hyperlink.DisplayText = ReadHyperlinkString(r);
  if (Flags & hlHasFrameName) FrameText = ReadHyperlinkString(r);
  if (Flags & hlHasMoniker) {
    if (Flags & hlMonikerSavedAsString) {
      Value = ReadHyperlinkString(r);
    } else {
      TdxHyperlinkClassID id;
      r.Read(id.data(), id.size());
      Moniker = TdxHyperlinkMonikerObject::Create(id);
      // The data of an unknown moniker has no known length: what follows cannot be found.
      if (!Moniker) return;
      Moniker->Load(r);
      Value = Moniker->Value();
    }
  }
  if (Flags & hlHasLocation) {
    const std::u16string location = ReadHyperlinkString(r);
    // A location inside a target of its own is the target's fragment
    // (LibreOffice's moniker holds it already: "book.xlsx#Sheet2!B2").
    if (!Value.empty()) {
      // The test keeps the fragment from being added twice when the moniker's value already ends
      // with it.
      if (!Value.ends_with(u"#" + location)) Value += u"#" + location;
    } else {
      // A location without a target is a place in this workbook. The leading "=" marks it as one,
      // and IsReference relies on that mark when the link is saved again.
      Value = location.starts_with(u'=') ? location : u"=" + location;
    }
  }
  if (Flags & hlHasGUID) r.Read(SecondID.data(), SecondID.size());
  if (Flags & hlHasCreationTime) Time = r.U64LE();
}

// The flags have to be complete before they are written, because they announce the parts that
// follow. The kind of link is therefore settled first and the data written afterwards, in the
// order LoadFromStream reads it.
void TdxBIFFHyperlinkHelper::SaveToStream(ByteWriter& w) {
  w.Append(kStdHyperlink.data(), kStdHyperlink.size());
  w.U32LE(2);
  const bool reference = IsReference(Hyperlink);
  // Starts from zero so that no flag from an earlier load announces a part that is not written
  // here.
  Flags = 0;
  if (!Hyperlink.DisplayText.empty()) Flags |= hlHasDisplayName | hlSiteGaveDisplayName;
  if (reference) {
    Flags |= hlHasLocation;
  } else {
    // Any scheme is a URL; only paths are files.
    if (HasURIScheme(Hyperlink.Value)) Moniker = std::make_unique<TdxURLMoniker>();
    else Moniker = std::make_unique<TdxFileMoniker>();
    Moniker->Assign(Hyperlink);
    Flags |= hlHasMoniker;
    if (HasURIScheme(Hyperlink.Value) || IsAbsolutePath(Hyperlink.Value)) Flags |= hlIsAbsolute;
  }
  w.U32LE(Flags);
  if (Flags & hlHasDisplayName) WriteHyperlinkString(w, Hyperlink.DisplayText);
  if (reference) {
    std::u16string_view location = Hyperlink.Value;
    // The marker is not stored. Loading adds "=" again, so "#Sheet2!A1" comes back as
    // "=Sheet2!A1".
    if (location.starts_with(u'=') || location.starts_with(u'#')) location.remove_prefix(1);
    WriteHyperlinkString(w, location);
    // No moniker was created or announced for a reference, so nothing more may follow.
    return;
  }
  w.Append(Moniker->ClassID().data(), Moniker->ClassID().size());
  Moniker->Save(w);
}

// --- records -------------------------------------------------------------------------------

void XLSReadHyperlink(TdxXLSReader& reader, TdxSpreadSheetTableView& sheet) {
  const TdxSpreadSheetArea area = reader.XLS_ReadREF();
  TdxSpreadSheetHyperlink link;
  link.Top = area.Top;
  link.Bottom = area.Bottom;
  link.Left = area.Left;
  link.Right = area.Right;
  TdxBIFFHyperlinkHelper helper(link);
  helper.LoadFromStream(reader.Bytes());
  link.Value = helper.Value;
  // A link with an invalid area is dropped, but only after its data has been parsed.
  if (!area.IsValid()) return;
  sheet.Hyperlinks().push_back(std::move(link));
}

void XLSReadHyperlinkTooltip(TdxXLSReader& reader, TdxSpreadSheetTableView& sheet) {
  // A tooltip without any link before it has nothing to attach to.
  if (sheet.Hyperlinks().empty()) return;
  reader.Skip(2);  // the record id again
  const TdxSpreadSheetArea area = reader.XLS_ReadREF();
  TdxSpreadSheetHyperlink& link = sheet.Hyperlinks().back();
  // If the link before this tooltip was dropped, the last one in the list is an earlier link;
  // comparing the areas keeps the text from going to a different range.
  if (area.Top != link.Top || area.Bottom != link.Bottom || area.Left != link.Left || area.Right != link.Right) return;
  // The text has no count and takes up the rest of the record; an odd last byte is ignored.
  std::u16string tip = ReadUTF16(reader.Bytes(), (reader.Size() - reader.Position()) / 2);
  if (const size_t nul = tip.find(u'\0'); nul != std::u16string::npos) tip.resize(nul);
  link.ScreenTip = std::move(tip);
}

void XLSWriteHyperlinks(const TdxSpreadSheetTableView& sheet, std::vector<TdxXLSRecordData>& out) {
  for (const TdxSpreadSheetHyperlink& source : sheet.Hyperlinks()) {
    // The start must lie inside the grid, while the end may lie beyond it and is clamped by
    // WriteRef8. Links that fail are skipped without a record.
    const bool areaCorrect = source.Top >= 0 && source.Left >= 0 && source.Bottom >= source.Top &&
                             source.Right >= source.Left && source.Top <= kMaxRow && source.Left <= kMaxColumn;
    if (!areaCorrect) continue;
    TdxSpreadSheetHyperlink link = source;
    ByteWriter w;
    WriteRef8(w, link);
    TdxBIFFHyperlinkHelper(link).SaveToStream(w);
    out.push_back({HLINK, w.Take()});
    if (link.ScreenTip.empty()) continue;
    ByteWriter tip;
    // The body repeats the record id in front of the area, which is why the reader skips two bytes
    // first.
    tip.U16LE(HLINKTOOLTIP);
    WriteRef8(tip, link);
    WriteUTF16(tip, link.ScreenTip);
    tip.U16LE(0);
    out.push_back({HLINKTOOLTIP, tip.Take()});
  }
}
