/*
 * Reads and writes the marks that delimit fields in a document, reads the data of hyperlink
 * fields, and tracks open fields during import. A field table pairs character positions with
 * two-byte descriptors for begin, separator and end marks. On import, each begin mark pushes a
 * record on a stack, a separator updates the top record and an end mark pops it, so nested fields
 * close from the inside out. The work on each record is left to FFieldHelper.
 */
#include "formats/doc/Fields.h"

#include "formats/doc/DocErrors.h"
#include "formats/doc/PropertyContainer.h"

#include <algorithm>
#include <array>

namespace {

struct FieldKeyword {
  const char16_t* keyword;
  uint8_t type;
};

// The type numbers are stored in the file by the begin descriptor, so they must not be renumbered;
// gaps such as 9, 11 and 77 are simply codes without a keyword here. The order of entries matters
// only if a keyword occurs twice, when the first one wins.
constexpr FieldKeyword kFieldKeywords[] = {
    {u"REF", 3},           {u"FTNREF", 5},        {u"SET", 6},            {u"IF", 7},
    {u"INDEX", 8},         {u"STYLEREF", 10},     {u"SEQ", 12},           {u"TOC", 13},
    {u"INFO", 14},         {u"TITLE", 15},        {u"SUBJECT", 16},       {u"AUTHOR", 17},
    {u"KEYWORDS", 18},     {u"COMMENTS", 19},     {u"LASTSAVEDBY", 20},   {u"CREATEDATE", 21},
    {u"SAVEDATE", 22},     {u"PRINTDATE", 23},    {u"REVNUM", 24},        {u"EDITTIME", 25},
    {u"NUMPAGES", 26},     {u"NUMWORDS", 27},     {u"NUMCHARS", 28},      {u"FILENAME", 29},
    {u"TEMPLATE", 30},     {u"DATE", 31},         {u"TIME", 32},          {u"PAGE", 33},
    {u"=", 34},            {u"QUOTE", 35},        {u"INCLUDE", 36},       {u"PAGEREF", 37},
    {u"ASK", 38},          {u"FILLIN", 39},       {u"DATA", 40},          {u"NEXT", 41},
    {u"NEXTIF", 42},       {u"SKIPIF", 43},       {u"MERGEREC", 44},      {u"DDE", 45},
    {u"DDEAUTO", 46},      {u"GLOSSARY", 47},     {u"PRINT", 48},         {u"EQ", 49},
    {u"GOTOBUTTON", 50},   {u"MACROBUTTON", 51},  {u"AUTONUMOUT", 52},    {u"AUTONUMLGL", 53},
    {u"AUTONUM", 54},      {u"IMPORT", 55},       {u"LINK", 56},          {u"SYMBOL", 57},
    {u"EMBED", 58},        {u"MERGEFIELD", 59},   {u"USERNAME", 60},      {u"USERINITIALS", 61},
    {u"USERADDRESS", 62},  {u"BARCODE", 63},      {u"DOCVARIABLE", 64},   {u"SECTION", 65},
    {u"SECTIONPAGES", 66}, {u"INCLUDEPICTURE", 67}, {u"INCLUDETEXT", 68}, {u"FILESIZE", 69},
    {u"FORMTEXT", 70},     {u"FORMCHECKBOX", 71}, {u"NOTEREF", 72},       {u"TOA", 73},
    {u"TA", 74},           {u"MERGESEQ", 75},     {u"MACRO", 76},         {u"DATABASE", 78},
    {u"AUTOTEXT", 79},     {u"COMPARE", 80},      {u"ADDIN", 81},         {u"FORMDROPDOWN", 83},
    {u"ADVANCE", 84},      {u"DOCPROPERTY", 85},  {u"CONTROL", 87},       {u"HYPERLINK", 88},
    {u"AUTOTEXTLIST", 89}, {u"LISTNUM", 90},      {u"HTMLCONTROL", 91},   {u"BIDIOUTLINE", 92},
    {u"ADDRESSBLOCK", 93}, {u"GREETINGLINE", 94}, {u"SHAPE", 95}};
static_assert(std::size(kFieldKeywords) == 87);

// The stored count includes a closing null: a count of 5 means four characters and 10 bytes after
// the count. A count below 1 gives an empty string and consumes just the four count bytes.
std::u16string ReadHyperlinkString(ByteReader& reader) {
  const int32_t count = reader.I32LE();
  if (count < 1) return {};
  std::u16string text(size_t(count) - 1, u'\0');
  if (!reader.Has(2 * size_t(count))) throw EEndOfData();
  for (char16_t& c : text) c = reader.U16LE();
  // Steps over the closing null, so that a following string starts at its own count.
  reader.Skip(2);
  return text;
}

}  // namespace

// --- Descriptors ----------------------------------------------------------------------

void TdxDocFieldBeginDescriptor::Write(ByteWriter& writer) const {
  writer.U8(0x13);
  writer.U8(FFieldType);
}

// Maps the stored type byte to a different set of codes. REF (3), NOTEREF (72) and hyperlinks have
// one, so 3 gives 49; other types give 0.
int TdxDocFieldBeginDescriptor::CalcFieldType() const {
  switch (FFieldType) {
    case 3: return 49;
    case 72: return 46;
    case kHyperlinkFieldType: return 42;
    default: return 0;
  }
}

// The comparison is exact and case-sensitive, so the caller has to pass the keyword in upper case
// and without surrounding spaces.
uint8_t TdxDocFieldBeginDescriptor::CalcFieldType(std::u16string_view keyword) {
  for (const FieldKeyword& entry : kFieldKeywords)
    if (keyword == entry.keyword) return entry.type;
  return kUnknownFieldType;
}

