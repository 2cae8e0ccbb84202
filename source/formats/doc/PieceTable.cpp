/*
 * Loads and saves the piece table, which ties ranges of character positions to bytes in the
 * document stream, and translates those character positions into model positions during import.
 * The raw table is cut out of the surrounding block first, then parsed into parallel lists of
 * positions and descriptors that answer encoding, offset and length queries per piece. The
 * converter works in phases: positions are gathered between BeginInit and EndInit, then
 * AdvanceNext maps them as text runs are passed in, and the lookups read the resulting maps. Its
 * binary searches rely on the sorted list that EndInit produces.
 */
#include "formats/doc/PieceTable.h"

#include "formats/containers/codepage/Encoding.h"

#include <algorithm>

// A size of zero or less means there is no table and gives an empty object, while a negative
// offset with a positive size throws.
std::unique_ptr<TdxComplexFileInformation> TdxComplexFileInformation::FromStream(ByteReader& reader, int64_t offset,
                                                                                 int64_t size) {
  auto clx = std::make_unique<TdxComplexFileInformation>();
  if (size <= 0) return clx;
  if (offset < 0) throw EEndOfData();
  reader.Seek(size_t(offset));
  clx->FPieceTable = ExtractPieceTable(reader.View(size_t(size)));
  return clx;
}

// Walks tagged entries until it meets type 2, whose 4-byte length precedes the piece table. Any
// other type carries a 2-byte count and is stepped over, so 01 03 00 skips three more bytes. The
// result is empty if no type 2 entry turns up.
std::vector<uint8_t> TdxComplexFileInformation::ExtractPieceTable(std::span<const uint8_t> clx) {
  ByteReader reader(clx);
  while (!reader.AtEnd()) {
    const uint8_t type = reader.U8();
    if (type == 2) {
      const uint32_t length = reader.U32LE();
      return reader.Bytes(length);
    }
    const int16_t count = reader.I16LE();
    if (count < 0) break;  // a Prc cannot step backwards
    reader.Skip(size_t(count));
  }
  return {};
}

void TdxComplexFileInformation::Write(ByteWriter& writer) const {
  writer.U8(2);
  writer.U32LE(uint32_t(FPieceTable.size()));
  writer.Append(FPieceTable);
}

TdxPieceDescriptor TdxPieceDescriptor::FromByteArray(std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  TdxPieceDescriptor pcd;
  pcd.FDescriptorStart = reader.U16LE();
  pcd.FFc = reader.U32LE();
  pcd.FDescriptorEnd = reader.U16LE();
  return pcd;
}

TdxPieceDescriptor TdxPieceDescriptor::FromFileOffset(uint32_t fc) {
  TdxPieceDescriptor pcd;
  pcd.FFc = fc;
  return pcd;
}

void TdxPieceDescriptor::ToByteArray(ByteWriter& writer) const {
  writer.U16LE(FDescriptorStart);
  writer.U32LE(FFc);
  writer.U16LE(FDescriptorEnd);
}

const TEncoding* TdxPieceDescriptor::GetEncoding() const {
  return IsCompressed() ? TdxEncoding::GetEncoding(1252) : TdxEncoding::Unicode();
}

// A compressed piece stores twice its byte offset along with the flag, so the flag must be cleared
// before halving: a remaining 0x1000 means byte 0x800.
uint32_t TdxPieceDescriptor::GetOffset() const {
  return IsCompressed() ? (FFc & ~kCompressedFlag) / 2 : FFc;
}

std::unique_ptr<TdxDocPieceTable> TdxDocPieceTable::FromByteArray(std::span<const uint8_t> plcPcd) {
  auto table = std::make_unique<TdxDocPieceTable>();
  if (plcPcd.size() < 4) return table;
  // n pieces take n + 1 positions of 4 bytes and n descriptors of 8, hence 4 + 12n bytes. For 28
  // bytes, n is 2: three positions, then two descriptors.
  const size_t n = (plcPcd.size() - 4) / 12;
  ByteReader reader(plcPcd);
  for (size_t i = 0; i <= n; ++i) table->FCharacterPositions.push_back(reader.I32LE());
  for (size_t i = 0; i < n; ++i) table->FPieceDescriptors.push_back(TdxPieceDescriptor::FromByteArray(reader.View(8)));
  table->FPcdCount = int32_t(n);
  return table;
}

