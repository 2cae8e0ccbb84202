/*
 * Turns an anchor character into the floating picture or text box that belongs to it. The
 * constructor loads the tables once and the lookups only read them. A lookup takes two steps: the
 * character position gives a shape address, and the ShapeIdentifier in it is the key into the
 * drawing data and the text-box keys. Main text and headers have separate sets of each, so a
 * position must be paired with the state of its own story.
 */
#include "formats/doc/FloatingObjectsIterator.h"

namespace {

constexpr size_t kTextBoxRecordSize = 22;

// The shape identifiers of a text-box table: n + 1 CPs, then n records of
// 22 bytes with the identifier at offset 14.
std::set<int32_t> ReadTextBoxKeys(ByteReader& table, int64_t offset, int64_t size) {
  std::set<int32_t> keys;
  // A table that is too short or reaches past the stream yields no keys, so none of its shapes
  // becomes a text box.
  if (size < 4 || offset < 0 || uint64_t(offset) + uint64_t(size) > table.Size()) return keys;
  // The table takes 4 * (n + 1) + 22 * n = 26 * n + 4 bytes. A size of 56 gives n = 2, with
  // records from byte 12 and keys at bytes 26 and 48.
  const size_t n = size_t(size - 4) / 26;
  for (size_t i = 0; i < n; ++i) {
    table.Seek(size_t(offset) + 4 * (n + 1) + kTextBoxRecordSize * i + 14);
    keys.insert(table.I32LE());
  }
  return keys;
}

}  // namespace

TdxDocFloatingObjectsIterator::TdxDocFloatingObjectsIterator(ByteReader& table, ByteReader& wordDocument,
                                                             const TdxFileInformationBlock& fib,
                                                             IdxDocOfficeImageCreator& creator,
                                                             richedit::FloatingObjectProperties formatting)
    : FFormatting(formatting) {
  // FArtContent stays null when the size is 0, so code that uses it has to test it first.
  if (fib.FDrawingObjectTableSize != 0)
    FArtContent = TdxOfficeArtContent::FromStream(table, wordDocument, fib.FDrawingObjectTableOffset,
                                                  fib.FDrawingObjectTableSize, creator);
  FMainShapeAddresses =
      TdxFileShapeAddressTable::FromStream(table, fib.FMainDocumentFileShapeTableOffset, fib.FMainDocumentFileShapeTableSize);
  FHeaderShapeAddresses = TdxFileShapeAddressTable::FromStream(table, fib.FHeadersFootersFileShapeTableOffset,
                                                               fib.FHeadersFootersFileShapeTableSize);
  FMainDocumentTextBoxReferences =
      ReadTextBoxKeys(table, fib.FMainDocumentTextBoxesTextOffset, fib.FMainDocumentTextBoxesTextSize);
  FHeaderDocumentTextBoxReferences = ReadTextBoxKeys(table, fib.FHeaderTextBoxesTextOffset, fib.FHeaderTextBoxesTextSize);
  FMainDocumentBreakDescriptors =
      TdxBreakDescriptorTable::FromStream(table, fib.FMainTextBoxBreakTableOffset, fib.FMainTextBoxBreakTableSize);
}

TdxDocFloatingObjectsIterator::~TdxDocFloatingObjectsIterator() = default;

std::unique_ptr<TdxDocFloatingObjectBase> TdxDocFloatingObjectsIterator::GetFloatingObject(
    TdxDocContentState state, int32_t storyCp, const TdxDocObjectInfo& info, TdxDocPropertyContainer* container) const {
  // States other than MainDocument are all looked up in the header tables.
  const bool main = state == TdxDocContentState::MainDocument;
  const TdxFileShapeAddress* address = (main ? FMainShapeAddresses : FHeaderShapeAddresses)->Find(storyCp);
  if (!address) return nullptr;
  const int32_t key = address->ShapeIdentifier;
  const TdxBlipsWithProperties* index =
      FArtContent ? &(main ? FArtContent->MainDocumentBlips() : FArtContent->HeadersBlips()) : nullptr;
  // The maps hold pointers, so a key without an entry comes out as null, just like missing drawing
  // data.
  auto find = [&](const auto& map) -> decltype(map.begin()->second) {
    if (!index) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  };
  const TdxBlipBase* blip = index ? find(index->Blips) : nullptr;
  const TdxOfficeArtShapeRecord* record = index ? find(index->ShapeRecords) : nullptr;
  std::unique_ptr<TdxDocFloatingObjectBase> object;
  if (blip)
    object = std::make_unique<TdxDocPictureFloatingObject>(info, blip->Image ? *blip->Image : DocPlaceholderImage(),
                                                           container);
  const auto& textBoxes = main ? FMainDocumentTextBoxReferences : FHeaderDocumentTextBoxReferences;
  // A text box replaces the picture made above, except for an OLE shape with a picture, which
  // stays a picture. An anchored shape with neither gives no object.
  if (textBoxes.count(key) && !(record && record->IsOleShape() && blip))
    object = std::make_unique<TdxDocTextBoxFloatingObject>(info, key, container);
  if (!object) return nullptr;
  // Keep this order: default formatting, anchor address, then primary and tertiary properties,
  // since a later call can overwrite what an earlier one set.
  object->SetFormatting(FFormatting);
  object->ApplyFileShapeAddress(*address);
  if (index) {
    if (const TdxOfficeArtProperties* primary = find(index->ShapeArtProperties)) object->SetOfficeArtProperties(*primary);
    if (const TdxOfficeArtTertiaryProperties* tertiary = find(index->ShapeArtTertiaryProperties))
      object->SetOfficeArtTertiaryProperties(*tertiary);
  }
  return object;
}

// Null can mean no anchor at this position, no drawing data, or a shape without a picture. The
// caller does not own the result.
const TdxBlipBase* TdxDocFloatingObjectsIterator::GetBlip(int32_t cp) const {
  const TdxFileShapeAddress* address = FMainShapeAddresses->Find(cp);
  if (!address || !FArtContent) return nullptr;
  const auto& blips = FArtContent->MainDocumentBlips().Blips;
  auto it = blips.find(address->ShapeIdentifier);
  return it == blips.end() ? nullptr : it->second;
}
