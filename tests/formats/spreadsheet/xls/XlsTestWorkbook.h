// Workbooks assembled from writer records for the writer tests: a compound
// file whose "Workbook" stream holds the globals, one BOUNDSHEET per sheet
// (offsets patched) and each sheet's records.
#pragma once

#include "formats/common/ByteWriter.h"
#include "formats/common/Stream.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/spreadsheet/xls/XLSTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace xls_test {

using Records = std::vector<xls::TdxXLSRecordData>;

struct Sheet {
  std::string Name;  // ASCII
  Records Cells;
};

inline void Put(ByteWriter& w, const xls::TdxXLSRecordData& r) {
  w.U16LE(r.Id);
  w.U16LE(uint16_t(r.Body.size()));
  w.Append(r.Body);
}

inline void PutBOF(ByteWriter& w, uint16_t type) {
  ByteWriter b;
  b.U16LE(xls::kBIFF8Version);
  b.U16LE(type);
  b.Fill(0, 12);
  Put(w, {xls::BOF, b.Take()});
}

// globals go before the BOUNDSHEET records, links (SUPBOOK, EXTERNSHEET, NAME) after them.
inline std::unique_ptr<TMemoryStream> Workbook(const Records& globals, const std::vector<Sheet>& sheets,
                                               const Records& links = {}) {
  ByteWriter w;
  PutBOF(w, xls::kSubstreamGlobals);
  for (const auto& r : globals) Put(w, r);
  std::vector<size_t> offsets;
  for (const Sheet& sheet : sheets) {
    offsets.push_back(w.Size() + 4);
    ByteWriter b;
    b.U32LE(0);
    b.U16LE(0);  // visible worksheet
    b.U8(uint8_t(sheet.Name.size()));
    b.U8(0);
    b.Append(sheet.Name);
    Put(w, {xls::BOUNDSHEET, b.Take()});
  }
  for (const auto& r : links) Put(w, r);
  Put(w, {xls::EOF_, {}});
  for (size_t i = 0; i < sheets.size(); ++i) {
    w.PatchU32LE(offsets[i], uint32_t(w.Size()));
    PutBOF(w, xls::kSubstreamWorksheet);
    for (const auto& r : sheets[i].Cells) Put(w, r);
    Put(w, {xls::EOF_, {}});
  }
  std::vector<uint8_t> stream = w.Take();
  if (stream.size() < 4096) stream.resize(4096, 0);  // a regular stream
  auto out = std::make_unique<TMemoryStream>();
  {
    TdxOLEDocument d(*out, TdxOLEDocumentMode::dmWriting);
    d.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
    d.CreateStream(nullptr, u"Workbook").WriteBuffer(stream.data(), int64_t(stream.size()));
    d.Commit();
  }
  out->SetPosition(0);
  return out;
}

}  // namespace xls_test