std::unique_ptr<TdxDocPieceTable> TdxDocPieceTable::CreateDefault(int32_t textStartOffset, int32_t lastCharacterPosition) {
  auto table = std::make_unique<TdxDocPieceTable>();
  table->AddEntry(0, TdxPieceDescriptor::FromFileOffset(uint32_t(textStartOffset)));
  table->AddLastPosition(lastCharacterPosition);
  table->FIsDefault = true;
  return table;
}

std::vector<uint8_t> TdxDocPieceTable::ToByteArray() const {
  ByteWriter writer;
  for (int32_t cp : FCharacterPositions) writer.U32LE(uint32_t(cp));
  for (const TdxPieceDescriptor& pcd : FPieceDescriptors) pcd.ToByteArray(writer);
  return writer.Take();
}

const TEncoding* TdxDocPieceTable::GetEncoding(int32_t index) const {
  return IsCompressed(index) ? TdxEncoding::GetEncoding(1252) : TdxEncoding::Unicode();
}

uint32_t TdxDocPieceTable::GetOffset(int32_t index) const {
  // A default table holds its text start as a plain byte offset, so it must bypass the flag and
  // halving logic.
  return FIsDefault ? Piece(index).FFc : Piece(index).GetOffset();
}

// Length in bytes, not characters: positions 0 and 10 give 10 when compressed and 20 otherwise.
// The piece's end is the next entry's position, so the last piece needs AddLastPosition to have
// been called; without it, at() throws.
int64_t TdxDocPieceTable::GetLength(int32_t index) const {
  const int64_t characters = int64_t(FCharacterPositions.at(size_t(index) + 1)) - FCharacterPositions.at(size_t(index));
  return IsCompressed(index) ? characters : characters * 2;
}

void TdxDocPieceTable::AddEntry(int32_t characterPosition, const TdxPieceDescriptor& descriptor) {
  FCharacterPositions.push_back(characterPosition);
  FPieceDescriptors.push_back(descriptor);
  FPcdCount = int32_t(FPieceDescriptors.size());
}

void TdxDocPieceTable::AddLastPosition(int32_t characterPosition) { FCharacterPositions.push_back(characterPosition); }

// --- Positions ------------------------------------------------------------------

TdxPositionList TdxPositionList::CreateList() {
  // Sorting must come first because std::unique drops only adjacent duplicates: 30, 10, 30 becomes
  // 10, 30.
  std::sort(begin(), end());
  erase(std::unique(begin(), end()), end());
  return *this;
}

void TdxPositionConverter::BeginInit() {
  FEditEnabled = true;
  FUniquePositions.clear();
}

void TdxPositionConverter::AppendPositions(const std::vector<int32_t>& positions) {
  if (FEditEnabled) FUniquePositions.UnionWith(positions);
}

void TdxPositionConverter::EndInit() {
  FEditEnabled = false;
  FOriginalPositions = FUniquePositions.CreateList();
}

// Index of the first position at or after the given one, or -1 past the end. With 10, 20, 30,
// position 15 gives 1 and 31 gives -1.
int32_t TdxPositionConverter::CalculatePositionIndex(int32_t characterPosition) const {
  auto it = std::lower_bound(FOriginalPositions.begin(), FOriginalPositions.end(), characterPosition);
  return it == FOriginalPositions.end() ? -1 : int32_t(it - FOriginalPositions.begin());
}

// Contents may nest: the enclosing state is stacked and resumes, at its own index, in
// EndEmbeddedContent. FStateList owns the states and keeps them after they end, since lookups
// still search their maps.
void TdxPositionConverter::BeginEmbeddedContent(int32_t start, int32_t end) {
  if (FCurrentState) FStates.push_back(FCurrentState);
  FStateList.push_back(std::make_unique<TPositionConverterState>());
  FCurrentState = FStateList.back().get();
  FCurrentState->FStart = start;
  FCurrentState->FEnd = end;
  const int32_t index = CalculatePositionIndex(start);
  // -1 marks a range with no recorded position, which makes AdvanceNext return at once.
  FCurrentState->FCurrentPositionIndex = index >= 0 && FOriginalPositions[size_t(index)] <= end ? index : -1;
}