void TdxDocFieldSeparatorDescriptor::Write(ByteWriter& writer) const {
  writer.U8(0x14);
  writer.U8(0xFF);
}

void TdxDocFieldEndDescriptor::Write(ByteWriter& writer) const {
  // ReadDocFieldDescriptor looks at the low three bits only, and 0x95 & 7 is 5, the end mark.
  writer.U8(0x95);
  writer.U8(FProperties);
}

std::unique_ptr<IdxDocFieldDescriptor> ReadDocFieldDescriptor(ByteReader& reader) {
  const uint8_t kind = reader.U8();
  // Read for each kind, even the separator that ignores it, because a descriptor always takes two
  // bytes in the table.
  const uint8_t data = reader.U8();
  switch (kind & 7) {
    case 3: return std::make_unique<TdxDocFieldBeginDescriptor>(data);
    case 4: return std::make_unique<TdxDocFieldSeparatorDescriptor>();
    case 5: return std::make_unique<TdxDocFieldEndDescriptor>(data);
    default: ThrowInvalidDocFile();
  }
}

// --- PlcFld ---------------------------------------------------------------------------

std::unique_ptr<TdxDocFieldTable> TdxDocFieldTable::FromStream(ByteReader& reader, int64_t offset, int64_t size) {
  auto table = std::make_unique<TdxDocFieldTable>();
  // Comes before the offset test, so an absent table gives an empty result whatever its offset is.
  if (size < 4) return table;
  if (offset < 0) throw EEndOfData();
  reader.Seek(size_t(offset));
  // A table of n marks holds n + 1 positions of four bytes and n descriptors of two, 6n + 4 bytes
  // in all. With 22 bytes, n is (22 - 4) / 6 = 3; leftover bytes are ignored.
  const size_t n = size_t(size - 4) / 6;
  if (!reader.Has(4 * (n + 1) + 2 * n)) throw EEndOfData();
  for (size_t i = 0; i <= n; ++i) table->FCharacterPositions.push_back(reader.I32LE());
  for (size_t i = 0; i < n; ++i) table->FFieldDescriptors.push_back(ReadDocFieldDescriptor(reader));
  return table;
}

void TdxDocFieldTable::Write(ByteWriter& writer) const {
  if (FCharacterPositions.empty()) return;
  for (int32_t position : FCharacterPositions) writer.U32LE(uint32_t(position));
  // There is one descriptor fewer than positions, as the last position only closes the table.
  // Since AddEntry adds to both lists, the descriptor of the last entry is not written, and
  // callers must finish with an entry for the end position.
  for (size_t i = 0; i + 1 < FCharacterPositions.size() && i < FFieldDescriptors.size(); ++i)
    FFieldDescriptors[i]->Write(writer);
}

void TdxDocFieldTable::AddEntry(int32_t characterPosition, std::unique_ptr<IdxDocFieldDescriptor> descriptor) {
  FCharacterPositions.push_back(characterPosition);
  FFieldDescriptors.push_back(std::move(descriptor));
}

// --- Hyperlink data -------------------------------------------------------------------

void TdxDocFieldBinaryData::ReadHeader(ByteReader& reader, uint32_t offset) {
  reader.Seek(offset);
  reader.Skip(4);
  if (reader.I16LE() != kHeaderSize) ThrowInvalidDocFile();
  // Six bytes of the header are already consumed, four skipped and two compared, so this stops
  // exactly kHeaderSize bytes after the offset.
  reader.Skip(size_t(kHeaderSize) - 6);
}

std::unique_ptr<TdxDocHyperlinkInfo> TdxDocHyperlinkInfo::FromStream(ByteReader& reader, uint32_t offset) {
  auto info = std::make_unique<TdxDocHyperlinkInfo>();
  info->ReadHeader(reader, offset);
  info->FHyperlinkInformationFlags = reader.U8();
  reader.Skip(16 + 4);
  info->FHyperlinkObjectFlags = reader.I32LE();
  // The strings are present only when their flag is set and follow each other without offsets, so
  // the display name must be read before the target frame.
  if (info->FHyperlinkObjectFlags & kHasDisplayName) info->FDisplayName = ReadHyperlinkString(reader);
  if (info->FHyperlinkObjectFlags & kHasTargetFrame) info->FTargetFrameName = ReadHyperlinkString(reader);
  return info;
}

// --- Import -----------------------------------------------------------------------------

void TdxDocFieldsImporter::ProcessFieldBegin(TdxImportInputPosition& position) {
  auto info = std::make_unique<TdxImportFieldInfo>();
  FFieldHelper.ProcessFieldBegin(*info, position);
  // Pushed only after the helper returns, so a begin mark that fails there leaves no open field
  // behind.
  FFieldStack.push_back(std::move(info));
}

void TdxDocFieldsImporter::ProcessFieldSeparator(TdxImportInputPosition& position) {
  // A separator or end mark without an open field is ignored instead of failing the import.
  if (FFieldStack.empty()) return;
  FFieldHelper.ProcessFieldSeparator(*FFieldStack.back(), position);
}

void TdxDocFieldsImporter::ProcessFieldEnd(TdxImportInputPosition& position, const TdxDocPropertyContainer* container) {
  if (FFieldStack.empty()) return;
  // Ownership leaves the stack before the pop, which would otherwise destroy the record the helper
  // still needs.
  std::unique_ptr<TdxImportFieldInfo> info = std::move(FFieldStack.back());
  FFieldStack.pop_back();
  // Set before the helper runs, so it can see the lock while it closes the field. Without a
  // container the field counts as unlocked.
  info->FLocked = container && (container->FFieldProperties & TdxDocFieldEndDescriptor::kLockedFlag);
  FFieldHelper.ProcessFieldEnd(*info, position);
}
