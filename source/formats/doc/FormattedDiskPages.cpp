/*
 * Finds the character and paragraph properties that apply at a file offset. A bin table maps the
 * offset to a 512-byte page, the page maps it to a run, and the run's inner offset points to the
 * property bytes (grpprl) within the same page. TdxFormattedDiskPageHelper drives these steps and
 * caches pages and character containers, while paragraph properties are applied afresh to the
 * caller's container. The same classes write tables and pages back in the layout they read. Run
 * starts from both kinds of page also become the text run borders.
 */
#include "formats/doc/FormattedDiskPages.h"

#include <algorithm>

namespace {
constexpr size_t kPageSize = TdxBinTable::kPageSize;
// The last byte of a page holds its run count, so property data has to end before byte 511.
constexpr size_t kRunCountOffset = 511;
}  // namespace

// --- Bin table ------------------------------------------------------------------

std::unique_ptr<TdxBinTable> TdxBinTable::FromStream(ByteReader& reader, int64_t offset, int64_t size,
                                                     int64_t wordDocumentLength) {
  auto table = std::make_unique<TdxBinTable>();
  if (size < 4) return table;
  if (offset < 0) throw EEndOfData();
  reader.Seek(size_t(offset));
  ByteReader bytes(reader.View(size_t(size)));
  // The table is n + 1 positions of four bytes, then n page numbers of four bytes. A size of 20
  // gives n = 2: three positions and two pages.
  const size_t n = (size_t(size) - 4) / 8;
  for (size_t i = 0; i <= n; ++i) table->FPositions.push_back(bytes.I32LE());
  for (size_t i = 0; i < n; ++i) {
    // The low 22 bits are the page number, so 5 becomes offset 2560. The largest product is 2^31 -
    // 512, which fits in 32 bits.
    uint32_t pageOffset = (bytes.U32LE() & 0x3FFFFF) * uint32_t(kPageSize);
    // A page that starts beyond the stream is taken to follow the previous one, so after 2560 it
    // becomes 3072; a first entry becomes 0. The entry is kept so that pages stay aligned with
    // positions.
    if (int64_t(pageOffset) >= wordDocumentLength)
      pageOffset = table->FSectorsOffsets.empty() ? 0 : table->FSectorsOffsets.back() + uint32_t(kPageSize);
    table->FSectorsOffsets.push_back(pageOffset);
  }
  return table;
}

std::optional<uint32_t> TdxBinTable::GetFKPOffset(int32_t fc) const {
  if (FSectorsOffsets.empty()) return std::nullopt;
  auto it = std::upper_bound(FPositions.begin(), FPositions.end(), fc);
  // Takes the last position not above fc. With positions 1024, 1536, 2048 and two pages, 1600
  // gives page 1, 3000 is held to page 1 as well, and 500 gives index -1, hence no page.
  const ptrdiff_t index = std::min<ptrdiff_t>(it - FPositions.begin() - 1, ptrdiff_t(FSectorsOffsets.size()) - 1);
  if (index < 0) return std::nullopt;
  return FSectorsOffsets[size_t(index)];
}

std::vector<int32_t> TdxBinTable::GetBorders(const ByteReader& wordDocument, bool paragraphPages) const {
  std::vector<int32_t> borders;
  for (uint32_t pageOffset : FSectorsOffsets) {
    std::unique_ptr<TdxFormattedDiskPageBase> page;
    if (paragraphPages)
      page = TdxPAPXFormattedDiskPage::FromStream(wordDocument, pageOffset);
    else
      page = TdxCHPXFormattedDiskPage::FromStream(wordDocument, pageOffset);
    // The positions of a page include the end of its last run. The list is neither sorted nor free
    // of duplicates here; NormalizeTextRunBorders does that later.
    borders.insert(borders.end(), page->FFc.begin(), page->FFc.end());
  }
  return borders;
}

void TdxBinTable::Write(ByteWriter& writer) const {
  for (int32_t position : FPositions) writer.U32LE(uint32_t(position));
  // Pages are held as byte offsets in memory but stored as page numbers, so each offset must be a
  // multiple of 512.
  for (uint32_t offset : FSectorsOffsets) writer.U32LE(offset / uint32_t(kPageSize));
}

// Adds one position per page, whereas FromStream expects one position more than pages; a closing
// position has to be added before Write.
void TdxBinTable::AddEntry(int32_t firstFileOffset, uint32_t pageOffset) {
  FPositions.push_back(firstFileOffset);
  FSectorsOffsets.push_back(pageOffset);
}