void TdxPositionConverter::EndEmbeddedContent() {
  if (FStates.empty()) {
    FCurrentState = nullptr;
    return;
  }
  FCurrentState = FStates.back();
  FStates.pop_back();
}

// Maps the positions covered by a run of the given length at cp. With positions 5, 12, 20 and a
// run of 5 at cp 10 and model position 100, 5 is recorded as skipped at 100, 12 maps to 102 and 20
// waits for a later run. The index only moves forward, so runs must arrive in ascending cp order.
void TdxPositionConverter::AdvanceNext(int32_t modelPosition, int32_t cp, int32_t length) {
  if (!FCurrentState || FCurrentState->FCurrentPositionIndex < 0) return;
  size_t k = size_t(FCurrentState->FCurrentPositionIndex);
  const size_t count = FOriginalPositions.size();
  while (k < count && FOriginalPositions[k] < cp) FCurrentState->FSkippedPositionsMapping.emplace(FOriginalPositions[k++], modelPosition);
  // The sum is taken in 64 bits so that a cp near the int32_t limit cannot overflow.
  while (k < count && int64_t(FOriginalPositions[k]) < int64_t(cp) + length) {
    FCurrentState->FPositionsMapping.emplace(FOriginalPositions[k], modelPosition + (FOriginalPositions[k] - cp));
    ++k;
  }
  FCurrentState->FCurrentPositionIndex = int32_t(k);
}

bool TdxPositionConverter::ContainsPosition(int32_t cp) const {
  return FCurrentState && FCurrentState->FStart <= cp && cp <= FCurrentState->FEnd;
}

bool TdxPositionConverter::Mapped(int32_t cp, int32_t& modelPosition) const {
  for (const auto& state : FStateList) {
    auto it = state->FPositionsMapping.find(cp);
    if (it != state->FPositionsMapping.end()) {
      modelPosition = it->second;
      return true;
    }
  }
  return false;
}

bool TdxPositionConverter::TryConvert(int32_t cp, bool skipDeleted, int32_t& modelPosition) const {
  if (Mapped(cp, modelPosition)) return true;
  // Positions that fell between runs count as deleted; they are accepted only when skipDeleted is
  // false, and then yield the model position of the run that followed them.
  if (skipDeleted) return false;
  for (const auto& state : FStateList) {
    auto it = state->FSkippedPositionsMapping.find(cp);
    if (it != state->FSkippedPositionsMapping.end()) {
      modelPosition = it->second;
      return true;
    }
  }
  return false;
}

int32_t TdxPositionConverter::IndexOf(int32_t cp) const {
  auto it = std::lower_bound(FOriginalPositions.begin(), FOriginalPositions.end(), cp);
  return it != FOriginalPositions.end() && *it == cp ? int32_t(it - FOriginalPositions.begin()) : -1;
}

int32_t TdxPositionConverter::GetNextObtainablePosition(int32_t cp) const {
  int32_t model = 0;
  // Starts just after cp, which should be a recorded position: for others IndexOf gives -1 and the
  // scan begins at the first entry. Unmapped positions are passed over, and 0 is returned when
  // none is left.
  for (size_t k = size_t(IndexOf(cp) + 1); k < FOriginalPositions.size(); ++k)
    if (Mapped(FOriginalPositions[k], model)) return model;
  return 0;
}

int32_t TdxPositionConverter::GetPrevObtainablePosition(int32_t cp) const {
  int32_t model = 0;
  // Scans backwards from the entry before cp; for an unrecorded cp the loop never runs and the
  // result is 0.
  for (int32_t k = IndexOf(cp) - 1; k >= 0; --k)
    if (Mapped(FOriginalPositions[size_t(k)], model)) return model;
  return 0;
}
