#include "formats/doc/ContentBuilder.h"

#include "formats/common/Limits.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/DocFormat.h"

#include <algorithm>

using Flag = TdxFileInformationFlag;
using Reason = TdxTextRunStartReason;
using Type = TdxDocObjectType;

namespace {

std::vector<uint8_t> ReadStream(const TdxOLEDocument& ole, std::u16string_view name, bool required, bool& found) {
  TStream* stream = ole.StreamByName(name);
  found = stream != nullptr;
  if (!stream) {
    if (required) ThrowInvalidDocFile();
    return {};
  }
  if (stream->Size() > limits::kMaxInMemoryBytes) ThrowInvalidDocFile();
  return stream->ReadAll();
}

}  // namespace

TdxDocFileStreams ReadDocFileStreams(TStream& stream) {
  TdxOLEDocument ole(stream, TdxOLEDocumentMode::dmReading);
  TdxDocFileStreams streams;
  bool found = false;
  try {
    streams.FWordDocument = ReadStream(ole, u"WordDocument", true, found);
    ByteReader main(streams.FWordDocument);
    streams.FFib.Read(main);
  } catch (const EEndOfData&) {
    ThrowInvalidDocFile();
  } catch (const EdxOLEDocument&) {
    ThrowInvalidDocFile();
  }
  if (streams.FFib.FVersion <= 0x69) throw EInvalidOperation(kOldDocVersionMessage);
  if (streams.FFib.FFlags.Contains(Flag::Encryped)) throw EInvalidOperation(kEncryptedDocMessage);
  try {
    streams.FTable = ReadStream(ole, streams.FFib.FFlags.Contains(Flag::TableStreamType) ? u"1Table" : u"0Table", true, found);
    streams.FData = ReadStream(ole, u"Data", false, streams.FHasData);
  } catch (const EdxOLEDocument&) {
    ThrowInvalidDocFile();
  }
  return streams;
}

// --- Document variables -----------------------------------------------------------------

std::unique_ptr<TdxDocumentVariables> TdxDocumentVariables::FromStream(ByteReader& reader, int64_t offset, int64_t size) {
  auto variables = std::make_unique<TdxDocumentVariables>();
  if (size <= 0) return variables;
  TdxDocStringTable names;
  names.ReadTable(reader, offset, size);
  variables->FNames = names.ExtractData();
  if (variables->FNames.empty()) return variables;
  reader.Seek(size_t(offset + names.ReadSize()));
  for (size_t i = 0; i < variables->FNames.size(); ++i) {
    const size_t count = reader.U16LE();
    std::u16string value(count, u'\0');
    for (char16_t& c : value) c = reader.U16LE();
    variables->FValues.push_back(std::move(value));
  }
  return variables;
}

std::unique_ptr<TdxDocumentVariables> TdxDocumentVariables::FromVariablesCollection(const richedit::DocumentModel& model) {
  auto variables = std::make_unique<TdxDocumentVariables>();
  for (const auto& [name, value] : model.Variables) {
    variables->FNames.push_back(name);
    variables->FValues.push_back(value);
  }
  using U = richedit::UpdateDocVariablesBeforePrint;
  const U update = model.DocumentProperties.UpdateDocVariablesBeforePrint;
  if (update != U::Auto) {
    variables->FNames.push_back(TdxDocContentBuilder::kUpdateDocVariablesName);
    variables->FValues.push_back(update == U::Always ? u"always" : u"never");
  }
  return variables;
}

void TdxDocumentVariables::Write(ByteWriter& writer) const {
  if (FNames.empty()) return;
  TdxDocStringTable names(FNames);
  names.SetExtraDataSize(4);
  names.Write(writer);
  for (size_t i = 0; i < FNames.size(); ++i) {
    const std::u16string value = i < FValues.size() ? FValues[i] : std::u16string();
    writer.U16LE(uint16_t(value.size()));
    for (char16_t c : value) writer.U16LE(c);
  }
}

void TdxDocumentVariables::SetVariables(richedit::DocumentModel& model) const {
  using U = richedit::UpdateDocVariablesBeforePrint;
  for (size_t i = 0; i < FNames.size(); ++i) {
    const std::u16string value = i < FValues.size() ? FValues[i] : std::u16string();
    if (FNames[i] == TdxDocContentBuilder::kUpdateDocVariablesName)
      model.DocumentProperties.UpdateDocVariablesBeforePrint = value == u"never"    ? U::Never
                                                               : value == u"always" ? U::Always
                                                                                    : U::Auto;
    else
      model.Variables.emplace_back(FNames[i], value);
  }
}

