// Workbooks built byte by byte for the XLS reader tests: record bodies, the
// globals with one worksheet, and the compound file that holds them.
#pragma once

#include "formats/common/Stream.h"
#include "formats/containers/ole/OleDocument.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xls_bytes {

using Bytes = std::vector<uint8_t>;

inline void W16(Bytes& b, int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void W32(Bytes& b, uint32_t v) { W16(b, int(v & 0xFFFF)), W16(b, int(v >> 16)); }
inline void WDouble(Bytes& b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  W32(b, uint32_t(bits)), W32(b, uint32_t(bits >> 32));
}
inline void WText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes Record(int id, const Bytes& body) {
  Bytes r;
  W16(r, id), W16(r, int(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Bof(int type, int version = 0x0600) {
  Bytes b;
  W16(b, version), W16(b, type);
  b.resize(16, 0);
  return Record(0x0809, b);
}
inline Bytes Eof() { return Record(0x000A, {}); }
inline Bytes Cell(int id, int row, int column, int xf, const Bytes& rest) {
  Bytes b;
  W16(b, row), W16(b, column), W16(b, xf);
  b.insert(b.end(), rest.begin(), rest.end());
  return Record(id, b);
}
inline Bytes Number(int row, int column, double v) {
  Bytes b;
  WDouble(b, v);
  return Cell(0x0203, row, column, 0, b);
}

// A compound file holding the stream under the name.
inline std::unique_ptr<TMemoryStream> Compound(const Bytes& stream, const std::u16string& name = u"Workbook") {
  auto out = std::make_unique<TMemoryStream>();
  {
    TdxOLEDocument d(*out, TdxOLEDocumentMode::dmWriting);
    d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
    Bytes padded = stream;
    if (padded.size() < 4096) padded.resize(4096, 0);  // a regular stream (and a file over 1024 bytes)
    d.CreateStream(nullptr, name).WriteBuffer(padded.data(), int64_t(padded.size()));
    d.Commit();
  }
  out->SetPosition(0);
  return out;
}

// Globals with a BOUNDSHEET per worksheet (offsets patched) and each sheet's records.
// afterSheets: globals that follow the BOUNDSHEETs (names that count sheets).
inline Bytes Workbook(const Bytes& globals, const std::vector<std::pair<std::string, Bytes>>& sheets, const Bytes& afterSheets = {}) {
  Bytes head = Concat({Bof(0x0005), globals});
  std::vector<size_t> bounds;
  for (const auto& [name, records] : sheets) {
    Bytes bound;
    W32(bound, 0), bound.push_back(0), bound.push_back(0), bound.push_back(uint8_t(name.size())), bound.push_back(0);
    WText(bound, name);
    bounds.push_back(head.size() + 4);
    head = Concat({head, Record(0x0085, bound)});
  }
  head = Concat({head, afterSheets, Eof()});
  for (size_t s = 0; s < sheets.size(); ++s) {
    const uint32_t offset = uint32_t(head.size());
    for (int i = 0; i < 4; ++i) head[bounds[s] + size_t(i)] = uint8_t(offset >> (8 * i));
    head = Concat({head, Bof(0x0010), sheets[s].second, Eof()});
  }
  return head;
}
inline Bytes Workbook(const Bytes& globals, const Bytes& sheet, const std::string& name = "Sheet1") {
  return Workbook(globals, {{name, sheet}});
}

}  // namespace xls_bytes