// Moves all pages by n pages, for example by 1536 bytes for n = 3. It has to run before Write,
// which stores the resulting page numbers.
void TdxBinTable::UpdateSectorsOffsets(int32_t n) {
  for (uint32_t& offset : FSectorsOffsets) offset += uint32_t(n) * uint32_t(kPageSize);
}

// --- Pages ------------------------------------------------------------------------

void TdxFormattedDiskPageBase::ReadPage(const ByteReader& reader, size_t pageOffset) {
  FFc.clear();
  FInnerOffsets.clear();
  // Comparing pageOffset with the size first keeps the subtraction from wrapping. A page that does
  // not fit ends up with the single position 0 and no inner offsets, so GetInnerOffset returns 0
  // and the property lookups stop before they touch FBytes.
  if (pageOffset > reader.Size() || reader.Size() - pageOffset < kPageSize) {
    FFc.push_back(0);
    return;
  }
  FBytes.assign(reader.Data() + pageOffset, reader.Data() + pageOffset + kPageSize);
  ByteReader page(FBytes);
  const size_t runs = FBytes[kRunCountOffset];
  if (runs > MaxRuns()) {  // a count the page cannot hold: no runs
    FFc.push_back(0);
    return;
  }
  for (size_t i = 0; i <= runs; ++i) FFc.push_back(page.I32LE());
  ReadInnerOffsets(page, runs);
}

uint8_t TdxFormattedDiskPageBase::GetInnerOffset(int32_t fc) const {
  if (FInnerOffsets.empty()) return 0;
  auto it = std::upper_bound(FFc.begin(), FFc.end(), fc);
  // Offsets outside the page's runs are held to the nearest run. With positions 100, 200, 300 and
  // two runs, 200 and 400 both give the second run, and 50 gives the first.
  ptrdiff_t index = std::max<ptrdiff_t>(it - FFc.begin() - 1, 0);
  index = std::min<ptrdiff_t>(index, ptrdiff_t(FInnerOffsets.size()) - 1);
  return FInnerOffsets[size_t(index)];
}

void TdxFormattedDiskPageBase::Write(ByteWriter& writer) const {
  // The page is reserved as zeros at the end of the writer, and its parts are then patched in
  // relative to start. The run count comes from FInnerOffsets, so FFc needs exactly one entry more
  // for ReadPage to read the page back.
  const size_t start = writer.Size();
  writer.Fill(0, kPageSize);
  ByteWriter head;
  for (int32_t fc : FFc) head.U32LE(uint32_t(fc));
  WriteInnerOffsets(head);
  writer.PatchBytes(start, head.Bytes().data(), head.Size());
  WriteGrpprls(writer, start);
  const uint8_t runs = uint8_t(FInnerOffsets.size());
  writer.PatchBytes(start + kRunCountOffset, &runs, 1);
}

std::unique_ptr<TdxCHPXFormattedDiskPage> TdxCHPXFormattedDiskPage::FromStream(const ByteReader& reader, size_t pageOffset) {
  auto page = std::make_unique<TdxCHPXFormattedDiskPage>();
  page->ReadPage(reader, pageOffset);
  return page;
}

void TdxCHPXFormattedDiskPage::ReadInnerOffsets(ByteReader& page, size_t runs) {
  for (size_t i = 0; i < runs; ++i) FInnerOffsets.push_back(page.U8());
}

std::span<const uint8_t> TdxCHPXFormattedDiskPage::GetGrpprl(uint8_t innerOffset) const {
  // Inner offsets count two-byte units, so 250 means byte 500, where the length byte stands. At
  // most 10 property bytes fit there before byte 511; a larger count gives an empty result. The
  // span points into FBytes and is valid only while the page exists.
  const size_t at = 2 * size_t(innerOffset);
  if (innerOffset == 0 || at >= kRunCountOffset) return {};
  const size_t count = FBytes[at];
  if (at + 1 + count > kRunCountOffset) return {};
  return std::span<const uint8_t>(FBytes).subspan(at + 1, count);
}

void TdxCHPXFormattedDiskPage::WriteInnerOffsets(ByteWriter& writer) const {
  for (uint8_t offset : FInnerOffsets) writer.U8(offset);
}

void TdxCHPXFormattedDiskPage::WriteGrpprls(ByteWriter& writer, size_t pageStart) const {
  for (size_t i = 0; i < FInnerOffsets.size() && i < FGrpchpx.size(); ++i) {
    if (FInnerOffsets[i] == 0) continue;
    ByteWriter chpx;
    // The length is a single byte, so a grpprl may hold at most 255 bytes.
    chpx.U8(uint8_t(FGrpchpx[i].size()));
    chpx.Append(FGrpchpx[i]);
    writer.PatchBytes(pageStart + 2 * size_t(FInnerOffsets[i]), chpx.Bytes().data(), chpx.Size());
  }
}