// --- Builder ------------------------------------------------------------------------------

TdxDocContentBuilder::TdxDocContentBuilder(richedit::DocumentModel& model, const TdxDocDocumentImporterOptions* options)
    : FDocumentModel(model), FOptions(options), FFactory(model) {
  FObjectsToDelete.reserve(2048);
}

TdxDocContentBuilder::~TdxDocContentBuilder() = default;

TdxDocPropertyContainer* TdxDocContentBuilder::KeepContainer(std::unique_ptr<TdxDocPropertyContainer> container) {
  FObjectsToDelete.push_back(std::move(container));
  return FObjectsToDelete.back().get();
}

void TdxDocContentBuilder::BuildDocumentContent(TStream& stream) {
  FStreams = ReadDocFileStreams(stream);
  FMainStreamReader = ByteReader(FStreams.FWordDocument);
  FTableStreamReader = ByteReader(FStreams.FTable);
  FDataStreamReader = ByteReader(FStreams.FData);
  try {
    Initialize();
    ReadTextStream();
  } catch (const EEndOfData&) {
    ThrowInvalidDocFile();
  }
}

void TdxDocContentBuilder::Initialize() {
  const TdxFileInformationBlock& fib = FStreams.FFib;
  FFactory.FVersion = fib.FVersion;
  if (!fib.StoryLengthsFit(FStreams.FWordDocument.size())) ThrowInvalidDocFile();
  ByteReader& table = FTableStreamReader;
  const auto clx = TdxComplexFileInformation::FromStream(table, fib.FComplexFileInformationOffset,
                                                         fib.FComplexFileInformationSize);
  if (!clx->PieceTable().empty())
    FPieceTable = TdxDocPieceTable::FromByteArray(clx->PieceTable());
  else
    FPieceTable = TdxDocPieceTable::CreateDefault(
        fib.FFirstCharacterFileOffset, fib.FMainDocumentLength + fib.FFootNotesLength + fib.FHeadersFootersLength);
  const int64_t length = int64_t(FStreams.FWordDocument.size());
  auto paragraphs = TdxBinTable::FromStream(table, fib.FParagraphTableOffset, fib.FParagraphTableSize, length);
  auto characters = TdxBinTable::FromStream(table, fib.FCharacterTableOffset, fib.FCharacterTableSize, length);
  FFkpHelper = std::make_unique<TdxFormattedDiskPageHelper>(FMainStreamReader, std::move(characters),
                                                            std::move(paragraphs), DataStreamReader());
  FStyleSheet = TdxDocStyleSheet::FromStream(table, fib.FStyleSheetOffset, fib.FStyleSheetSize);
  FFontManager = fib.FFontTableSize != 0
                     ? std::make_unique<TdxDocFontManager>(table, fib.FFontTableOffset, fib.FFontTableSize)
                     : std::make_unique<TdxDocFontManager>();
  FSectionPropertiesHelper =
      TdxSectionPropertiesHelper::FromStream(FMainStreamReader, table, fib.FSectionTableOffset, fib.FSectionTableSize);
  FListFormatInfo =
      TdxDocListFormatInformation::FromStream(table, fib.FListFormatInformationOffset, fib.FListFormatInformationSize);
  FListFormatOverrideInfo = TdxDocListOverrideFormatInformation::FromStream(
      table, fib.FListFormatOverrideInformationOffset, fib.FListFormatOverrideInformationSize);
  FDocProperties = TdxDocDocumentProperties::FromStream(table, fib.FDocumentPropertiesOffset);
  FFactory.FDocumentProperties = FDocProperties.get();
  FDocVariables = TdxDocumentVariables::FromStream(table, fib.FDocumentVariablesOffset, fib.FDocumentVariablesSize);
  FDocFileRecords =
      TdxDocumentFileRecords::FromStream(table, fib.FDocumentFileRecordsOffset, fib.FDocumentFileRecordsSize);

  FTextRunBorders = FFkpHelper->GetTextRunBorders();
  for (int32_t i = 0; i < FPieceTable->PcdCount(); ++i) {
    const int64_t start = FPieceTable->GetOffset(i);
    for (int64_t offset : {start, start + FPieceTable->GetLength(i)})
      if (offset >= 0 && offset <= INT32_MAX) FTextRunBorders.push_back({int32_t(offset), Reason::TextRunMark});
    AddParagraphMarkBorders(i);
  }
  NormalizeTextRunBorders(FTextRunBorders);
  FIterator = std::make_unique<TdxDocContentIterator>(table, fib);
  FFloatingObjects = std::make_unique<TdxDocFloatingObjectsIterator>(table, FMainStreamReader, fib, FImageCreator,
                                                                     richedit::FloatingObjectProperties{});
  if (const richedit::Color page = FFloatingObjects->PageBackColor(); page != 0)
    FDocumentModel.DocumentProperties.PageBackColor = page;
}

