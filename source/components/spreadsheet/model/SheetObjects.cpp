/*
 * Recognises picture formats from their leading bytes, sorts hyperlink targets into kinds, lists
 * the icon set presets, writes a rule's areas as text, and computes and checks the 16-bit password
 * key word. The hyperlink and picture tests run in a fixed order and the first match wins. For
 * protection, SetKeyWordFromHex stores a key word and CheckPassword hashes the candidate with
 * KeyWordOf to compare the two.
 */
#include "components/spreadsheet/model/SheetObjects.h"

#include "components/spreadsheet/model/ConditionalFormatting.h"
#include "components/spreadsheet/model/SheetOptions.h"
#include "components/spreadsheet/model/SpreadSheet.h"

#include <cstring>
#include <string_view>

// --- images --------------------------------------------------------------

TdxSpreadSheetImageFormat ImageFormatOf(const uint8_t* d, size_t n) {
  // The length test comes first, so short or empty data never reaches memcmp.
  auto starts = [d, n](std::string_view sig) { return n >= sig.size() && std::memcmp(d, sig.data(), sig.size()) == 0; };
  if (starts("\x89PNG\r\n\x1a\n")) return TdxSpreadSheetImageFormat::PNG;
  if (starts("\xff\xd8\xff")) return TdxSpreadSheetImageFormat::JPEG;
  if (starts("GIF87a") || starts("GIF89a")) return TdxSpreadSheetImageFormat::GIF;
  if (starts("BM")) return TdxSpreadSheetImageFormat::BMP;
  // The explicit length 4 keeps the zero bytes, since a view built from a plain literal would end
  // at the first one.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return TdxSpreadSheetImageFormat::TIFF;
  if (starts(std::string_view("\xd7\xcd\xc6\x9a", 4)) || starts(std::string_view("\x01\0\x09\0", 4)))
    return TdxSpreadSheetImageFormat::WMF;
  // The text compared ends at offset 44, hence the minimum size.
  if (n >= 44 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 && std::memcmp(d + 40, " EMF", 4) == 0)
    return TdxSpreadSheetImageFormat::EMF;
  return TdxSpreadSheetImageFormat::Unknown;
}

// Members initialise in declaration order, so data_ must stay declared before format_ and hash_,
// which read the bytes already moved into it.
TdxSpreadSheetImage::TdxSpreadSheetImage(std::vector<uint8_t> data)
    : data_(std::move(data)), format_(ImageFormatOf(data_.data(), data_.size())),
      hash_(std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()))) {}

// --- hyperlinks ----------------------------------------------------------

TdxSpreadSheetHyperlinkValueType TdxSpreadSheetHyperlink::ValueType() const {
  auto starts = [this](std::u16string_view prefix) {
    return Value.size() >= prefix.size() && SameTextIgnoringCase(std::u16string_view(Value).substr(0, prefix.size()), prefix);
  };
  if (starts(u"mailto:")) return TdxSpreadSheetHyperlinkValueType::hvtEMail;
  if (starts(u"#")) return TdxSpreadSheetHyperlinkValueType::hvtReference;
  if (starts(u"file:")) return TdxSpreadSheetHyperlinkValueType::hvtFileOrFolder;
  // a scheme: letters, digits, "+", "-", "." before "://"
  size_t colon = Value.find(u"://");
  if (colon != std::u16string::npos && colon > 1) return TdxSpreadSheetHyperlinkValueType::hvtURL;
  if (Value.find(u'!') != std::u16string::npos) return TdxSpreadSheetHyperlinkValueType::hvtReference;
  return TdxSpreadSheetHyperlinkValueType::hvtFileOrFolder;
}

// --- conditional formatting ----------------------------------------------

const std::vector<TdxSpreadSheetIconSetPreset>& IconSetPresets() {
  // Positions matter, as IconSetPresetIndex returns them: "3Arrows" is 0, "4Arrows" 10, "5Arrows"
  // 15.
  static const std::vector<TdxSpreadSheetIconSetPreset> presets = {
      {u"3Arrows", 3},      {u"3ArrowsGray", 3}, {u"3Flags", 3},        {u"3TrafficLights1", 3}, {u"3TrafficLights2", 3},
      {u"3Signs", 3},       {u"3Symbols", 3},    {u"3Symbols2", 3},     {u"3Stars", 3},          {u"3Triangles", 3},
      {u"4Arrows", 4},      {u"4ArrowsGray", 4}, {u"4RedToBlack", 4},   {u"4Rating", 4},         {u"4TrafficLights", 4},
      {u"5Arrows", 5},      {u"5ArrowsGray", 5}, {u"5Rating", 5},       {u"5Quarters", 5},       {u"5Boxes", 5},
  };
  return presets;
}

int IconSetPresetIndex(std::u16string_view name) {
  const auto& presets = IconSetPresets();
  for (size_t i = 0; i < presets.size(); ++i)
    if (SameTextIgnoringCase(name, presets[i].Name)) return int(i);
  return -1;
}

std::u16string TdxSpreadSheetConditionalFormattingRule::AreasAsText() const {
  std::u16string text;
  for (const Area& a : Areas) {
    if (!text.empty()) text += u';';
    text += CellName(a.Top, a.Left);
    if (a.Bottom != a.Top || a.Right != a.Left) text += u':' + CellName(a.Bottom, a.Right);
  }
  return text;
}

// --- protection ----------------------------------------------------------

uint16_t TdxSpreadSheetProtectionInfo::KeyWordOf(std::u16string_view password) {
  // An empty password gives 0, skipping the final XORs.
  if (password.empty()) return 0;
  uint16_t hash = 0;
  // Runs from the last character to the first, rotating 15 bits left before each XOR with the
  // character's low byte. For "a": 0x61, rotated to 0xC2, XOR length 1 gives 0xC3, XOR 0xCE4B
  // gives 0xCE88.
  for (size_t i = password.size(); i-- > 0;) {
    hash = uint16_t(((hash >> 14) & 1) | ((hash << 1) & 0x7FFF));
    hash ^= uint16_t(password[i] & 0xFF);
  }
  hash = uint16_t(((hash >> 14) & 1) | ((hash << 1) & 0x7FFF));
  hash ^= uint16_t(password.size());
  hash ^= 0xCE4B;
  return hash;
}

std::u16string TdxSpreadSheetProtectionInfo::KeyWordAsHex() const {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string s;
  // Highest digit first, with leading zeros kept: 0x1A becomes "001A".
  for (int shift = 12; shift >= 0; shift -= 4) s += kHex[(KeyWord >> shift) & 0xF];
  return s;
}

bool TdxSpreadSheetProtectionInfo::SetKeyWordFromHex(std::u16string_view hex) {
  // Four digits at most keep the value within 16 bits; fewer are accepted, so "1A" gives 0x001A.
  if (hex.empty() || hex.size() > 4) return false;
  uint16_t v = 0;
  for (char16_t c : hex) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = uint16_t(v * 16 + d);
  }
  // Assigned only once every digit has parsed, so bad text leaves the info unchanged.
  kind = Kind::Standard;
  KeyWord = v;
  return true;
}

bool TdxSpreadSheetProtectionInfo::CheckPassword(std::u16string_view password) const {
  // Without a stored check, every password passes.
  if (kind == Kind::None) return true;
  return kind == Kind::Standard && KeyWordOf(password) == KeyWord;
}