std::unique_ptr<TdxPAPXFormattedDiskPage> TdxPAPXFormattedDiskPage::FromStream(const ByteReader& reader, size_t pageOffset) {
  auto page = std::make_unique<TdxPAPXFormattedDiskPage>();
  page->ReadPage(reader, pageOffset);
  return page;
}

void TdxPAPXFormattedDiskPage::ReadInnerOffsets(ByteReader& page, size_t runs) {
  for (size_t i = 0; i < runs; ++i) {
    FInnerOffsets.push_back(page.U8());
    // Each entry takes 13 bytes, of which only the first is used. WriteInnerOffsets has to keep
    // the same width by filling the other 12 with zeros.
    page.Skip(12);
  }
}

std::optional<TdxPAPXFormattedDiskPage::Papx> TdxPAPXFormattedDiskPage::GetPapx(uint8_t innerOffset) const {
  if (innerOffset == 0) return std::nullopt;
  size_t at = 2 * size_t(innerOffset);
  if (at + 1 >= kRunCountOffset) return std::nullopt;
  const size_t cb = FBytes[at++];
  size_t length;
  // The length comes in two forms, both counting two-byte units and including the two style bytes.
  // A first byte of 5 means 2 * 5 - 3 = 7 property bytes; a first byte of 0 followed by 4 means 2
  // * 4 - 2 = 6.
  if (cb != 0) {
    length = 2 * cb - 3;
  } else {
    const size_t cb2 = FBytes[at++];
    length = cb2 == 0 ? 0 : 2 * cb2 - 2;
  }
  if (at + 2 > kRunCountOffset) return std::nullopt;
  Papx papx;
  papx.styleIndex = uint16_t(FBytes[at] | FBytes[at + 1] << 8);
  at += 2;
  // The style index is returned even when there are no property bytes to go with it.
  if (length > 0 && at + length <= kRunCountOffset) papx.grpprl = std::span<const uint8_t>(FBytes).subspan(at, length);
  return papx;
}

void TdxPAPXFormattedDiskPage::WriteInnerOffsets(ByteWriter& writer) const {
  for (uint8_t offset : FInnerOffsets) {
    writer.U8(offset);
    writer.Fill(0, 12);
  }
}

void TdxPAPXFormattedDiskPage::WriteGrpprls(ByteWriter& writer, size_t pageStart) const {
  for (size_t i = 0; i < FInnerOffsets.size() && i < FGrppapx.size(); ++i) {
    if (FInnerOffsets[i] == 0) continue;
    const std::vector<uint8_t>& grpprl = FGrppapx[i];
    const size_t g = grpprl.size();
    ByteWriter papx;
    // Mirrors GetPapx: 7 bytes are stored with the length 5, and 6 bytes with 0 and then 4. Either
    // way the whole record has an even size, so the next one can start on a two-byte unit.
    if (g % 2 == 1) {
      papx.U8(uint8_t((g + 3) / 2));
    } else {
      papx.U8(0);
      papx.U8(uint8_t((g + 2) / 2));
    }
    papx.U16LE(i < FStyleIndexes.size() ? FStyleIndexes[i] : 0);
    papx.Append(grpprl);
    writer.PatchBytes(pageStart + 2 * size_t(FInnerOffsets[i]), papx.Bytes().data(), papx.Size());
  }
}

// --- Borders ----------------------------------------------------------------------

void NormalizeTextRunBorders(std::vector<TdxTextRunBorder>& borders) {
  // Sorting brings equal offsets together, which the merge below depends on because it compares
  // only with the last border kept.
  std::stable_sort(borders.begin(), borders.end(), [](auto& a, auto& b) { return a.FOffset < b.FOffset; });
  size_t out = 0;
  for (size_t i = 0; i < borders.size(); ++i) {
    // Borders at one offset become one with the reasons of all: 100 from a text run and 100 from a
    // paragraph leave a single 100 with both. Since out never passes i, the list can be compacted
    // in place.
    if (out > 0 && borders[out - 1].FOffset == borders[i].FOffset)
      borders[out - 1].FReason.Include(borders[i].FReason);
    else
      borders[out++] = borders[i];
  }
  borders.resize(out);
}

// --- Helper -----------------------------------------------------------------------