void TdxDocContentBuilder::ReadTextStream() {
  for (int32_t i = 0; i < FPieceTable->PcdCount(); ++i) ProcessPieceDescriptor(i);
  TdxDocObjectCollection& main = FIterator->MainTextDocObjects();
  if (TdxDocObjectBase* last = main.Last(); last && last->PropertyContainer())
    FSectionPropertiesHelper->UpdateCurrentSectionProperties(FMainStreamReader, DataStreamReader(),
                                                             *last->PropertyContainer());
}

void TdxDocContentBuilder::ProcessPieceDescriptor(int32_t pieceIndex) {
  const int64_t start = FPieceTable->GetOffset(pieceIndex);
  const int64_t end = start + FPieceTable->GetLength(pieceIndex);
  if (start < 0 || end > int64_t(FStreams.FWordDocument.size())) ThrowInvalidDocFile();
  auto find = [&](int64_t offset) {
    return std::lower_bound(FTextRunBorders.begin(), FTextRunBorders.end(), offset,
                            [](const TdxTextRunBorder& b, int64_t o) { return b.FOffset < o; });
  };
  const size_t first = size_t(find(start) - FTextRunBorders.begin());
  const size_t last = size_t(find(end) - FTextRunBorders.begin());
  if (last >= FTextRunBorders.size()) ThrowInvalidDocFile();
  // A UTF-16 piece is cut only between its characters.
  const int64_t step = FPieceTable->IsCompressed(pieceIndex) ? 1 : 2;
  size_t current = first;
  for (size_t next = first + 1; next <= last && FIterator->ShouldProcessTextRun(); ++next) {
    if ((FTextRunBorders[next].FOffset - start) % step != 0) continue;
    ProcessTextRunBorder(FTextRunBorders[current], FTextRunBorders[next], next, pieceIndex);
    current = next;
  }
}

// Every paragraph and cell mark of the text ends its paragraph, also where
// the paragraph pages have no border after it (some writers leave their
// offsets pointing elsewhere than the pieces); a CR before an LF is the
// line break of a CR LF pair.  A section mark is the 0x0C that ends a
// section of the section table.
void TdxDocContentBuilder::AddParagraphMarkBorders(int32_t pieceIndex) {
  const int64_t start = FPieceTable->GetOffset(pieceIndex);
  const int64_t end = std::min<int64_t>(start + FPieceTable->GetLength(pieceIndex), INT32_MAX);
  if (start < 0 || end > int64_t(FStreams.FWordDocument.size())) return;
  const bool compressed = FPieceTable->IsCompressed(pieceIndex);
  const int64_t step = compressed ? 1 : 2;
  const uint8_t* bytes = FStreams.FWordDocument.data();
  auto code = [&](int64_t at) { return compressed ? char16_t(bytes[at]) : char16_t(bytes[at] | bytes[at + 1] << 8); };
  const std::vector<int32_t>& sections = FSectionPropertiesHelper->GetSectionStartPositions();
  const int64_t firstCp = FPieceTable->CharacterPositions().at(size_t(pieceIndex));
  for (int64_t at = start; at + step <= end; at += step) {
    const char16_t c = code(at);
    const bool sectionEnd =
        c == 0x0C && std::binary_search(sections.begin() + std::min<size_t>(1, sections.size()), sections.end(),
                                        int32_t(firstCp + (at - start) / step + 1));
    if (c == 0x07 || sectionEnd || (c == 0x0D && !(at + 2 * step <= end && code(at + step) == 0x0A)))
      FTextRunBorders.push_back({int32_t(at + step), Reason::ParagraphMark});
  }
}

