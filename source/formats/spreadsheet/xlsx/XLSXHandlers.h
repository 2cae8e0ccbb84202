// Internal: an element handler made of callbacks, for the many small
// elements of the XLSX parts.  Children come from Children when set, else
// from the handler's own table.
#pragma once

#include "formats/containers/xml/XmlNodeHandlers.h"
#include "formats/spreadsheet/xlsx/XLSXVocabulary.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TdxXLSXCallbackHandler : public ktv::TdxXMLNodeHandler {
 public:
  TdxXLSXCallbackHandler() : TdxXMLNodeHandler(nullptr, nullptr) {}
  void OnAttributes(ktv::TdxXmlReader& reader) override {
    if (Attributes) Attributes(reader);
  }
  void OnText(ktv::TdxXmlReader& reader) override {
    if (Text) Text(reader);
  }
  void OnEnd() override {
    if (End) End();
  }
  ktv::TdxXMLNodeHandler* CreateHandler(ktv::TdxXmlReader& reader) override {
    if (Children) return Children(reader);
    return TdxXMLNodeHandler::CreateHandler(reader);
  }
  bool KeepsWhitespace() const override { return KeepWhitespace; }
  bool KeepWhitespace = false;  // text of blanks only reaches Text too
  std::function<void(ktv::TdxXmlReader&)> Attributes, Text;
  std::function<void()> End;
  std::function<ktv::TdxXMLNodeHandler*(ktv::TdxXmlReader&)> Children;
};

// Attribute helpers of the XLSX parts.
namespace xlsx_detail {

inline std::u16string Number(int64_t n) {
  std::u16string out;
  for (char c : std::to_string(n)) out += char16_t(c);
  return out;
}

inline bool BoolAttr(ktv::TdxXmlReader& r, std::u16string_view name, bool fallback) {
  std::u16string value;
  if (!r.TryGetAttribute(name, value)) return fallback;
  return dxXLSXStringToBoolean(value);
}

inline int IntAttr(ktv::TdxXmlReader& r, std::u16string_view name, int fallback) {
  std::u16string value;
  int64_t n = 0;
  if (!r.TryGetAttribute(name, value) || !dxXLSXTryStringToInteger(value, n)) return fallback;
  return int(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// The relationship id of an element: r:id, or id in the relationships
// namespace under any other prefix.
inline std::u16string RelationshipId(ktv::TdxXmlReader& r) {
  std::u16string value;
  if (r.TryGetAttribute(u"r:id", value)) return value;
  r.TryGetAttribute(u"", u"id", u"http://schemas.openxmlformats.org/officeDocument/2006/relationships", value);
  return value;
}

inline std::u16string Trimmed(std::u16string_view s) {
  size_t b = s.find_first_not_of(u" \t\r\n"), e = s.find_last_not_of(u" \t\r\n");
  return b == std::u16string_view::npos ? u"" : std::u16string(s.substr(b, e - b + 1));
}

// An element whose text, collected whole, goes to done at its end.
inline ktv::TdxXMLNodeHandler* CreateTextHandler(std::function<void(const std::u16string&)> done) {
  auto text = std::make_shared<std::u16string>();
  auto* h = new TdxXLSXCallbackHandler();
  h->Text = [text](ktv::TdxXmlReader& x) { *text += x.Value(); };
  h->End = [text, done = std::move(done)] { done(*text); };
  return h;
}

// A protection record: strong when the algorithm is named, else standard
// from the legacy password hash, else none.
inline TdxSpreadSheetProtectionInfo ReadProtectionInfo(ktv::TdxXmlReader& r, std::u16string_view algorithm,
                                                       std::u16string_view hash, std::u16string_view salt,
                                                       std::u16string_view spinCount, std::u16string_view password) {
  TdxSpreadSheetProtectionInfo info;
  std::u16string v;
  if (r.TryGetAttribute(algorithm, v)) {
    info.kind = TdxSpreadSheetProtectionInfo::Kind::Strong;
    info.HashAlgorithm = TdxSpreadSheetXLSXHelper::StringToHashAlgorithm(v);
    info.HashValue = r.GetAttribute(hash);
    info.SaltValue = r.GetAttribute(salt);
    info.SpinCount = uint32_t(std::max(0, IntAttr(r, spinCount, 0)));
  } else if (r.TryGetAttribute(password, v) && info.SetKeyWordFromHex(v)) {
    info.kind = TdxSpreadSheetProtectionInfo::Kind::Standard;
  }
  return info;
}

}  // namespace xlsx_detail