TdxFormattedDiskPageHelper::TdxFormattedDiskPageHelper(const ByteReader& mainStreamReader,
                                                       std::unique_ptr<TdxBinTable> characterTable,
                                                       std::unique_ptr<TdxBinTable> paragraphTable,
                                                       ByteReader* dataStreamReader)
    : FMainStreamReader(mainStreamReader.Data(), mainStreamReader.Size()),
      FDataStreamReader(dataStreamReader),
      FCharactersBinTable(std::move(characterTable)),
      FParagraphsBinTable(std::move(paragraphTable)) {
  // Empty tables stand in for absent ones, so the methods below can use both without a null test;
  // an empty table finds no page.
  if (!FCharactersBinTable) FCharactersBinTable = std::make_unique<TdxBinTable>();
  if (!FParagraphsBinTable) FParagraphsBinTable = std::make_unique<TdxBinTable>();
}

TdxCHPXFormattedDiskPage* TdxFormattedDiskPageHelper::CharacterPage(uint32_t offset) {
  auto& page = FCharacterFKPs[offset];
  // The page is parsed on first use and then owned by the map, so callers get a borrowed pointer.
  if (!page) page = TdxCHPXFormattedDiskPage::FromStream(FMainStreamReader, offset);
  return page.get();
}

TdxPAPXFormattedDiskPage* TdxFormattedDiskPageHelper::ParagraphPage(uint32_t offset) {
  auto& page = FParagraphsFKPs[offset];
  if (!page) page = TdxPAPXFormattedDiskPage::FromStream(FMainStreamReader, offset);
  return page.get();
}

TdxDocPropertyContainer* TdxFormattedDiskPageHelper::UpdateCharacterProperties(int32_t fc,
                                                                               TdxDocCommandFactoryBase& factory) {
  const std::optional<uint32_t> pageOffset = FCharactersBinTable->GetFKPOffset(fc);
  if (!pageOffset) {  // before the first page: no direct properties
    if (!FEmptyContainer) FEmptyContainer = factory.CreatePropertyContainer({});
    return FEmptyContainer.get();
  }
  TdxCHPXFormattedDiskPage* page = CharacterPage(*pageOffset);
  const uint8_t inner = page->GetInnerOffset(fc);
  // The key is the page and the inner offset, so runs that point to the same property bytes share
  // one container. A change made through the returned pointer would show in all of them. The
  // factory is used only when the container is first created.
  auto& container = FObjectsToDelete[{*pageOffset, inner}];
  if (!container) container = CreateDocPropertyContainerFromGrpprl(page->GetGrpprl(inner), factory, FDataStreamReader);
  return container.get();
}

void TdxFormattedDiskPageHelper::UpdateParagraphProperties(int32_t fc, TdxDocPropertyContainer& container) {
  const std::optional<uint32_t> pageOffset = FParagraphsBinTable->GetFKPOffset(fc);
  if (!pageOffset) return;
  TdxPAPXFormattedDiskPage* page = ParagraphPage(*pageOffset);
  const std::optional<TdxPAPXFormattedDiskPage::Papx> papx = page->GetPapx(page->GetInnerOffset(fc));
  // Without a page or a record the caller's container is left untouched.
  if (!papx) return;
  // The paragraph part is requested before FParagraphInfo is dereferenced. The style index is set
  // before the property bytes are applied, so that these can still change it.
  container.Update({TdxChangeActionType::Paragraph});
  container.FParagraphInfo->FParagraphStyleIndex = papx->styleIndex;
  if (!papx->grpprl.empty()) UpdateDocPropertyContainerFromGrpprl(papx->grpprl, container, FDataStreamReader);
}

void TdxFormattedDiskPageHelper::AddTextRunBorders(const TdxBinTable& table, TdxTextRunStartReason reason,
                                                   std::vector<TdxTextRunBorder>& borders) const {
  // The reason also selects the page layout: ParagraphMark reads the pages as paragraph pages, any
  // other reason as character pages.
  for (int32_t offset : table.GetBorders(FMainStreamReader, reason == TdxTextRunStartReason::ParagraphMark)) borders.push_back({offset, reason});
}

std::vector<TdxTextRunBorder> TdxFormattedDiskPageHelper::GetTextRunBorders() const {
  std::vector<TdxTextRunBorder> borders;
  AddTextRunBorders(*FCharactersBinTable, TdxTextRunStartReason::TextRunMark, borders);
  AddTextRunBorders(*FParagraphsBinTable, TdxTextRunStartReason::ParagraphMark, borders);
  // Normalizing has to wait until both tables are collected, or a position found in both would
  // stay in the list twice.
  NormalizeTextRunBorders(borders);
  return borders;
}