std::u16string TdxDocContentBuilder::DecodeText(int32_t from, int32_t to, int32_t pieceIndex) const {
  const uint8_t* bytes = FStreams.FWordDocument.data() + from;
  const size_t count = size_t(to - from);
  if (FPieceTable->IsCompressed(pieceIndex)) return TdxEncoding::GetEncoding(1252)->GetString(bytes, count);
  std::u16string text(count / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return text;
}

TdxTextRunStartReasons TdxDocContentBuilder::CorrectParagraphBorderType(const TdxTextRunBorder& border,
                                                                        size_t borderIndex, int32_t pieceIndex) const {
  TdxTextRunStartReasons reasons = border.FReason;
  const bool compressed = FPieceTable->IsCompressed(pieceIndex);
  const int32_t at = border.FOffset - (compressed ? 1 : 2);
  if (at < 0) return reasons;
  const uint8_t* bytes = FStreams.FWordDocument.data() + at;
  const char16_t mark = compressed ? char16_t(bytes[0]) : char16_t(bytes[0] | bytes[1] << 8);
  auto replace = [&](Reason reason) {
    reasons.Exclude(Reason::ParagraphMark);
    reasons.Include(reason);
  };
  if (mark == 0x0C && borderIndex + 1 < FTextRunBorders.size()) replace(Reason::SectionMark);
  else if (mark == 0x0E) replace(Reason::ColumnBreak);
  else if (mark == 0x07) replace(Reason::TableUnitMark);
  else if (mark != 0x0D && mark != 0x0C) replace(Reason::TextRunMark);  // a page border after no mark
  return reasons;
}

void TdxDocContentBuilder::ProcessTextRunBorder(const TdxTextRunBorder& current, const TdxTextRunBorder& next,
                                                size_t nextIndex, int32_t pieceIndex) {
  TdxDocPropertyContainer* container = FFkpHelper->UpdateCharacterProperties(current.FOffset, FFactory);
  TdxDocObjectInfo info;
  info.Text = DecodeText(current.FOffset, next.FOffset, pieceIndex);
  info.Position = FIterator->AdvanceNext(int32_t(info.Text.size()));
  TdxTextRunStartReasons reasons = next.FReason;
  if (reasons.Contains(Reason::ParagraphMark) || reasons.Contains(Reason::TableUnitMark)) {
    reasons = CorrectParagraphBorderType(next, nextIndex, pieceIndex);
    const bool marked = reasons.Contains(Reason::ParagraphMark) || reasons.Contains(Reason::TableUnitMark) ||
                        reasons.Contains(Reason::SectionMark);
    if (marked && !info.Text.empty()) info.Text.pop_back();
  }
  const bool ignoreDeleted = !FOptions || FOptions->IgnoreDeletedText;
  if (TdxDocObjectCollection* destination = FIterator->Destination();
      destination && !(container->FIsDeleted && ignoreDeleted)) {
    ProcessObjectInfo(*destination, info, container);
    GetBorderDocObjects(*destination, reasons, current.FOffset, container, info);
  }
  FIterator->UpdateState();
}

// --- Characters ---------------------------------------------------------------------------

bool TdxDocContentBuilder::HasSpecialHandler(char16_t code) {
  switch (code) {
    case 0x01: case 0x02: case 0x05: case 0x08: case 0x13: case 0x14: case 0x15: case 0x28: return true;
    default: return false;
  }
}

bool TdxDocContentBuilder::HasExpectedHandler(char16_t code) {
  return code == 0x02 || code == 0x13 || code == 0x14 || code == 0x15;
}

void TdxDocContentBuilder::ProcessObjectInfo(TdxDocObjectCollection& destination, TdxDocObjectInfo& info,
                                             TdxDocPropertyContainer* container) {
  if (info.Text.empty()) return;
  if (container->FCharacterInfo && container->FCharacterInfo->FSpecial)
    ProcessNonTextCharacters(destination, info, container);
  else
    ProcessTextCharacters(destination, info, container);
}

void TdxDocContentBuilder::ProcessNonTextCharacters(TdxDocObjectCollection& d, TdxDocObjectInfo& info,
                                                    TdxDocPropertyContainer* c) {
  const std::u16string text = std::move(info.Text);
  for (char16_t code : text) {
    info.Text.assign(1, code);
    switch (code) {
      case 0x01: InsertInlinePicture(d, info, c); break;
      case 0x02: InsertAutoNumberedFootnoteReference(d, info, c); break;
      case 0x05: InsertAnnotationReference(d, info, c); break;
      case 0x08: InsertFloatingObject(d, info, c); break;
      case 0x13: InsertFieldBegin(d, info, c); break;
      case 0x14: InsertFieldSeparator(d, info, c); break;
      case 0x15: InsertFieldEnd(d, info, c); break;
      case 0x28: InsertSpecialSymbol(d, info, c); break;
      default: break;
    }
    ++info.Position;
  }
}

void TdxDocContentBuilder::ProcessTextCharacters(TdxDocObjectCollection& d, TdxDocObjectInfo& info,
                                                 TdxDocPropertyContainer* c) {
  switch (info.Text.front()) {
    case 0x02: InsertAutoNumberedFootnoteReference(d, info, c); return;
    case 0x13: InsertExpected(d, info, c, Type::ExpectedFieldBegin); return;
    case 0x14: InsertExpected(d, info, c, Type::ExpectedFieldSeparator); return;
    case 0x15: InsertExpected(d, info, c, Type::ExpectedFieldEnd); return;
    default: break;
  }
  d.Add(TdxDocObjectFactory::CreateDocObject(Type::TextRun, info, c));
  info.Position += int32_t(info.Text.size());
}

void TdxDocContentBuilder::InsertInlinePicture(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                               TdxDocPropertyContainer* c) {
  const TdxCharacterInfo* character = c->FCharacterInfo.get();
  if (character && character->FBinaryData)
    InsertFieldData(d, info, c);
  else if (!character || !character->FOle2Object)
    InsertInlinePictureCore(d, info, c);
}

void TdxDocContentBuilder::InsertInlinePictureCore(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                                   TdxDocPropertyContainer* c) {
  ByteReader* data = DataStreamReader();
  if (!data) return;
  std::unique_ptr<TdxPictureDescriptor> descriptor =
      TdxPictureDescriptor::FromStream(*data, int64_t(c->FDataStreamOffset), FImageCreator);
  if (FIterator->ShapeField()) {
    if (const TdxBlipBase* blip = FFloatingObjects->GetBlip(info.Position - 1); blip && blip->Image) {
      descriptor->FImages.push_back(*blip->Image);
      if (blip->MetafileHeader) descriptor->FMetafileHeaders.push_back(*blip->MetafileHeader);
    }
  }
  for (auto& image : CreateDocImages(info, *descriptor, c)) d.Add(std::move(image));
}

int32_t TdxDocContentBuilder::StoryCharacterPosition(int32_t cp) const {
  const TdxFileInformationBlock& f = FStreams.FFib;
  int64_t start = 0;
  switch (FIterator->GetState()) {
    case TdxDocContentState::HeaderTextBoxes: start += f.FMainDocumentTextBoxesLength; [[fallthrough]];
    case TdxDocContentState::TextBoxes: start += f.FEndNotesLength; [[fallthrough]];
    case TdxDocContentState::Endnotes: start += f.FCommentsLength; [[fallthrough]];
    case TdxDocContentState::Comments: start += f.FHeadersFootersLength; [[fallthrough]];
    case TdxDocContentState::HeadersFootersStory: start += f.FFootNotesLength; [[fallthrough]];
    case TdxDocContentState::Footnotes: start += f.FMainDocumentLength; break;
    default: break;
  }
  return int32_t(int64_t(cp) - start);
}

void TdxDocContentBuilder::InsertFieldData(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                           TdxDocPropertyContainer* c) {
  ByteReader* data = DataStreamReader();
  if (!data || FIterator->GetCurrentFieldType() != TdxDocFieldBeginDescriptor::kHyperlinkFieldType) return;
  d.Add(std::make_unique<TdxDocHyperlinkFieldData>(info, TdxDocHyperlinkInfo::FromStream(*data, c->FDataStreamOffset), c));
}

void TdxDocContentBuilder::InsertAutoNumberedFootnoteReference(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                                               TdxDocPropertyContainer* c) {
  d.Add(FIterator->GetNoteObject(info, c));
}

void TdxDocContentBuilder::InsertAnnotationReference(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                                     TdxDocPropertyContainer* c) {
  d.Add(TdxDocObjectFactory::CreateDocObject(Type::AnnotationReference, info, c));
}

void TdxDocContentBuilder::InsertFloatingObject(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                                TdxDocPropertyContainer* c) {
  std::unique_ptr<TdxDocFloatingObjectBase> object =
      FFloatingObjects->GetFloatingObject(FIterator->GetState(), StoryCharacterPosition(info.Position), info, c);
  // Inside a SHAPE field the picture goes to the field's inline picture.
  if (object && FIterator->ShapeField() && object->DocObjectType() == Type::PictureFloatingObject) object.reset();
  if (object)
    d.Add(std::move(object));
  else
    d.Add(std::make_unique<TdxUnsupportedObject>(info, c, 1));
}

void TdxDocContentBuilder::InsertFieldBegin(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                            TdxDocPropertyContainer* c) {
  if (FIterator->AdvanceField(c)) d.Add(TdxDocObjectFactory::CreateDocObject(Type::FieldBegin, info, c));
}

void TdxDocContentBuilder::InsertFieldSeparator(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                                TdxDocPropertyContainer* c) {
  if (!FIterator->AdvanceField(c)) return;
  d.Add(TdxDocObjectFactory::CreateDocObject(Type::FieldSeparator, info, c));
  FIterator->SetShapeField(d);
}

void TdxDocContentBuilder::InsertFieldEnd(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                          TdxDocPropertyContainer* c) {
  // The end's flags go into a container of its own: runs share theirs.
  TdxDocPropertyContainer* own = KeepContainer(c->Clone());
  if (!FIterator->AdvanceField(own)) return;
  d.Add(TdxDocObjectFactory::CreateDocObject(Type::FieldEnd, info, own));
  FIterator->CheckFieldCompatibility(d);
  FIterator->ResetShapeField();
}

void TdxDocContentBuilder::InsertExpected(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                          TdxDocPropertyContainer* c, TdxDocObjectType type) {
  d.Add(TdxDocObjectFactory::CreateDocObject(type, info, c));
}

void TdxDocContentBuilder::InsertSpecialSymbol(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                               TdxDocPropertyContainer* c) {
  if (!c->FCharacterInfo) return;
  TdxDocObjectInfo symbol{info.Position, std::u16string(1, c->FCharacterInfo->FSymbol)};
  d.Add(TdxDocObjectFactory::CreateDocObject(Type::TextRun, symbol, c));
}

// --- Marks ----------------------------------------------------------------------------------

void TdxDocContentBuilder::GetBorderDocObjects(TdxDocObjectCollection& d, TdxTextRunStartReasons reasons, int32_t offset,
                                               TdxDocPropertyContainer* container, const TdxDocObjectInfo& info) {
  auto own = [&] {
    TdxDocPropertyContainer* mark = KeepContainer(container->Clone());
    FFkpHelper->UpdateParagraphProperties(offset, *mark);
    return mark;
  };
  if (reasons.Contains(Reason::ParagraphMark)) {
    TdxDocPropertyContainer* mark = own();
    const TdxParagraphInfo* paragraph = mark->FParagraphInfo.get();
    const Type type = paragraph && paragraph->FNestedTableTrailer ? Type::TableRow
                      : paragraph && paragraph->FInnerTableCell  ? Type::TableCell
                                                                  : Type::Paragraph;
    d.Add(TdxDocObjectFactory::CreateDocObject(type, info, mark));
  }
  if (reasons.Contains(Reason::SectionMark)) {
    TdxDocPropertyContainer* mark = own();
    FSectionPropertiesHelper->UpdateCurrentSectionProperties(FMainStreamReader, DataStreamReader(), *mark);
    d.Add(TdxDocObjectFactory::CreateDocObject(Type::Section, info, mark));
  }
  if (reasons.Contains(Reason::TableUnitMark)) {
    TdxDocPropertyContainer* mark = own();
    const TdxParagraphInfo* paragraph = mark->FParagraphInfo.get();
    d.Add(TdxDocObjectFactory::CreateDocObject(paragraph && paragraph->FTableTrailer ? Type::TableRow : Type::TableCell,
                                               info, mark));
  }
}
