/*
 * Turns a binary Word document into the document model in two stages. The content builder first
 * parses the whole stream into collections of objects; ImportPieceTable then walks a collection
 * and sends its objects through a table of handlers that append runs, paragraphs, rows, sections,
 * fields and pictures. Notes and text boxes call ImportPieceTable again from inside a handler, so
 * the state of each walk sits on a stack. Lists and styles must be set up before any text, and
 * headers after the main text, whose section marks create the sections. Runs with inverted toggles
 * are noted and settled once their paragraph has its style.
 */
#include "formats/doc/DocImporter.h"

#include "formats/doc/DocErrors.h"
#include "formats/doc/DocFormat.h"
#include "formats/doc/DocPictures.h"

#include <algorithm>

using richedit::CharacterProperties;
using richedit::PieceTable;
using Type = TdxDocObjectType;

namespace {

// The FListLevel value at which ApplyNumbering leaves a paragraph's numbering alone.
constexpr int32_t kListLevelNotSet = 12;
constexpr int32_t kGutterOnTop = 2;

}  // namespace

TdxDocImporter::TdxDocImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options)
    : TdxDocumentModelImporter(model, std::move(options)) {
  // Handlers are indexed by object type, and ImportObject passes over a type whose entry is null.
  // The handlers cast with static_cast on the strength of this table, so an entry must match the
  // class that reports the type. The three Expected types go in as plain text.
  auto& d = FDocObjectDispatcher;
  d[size_t(Type::PictureFloatingObject)] = &TdxDocImporter::InsertFloatingPicture;
  d[size_t(Type::TextBoxFloatingObject)] = &TdxDocImporter::InsertTextBox;
  d[size_t(Type::InlineImage)] = &TdxDocImporter::InsertInlineImage;
  d[size_t(Type::AutoNumberedFootnoteReference)] = &TdxDocImporter::InsertFootNote;
  d[size_t(Type::NoteNumber)] = &TdxDocImporter::InsertNoteNumber;
  d[size_t(Type::AnnotationReference)] = &TdxDocImporter::Skip;
  d[size_t(Type::EndnoteReference)] = &TdxDocImporter::InsertEndNote;
  d[size_t(Type::FieldBegin)] = &TdxDocImporter::InsertFieldBegin;
  d[size_t(Type::FieldSeparator)] = &TdxDocImporter::InsertFieldSeparator;
  d[size_t(Type::FieldEnd)] = &TdxDocImporter::InsertFieldEnd;
  d[size_t(Type::HyperlinkFieldData)] = &TdxDocImporter::InsertHyperlinkData;
  d[size_t(Type::TextRun)] = &TdxDocImporter::InsertText;
  d[size_t(Type::TableCell)] = &TdxDocImporter::InsertTableCell;
  d[size_t(Type::TableRow)] = &TdxDocImporter::InsertTableRow;
  d[size_t(Type::Paragraph)] = &TdxDocImporter::InsertParagraphObject;
  d[size_t(Type::Section)] = &TdxDocImporter::InsertSectionObject;
  d[size_t(Type::ExpectedFieldBegin)] = &TdxDocImporter::InsertText;
  d[size_t(Type::ExpectedFieldSeparator)] = &TdxDocImporter::InsertText;
  d[size_t(Type::ExpectedFieldEnd)] = &TdxDocImporter::InsertText;
}

TdxDocImporter::~TdxDocImporter() = default;

// The leading :: picks the free function; without it this member would call itself without end.
void TdxDocImporter::ThrowInvalidDocFile() { ::ThrowInvalidDocFile(); }
void TdxDocImporter::ThrowInvalidFile() { ::ThrowInvalidDocFile(); }

const TdxDocDocumentImporterOptions* TdxDocImporter::DocOptions() const {
  return dynamic_cast<const TdxDocDocumentImporterOptions*>(Options());
}

void TdxDocImporter::AddCellsHorizontalMerging(const richedit::TableRow& row, int32_t firstCellIndex, int32_t count) {
  // Merges are kept under the row's address, in the order they were added. The row must therefore
  // stay where it is in memory until TakeCellsHorizontalMerging is called for it.
  FCellsHorizontalMerging[&row].push_back({firstCellIndex, count});
}

// Hands the row's merges over and drops the entry, so a second call for the same row gives an
// empty list, as does a row without merges.
std::vector<TdxDocTableCellHorizontalMerging> TdxDocImporter::TakeCellsHorizontalMerging(const richedit::TableRow& row) {
  auto it = FCellsHorizontalMerging.find(&row);
  if (it == FCellsHorizontalMerging.end()) return {};
  std::vector<TdxDocTableCellHorizontalMerging> merges = std::move(it->second);
  FCellsHorizontalMerging.erase(it);
  return merges;
}

// --- The whole import -------------------------------------------------------------------

void TdxDocImporter::ImportCore(TStream& stream) {
  richedit::DocumentModel& model = DocumentModel();
  model.BeginSetContent();
  model.ResetDocument();
  InitializeDocumentDefaults();
  // The keys are row addresses, and a new document may get rows at addresses used before, so no
  // entry may outlive its import.
  FCellsHorizontalMerging.clear();
  FContentBuilder = std::make_unique<TdxDocContentBuilder>(model, DocOptions());
  try {
    // Parsing has to finish before the model is filled: the import stage reads the builder's
    // iterator, document properties, bookmarks and fonts in an order of its own.
    FContentBuilder->BuildDocumentContent(stream);
    ImportDocumentContent();
  } catch (...) {
    // A failure inside nested content leaves several walks on the stack. They refer to piece
    // tables of the model, so they go before ResetDocument empties it. The same exception is then
    // passed on to the caller.
    FImportInfoStack.clear();
    FContentBuilder.reset();
    FCellsHorizontalMerging.clear();
    model.ResetDocument();
    throw;
  }
  FContentBuilder.reset();
  FCellsHorizontalMerging.clear();
  // The cast gives null for missing or foreign options, and fields are then not updated.
  const auto* options = dynamic_cast<const TdxDocumentImporterOptions*>(Options());
  model.EndSetContent(options && options->UpdateField);
}

void TdxDocImporter::InitializeDocumentDefaults() {
  richedit::DocumentModel& model = DocumentModel();
  // Font sizes are counted in half points, so 20 means 10 points. These defaults are set right
  // after the reset; SetDocunentDefaults runs later, when the file's styles are read.
  model.DefaultCharacterProperties.SetDoubleFontSize(20);
  model.DefaultCharacterProperties.SetFontName(u"Times New Roman");
  model.DefaultParagraphProperties.SetLineSpacingType(richedit::LineSpacingType::Single);
  model.DefaultParagraphProperties.SetLineSpacing(0);
  model.DefaultParagraphProperties.SetSpacingBefore(0);
  model.DefaultParagraphProperties.SetSpacingAfter(0);
}

// The two helpers hold references to the builder and the model and live just for this call. They
// must exist before ImportStories, because the handlers translate style indexes through them.
void TdxDocImporter::ImportDocumentContent() {
  FDelayedFormatting.clear();
  FStylesImportHelper = std::make_unique<TdxDocStylesImportHelper>(*FContentBuilder, DocumentModel());
  FListsImportHelper = std::make_unique<TdxDocListsImportHelper>(*FContentBuilder, DocumentModel());
  ImportStories();
  DocumentModel().NormalizeZOrder();
  FDelayedFormatting.clear();
  FStylesImportHelper.reset();
  FListsImportHelper.reset();
}

// The order matters. Lists and styles refer to each other, so both are created first and
// LinkNumberingListStyles joins them afterwards. Text comes next, as its paragraphs look up styles
// and lists by index. Headers and footers follow the main text because they loop over the sections
// it made.
void TdxDocImporter::ImportStories() {
  FListsImportHelper->InitializeAbstractLists();
  FListsImportHelper->InitializeLists();
  FStylesImportHelper->SetDocunentDefaults();
  FStylesImportHelper->InitializeStyles();
  FListsImportHelper->LinkNumberingListStyles(*FStylesImportHelper);
  ImportMainText();
  ImportHeadersFooters();
  ImportDocumentSettings();
  FContentBuilder->DocVariables().SetVariables(DocumentModel());
}

void TdxDocImporter::ImportMainText() {
  // InsertSectionObject counts this up after each section mark of the main text, so while the text
  // is read it names the section still being filled.
  FCurrentSectionIndex = 0;
  const TdxDocObjectCollection& main = FContentBuilder->Iterator().MainTextDocObjects();
  ImportPieceTable(DocumentModel().MainPieceTable(), main);
  std::vector<TdxDocImportBookmark> bookmarks;
  std::vector<TdxDocImportRangePermission> permissions;
  // Bookmarks and permissions are given in file positions. They can be inserted only after the
  // walk above, which has filled FMainTextPositions with the matching model positions.
  ReadDocBookmarks(FContentBuilder->TableStreamReader(), FContentBuilder->Fib(), bookmarks, permissions);
  TdxDocRemovedRangesOptions keep;
  if (const TdxDocDocumentImporterOptions* options = DocOptions()) {
    keep.KeepBookmarks = options->KeepBookmarksForRemovedRanges;
    keep.KeepPermissions = options->KeepPermissionsForRemovedRanges;
  }
  InsertDocBookmarks(DocumentModel().MainPieceTable(), FMainTextPositions, bookmarks, permissions,
                     FContentBuilder->Fib().FMainDocumentLength, keep);
  // The last section's properties are taken from the last object of the text. If that object was
  // itself a section mark, the index has already moved on, and ApplySectionProperties returns when
  // no such section exists.
  if (const TdxDocObjectBase* last = main.Last(); last && last->PropertyContainer())
    ApplySectionProperties(*last->PropertyContainer());
}

// Gives each section its six stories, going through the sections in rising order. The order is
// needed for links: if section 0 has an odd header and sections 1 and 2 have none, section 1 links
// to section 0, and section 2 then finds the slot just made in section 1 and links to that.
void TdxDocImporter::ImportHeadersFooters() {
  richedit::DocumentModel& model = DocumentModel();
  model.DocumentProperties.DifferentOddAndEvenPages = FContentBuilder->DocProperties().GetDifferentOddAndEvenPages();
  const TdxDocHeadersFooters& stories = FContentBuilder->Iterator().HeadersFooters();
  for (size_t s = 0; s < model.Sections.size(); ++s) {
    // Even header, odd header, even footer, odd footer, first header, first footer.
    for (int story = 0; story < 6; ++story) {
      const bool isHeader = story == 0 || story == 1 || story == 4;
      const richedit::HeaderFooterType type = story >= 4    ? richedit::HeaderFooterType::First
                                              : story % 2 == 0 ? richedit::HeaderFooterType::Even
                                                               : richedit::HeaderFooterType::Odd;
      // Section stories start at index 6, six to a section: section 0 has 6 to 11, and the
      // first-page header of section 1 is 6 * 1 + 6 + 4 = 16.
      const TdxDocObjectCollection* objects = stories.GetCollectionByIndex(6 * s + 6 + size_t(story));
      richedit::Section& section = model.Sections[s];
      if (objects && !objects->Empty()) {
        richedit::HeaderFooter& slot = isHeader ? model.AddHeader(section, type) : model.AddFooter(section, type);
        ImportPieceTable(*slot.Content, *objects);
        continue;
      }
      // Linked to the previous section: only where that one has such a header or footer.
      if (s == 0) continue;
      const richedit::Section& previous = model.Sections[s - 1];
      // With nothing to link to, no slot is made, so a kind of header that no earlier section has
      // stays absent.
      if (!(isHeader ? previous.Header(type) : previous.Footer(type))) continue;
      richedit::HeaderFooter& slot = isHeader ? model.AddHeader(section, type) : model.AddFooter(section, type);
      slot.LinkedToPrevious = true;
    }
  }
}

void TdxDocImporter::ImportDocumentSettings() {
  richedit::DocumentModel& model = DocumentModel();
  const TdxDocDocumentProperties& dop = FContentBuilder->DocProperties();
  model.DocumentProperties.DisplayBackgroundShape = dop.GetDisplayBackgroundShape();
  model.ProtectionProperties.EnforceProtection = dop.GetEnforceProtection();
  model.ProtectionProperties.ProtectionType = dop.FProtectionType;
  // The hash is taken over as the file stores it; no password is checked here.
  model.ProtectionProperties.Word2003PasswordHash = dop.FPasswordHash;
}

// --- Piece tables -----------------------------------------------------------------------

void TdxDocImporter::ImportPieceTable(PieceTable& pieceTable, const TdxDocObjectCollection& objects) {
  // An empty collection leaves the piece table as it was created, without the closing steps of
  // FinishPieceTable.
  if (objects.Empty()) return;
  FContentBuilder->BeginEmbeddedContent(objects);
  FImportInfoStack.push_back(std::make_unique<TdxDocImportPieceTableInfo>(*this, pieceTable));
  // The reference stays good while handlers push further walks, since the stack holds pointers and
  // a growing vector moves just those, not the objects behind them.
  TdxDocImportPieceTableInfo& info = *FImportInfoStack.back();
  for (const auto& object : objects.Items()) ImportObject(*object, info);
  FinishPieceTable(info);
  FImportInfoStack.pop_back();
  FContentBuilder->EndEmbeddedContent();
}

// Runs one object through its handler. The checks before the call apply to every kind of object
// that has a handler.
void TdxDocImporter::ImportObject(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  const Handler handler = FDocObjectDispatcher[size_t(object.DocObjectType())];
  if (!handler) return;
  // The position is noted before the handler runs, so it is where the object's content will begin.
  // The stack size keeps out notes and text boxes met on the way: their text lies in other piece
  // tables and would spoil the map that bookmarks are placed by.
  if (FImportInfoStack.size() == 1 && info.FPieceTable.IsMain())
    FMainTextPositions.Add(object.Position(), info.FPieceTable.DocumentEndLogPosition(), object.Length());
  if (TdxDocPropertyContainer* container = object.PropertyContainer())
    FContentBuilder->FontManager().SetFontName(*container);
  (this->*handler)(object, info);
}

// Closes a walk: tables first, then fields, then the last paragraph. A field still open at the end
// makes the file invalid, and the exception ends the whole import in ImportCore.
void TdxDocImporter::FinishPieceTable(TdxDocImportPieceTableInfo& info) {
  PieceTable& pieceTable = info.FPieceTable;
  const bool tableOpen = info.FTablesImporter.Finish();
  if (!info.FPieceTableInfo.FFieldInfoStack.empty()) ThrowInvalidFile();
  pieceTable.FixLastParagraph();
  if (tableOpen && !pieceTable.IsMain()) {
    // A story that ends in a table ends with a hidden, tiny paragraph mark.
    richedit::Run& last = pieceTable.RunAt(int32_t(pieceTable.Runs().size()) - 1);
    // The cache entry may be shared with other runs, so a copy is changed and interned instead. A
    // double size of 2 is 1 point.
    CharacterProperties properties = DocumentModel().CharacterPropertiesCache[last.CharacterPropertiesIndex];
    properties.SetHidden(true);
    properties.SetDoubleFontSize(2);
    last.CharacterPropertiesIndex = DocumentModel().CharacterPropertiesCache.Intern(properties);
  }
  // A frame may come from a paragraph or from a style, so both flags are asked.
  if (FIsContainsParagraphFrame || FStylesImportHelper->IsContainsParagraphFrame()) pieceTable.FixParagraphFramesInTables();
}

// --- Formatting ---------------------------------------------------------------------------

void TdxDocImporter::SetInputCharacterFormatting(const TdxDocPropertyContainer* container,
                                                 TdxImportInputPosition& position, bool delayInverted) {
  // Sets the formatting and style that the next insertion will use. With delayInverted, inverted
  // toggles are left for later, and the caller must then register its run through
  // RegisterDelayedFormatting or the run keeps the wrong formatting.
  const TdxCharacterInfo* info = container ? container->FCharacterInfo.get() : nullptr;
  if (!info) {
    // Without character data both values go back to their defaults; otherwise the formatting of
    // the object before would carry over.
    position.CharacterFormatting = CharacterProperties{};
    position.CharacterStyleIndex = 0;
    return;
  }
  position.CharacterStyleIndex = FStylesImportHelper->GetStyleIndex(info->FFormattingInfo.FStyleIndex, TdxStyleType::Character);
  // The position keeps the previous object's formatting here, which is wrong for this run until
  // ResolveDelayedFormatting replaces it. Merging is reset so that the new text does not join the
  // run before it, whose formatting would then be replaced as well.
  if (delayInverted && info->FFormattingInfo.ContainsInvertedProperties()) {
    position.PieceTable().ResetRunMerging();
    return;
  }
  CharacterProperties properties = FStylesImportHelper->GetCharacterFormattingInfo(info->FFormattingInfo);
  properties.use = info->FFormattingOptions;
  position.CharacterFormatting = properties;
}

// Notes a run whose toggles depend on its styles. A negative index means that no run was inserted
// and is ignored. The entry keeps a plain pointer to the character data, so the object's container
// must live until the list is resolved.
void TdxDocImporter::RegisterDelayedFormatting(PieceTable& pieceTable, int32_t runIndex,
                                               const TdxDocPropertyContainer* container) {
  const TdxCharacterInfo* info = container ? container->FCharacterInfo.get() : nullptr;
  if (!info || runIndex < 0 || !info->FFormattingInfo.ContainsInvertedProperties()) return;
  FDelayedFormatting.push_back({&pieceTable, runIndex, info});
  // Text that follows must start a run of its own, or it would take on the formatting later worked
  // out for this one.
  pieceTable.ResetRunMerging();
}

// Must run after the paragraph has its style, since the merged properties depend on it. If the
// style is bold and the run inverts bold, the run comes out not bold; resolved too early, the same
// run would come out bold.
void TdxDocImporter::ResolveDelayedFormatting() {
  richedit::DocumentModel& model = DocumentModel();
  for (const DelayedRun& delayed : FDelayedFormatting) {
    richedit::Run& run = delayed.PieceTable->RunAt(delayed.RunIndex);
    // The run's styles alone give what the inverted toggles invert.
    richedit::Run styled = run;
    // Index 0 takes away the direct formatting left from the previous object, so that it plays no
    // part in the result.
    styled.CharacterPropertiesIndex = 0;
    CharacterProperties properties =
        delayed.Info->FFormattingInfo.MergeInto(model.MergedCharacterProperties(*delayed.PieceTable, styled));
    properties.use = delayed.Info->FFormattingOptions;
    run.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(properties);
  }
  FDelayedFormatting.clear();
}

// Makes raw text fit for a run. Line ends become vertical tabs, since a paragraph can come only
// from a paragraph object. The result may be shorter than the input, or empty.
std::u16string TdxDocImporter::NormalizeText(std::u16string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      const char16_t pair = c == u'\r' ? u'\n' : u'\r';
      // A mixed pair counts as one break: CR LF gives one vertical tab, as does LF CR, while CR CR
      // gives two.
      if (i + 1 < text.size() && text[i + 1] == pair) ++i;
      result.push_back(u'\v');
    } else if (c == 0x1E) {
      result.push_back(u'-');
    } else if (c >= 0x20 || c == u'\t' || c == u'\v' || c == u'\f' || c == 0x0E) {
      // Other control characters (field characters the field table does not
      // confirm, marks of objects a damaged file lacks) stand for nothing.
      result.push_back(c);
    }
  }
  return result;
}

// --- Text, paragraphs, rows and sections --------------------------------------------------

void TdxDocImporter::InsertText(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  // One handler serves two classes, so the object's type decides the cast; the wrong one would be
  // undefined behaviour.
  InsertTextCore(object, object.DocObjectType() == Type::TextRun ? static_cast<TdxDocTextRun&>(object).Text()
                                                                 : static_cast<TdxExpectedDocObject&>(object).Text(),
                 info);
}

// A field character found in an ordinary run stands for the run's first
// character only: the text after it stays text.
void TdxDocImporter::InsertTextAfterFieldCharacter(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  // A text of four characters that begins with the field character yields the last three; a text
  // of just that character yields nothing.
  const auto* expected = dynamic_cast<const TdxExpectedDocObject*>(&object);
  if (expected && expected->Text().size() > 1) InsertTextCore(object, expected->Text().substr(1), info);
}

void TdxDocImporter::InsertTextCore(TdxDocObjectBase& object, const std::u16string& raw,
                                    TdxDocImportPieceTableInfo& info) {
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, true);
  const std::u16string text = NormalizeText(raw);
  // Leaving here for empty text matters: no run was added, and the registration below would mark
  // an older run.
  if (text.empty()) return;
  info.FPieceTable.AppendText(text, position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  // The last run is the closing paragraph mark, so the text just added stands before it: with 5
  // runs, that is index 3.
  RegisterDelayedFormatting(info.FPieceTable, int32_t(info.FPieceTable.Runs().size()) - 2, object.PropertyContainer());
}

// Ends the current paragraph and formats it. The mark is registered first, then the paragraph gets
// its style, and only then are the delayed runs resolved, the mark among them. The tables importer
// is told last, when the paragraph is complete.
int32_t TdxDocImporter::InsertParagraph(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, false);
  const int32_t paragraph = info.FPieceTable.InsertParagraph(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  // A mark with inverted toggles resolves against its styles, as its text does.
  RegisterDelayedFormatting(info.FPieceTable, info.FPieceTable.Paragraphs()[size_t(paragraph)].LastRunIndex,
                            object.PropertyContainer());
  if (const TdxDocPropertyContainer* container = object.PropertyContainer())
    ApplyParagraphProperties(info.FPieceTable, paragraph, *container);
  ResolveDelayedFormatting();
  info.FTablesImporter.ParagraphAdded(paragraph, object.PropertyContainer());
  return paragraph;
}

void TdxDocImporter::InsertParagraphObject(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  InsertParagraph(object, info);
}

// The cell mark is also the end of the cell's last paragraph, so that paragraph must exist before
// the cell is closed.
void TdxDocImporter::InsertTableCell(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  InsertParagraph(object, info);
  info.FTablesImporter.CellEndReached(object.PropertyContainer());
}

// A row mark adds no paragraph of its own. Without properties there is nothing to describe the
// row, and the mark is ignored.
void TdxDocImporter::InsertTableRow(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  TdxDocPropertyContainer* container = object.PropertyContainer();
  if (!container) return;
  // Asks for the table data before FTableInfo is used, as the next line follows that pointer
  // without a test.
  container->Update({TdxChangeActionType::Table});
  int32_t& style = container->FTableInfo->FTableStyleIndex;
  // The file's style index is replaced in the container by the model's, and any negative value
  // becomes -1. RowEndReached thus gets a container that is already translated.
  style = style < 0 ? -1 : FStylesImportHelper->GetStyleIndex(style, TdxStyleType::Table);
  info.FTablesImporter.RowEndReached(*container);
}

// Ends a paragraph and a section in one step. The tables importer is called before the insertion,
// so that it can finish its work while the old section is still the last one.
void TdxDocImporter::InsertSectionObject(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, false);
  info.FTablesImporter.BeforeSectionAdded();
  const int32_t paragraph = info.FPieceTable.InsertSection(position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  RegisterDelayedFormatting(info.FPieceTable, info.FPieceTable.Paragraphs()[size_t(paragraph)].LastRunIndex,
                            object.PropertyContainer());
  const TdxDocPropertyContainer* container = object.PropertyContainer();
  if (container) ApplyParagraphProperties(info.FPieceTable, paragraph, *container);
  ResolveDelayedFormatting();
  // Notes, headers and text boxes have no sections of their own: the mark just ends a paragraph
  // there, and the section count must not move.
  if (!info.FPieceTable.IsMain()) return;
  // The mark describes the section it ends, so the properties are applied before the index goes on
  // to the next.
  if (container) ApplySectionProperties(*container);
  ++FCurrentSectionIndex;
}

// Applies style, tabs, numbering and frame from the parsed data; a container without paragraph
// data changes nothing. The style index must be set before ApplyNumbering, which reads it back
// from the paragraph.
void TdxDocImporter::ApplyParagraphProperties(PieceTable& pieceTable, int32_t paragraphIndex,
                                              const TdxDocPropertyContainer& container) {
  const TdxParagraphInfo* info = container.FParagraphInfo.get();
  if (!info) return;
  richedit::DocumentModel& model = DocumentModel();
  richedit::Paragraph& paragraph = pieceTable.ParagraphAt(paragraphIndex);
  paragraph.ParagraphPropertiesIndex = model.ParagraphPropertiesCache.Intern(info->FFormattingInfo);
  paragraph.TabsIndex = model.TabsCache.Intern(info->FTabInfo);
  paragraph.ParagraphStyleIndex = FStylesImportHelper->GetStyleIndex(info->FParagraphStyleIndex, TdxStyleType::Paragraph);
  ApplyNumbering(pieceTable, paragraphIndex, *info);
  if (container.FFrameInfo && model.DocumentCapabilities.ParagraphFramesAllowed) {
    const int32_t frame = model.FramePropertiesCache.Intern(container.FFrameInfo->FFormattingInfo);
    // Index 0 stands for frame properties that set nothing, so the paragraph gets no frame. A real
    // one raises the flag that makes FinishPieceTable fix frames inside tables.
    if (frame != 0) {
      FIsContainsParagraphFrame = true;
      paragraph.FrameIndex = frame;
    }
  }
}

// Chooses the paragraph's list from the file's list number, which counts from 1, with 0 for no
// list and a negative value for none given.
void TdxDocImporter::ApplyNumbering(PieceTable& pieceTable, int32_t paragraphIndex, const TdxParagraphInfo& info) {
  const int32_t level = info.FListLevel;
  if (level == kListLevelNotSet) return;
  richedit::DocumentModel& model = DocumentModel();
  const int32_t ilfo = info.FListInfoIndex;
  // The paragraph leaves its style's list. This has to be stored, as list index -2, or the style's
  // numbering would still apply; a style without a list needs no entry. A level out of range
  // becomes 0.
  if (ilfo == 0) {
    const richedit::ParagraphStyle& style = model.ParagraphStyles[pieceTable.ParagraphAt(paragraphIndex).ParagraphStyleIndex];
    if (style.NumberingListIndex >= 0)
      pieceTable.AddNumberingListToParagraph(paragraphIndex, -2, level < richedit::kListLevelCount ? level : 0);
  } else if (ilfo > 0 && ilfo - 1 < int32_t(model.NumberingLists.size())) {
    // File number 3 is NumberingLists[2]. A number beyond the last list fails the test above and
    // leaves the paragraph unnumbered.
    pieceTable.AddNumberingListToParagraph(paragraphIndex, ilfo - 1, level);
  } else if (ilfo < 0) {
    // No list of its own: the style's list numbers the paragraph (the
    // counters and writers read only the paragraph's), at the paragraph's
    // level when it gives one.
    const auto [list, styleLevel] =
        model.ParagraphStyleNumbering(pieceTable.ParagraphAt(paragraphIndex).ParagraphStyleIndex);
    if (list >= 0) pieceTable.AddNumberingListToParagraph(paragraphIndex, list, level > 0 ? level : styleLevel);
  }
}

// Fills the section that FCurrentSectionIndex names. Missing section data, or an index past the
// last section, changes nothing.
void TdxDocImporter::ApplySectionProperties(const TdxDocPropertyContainer& container) {
  richedit::DocumentModel& model = DocumentModel();
  const TdxSectionInfo* info = container.FSectionInfo.get();
  if (!info || FCurrentSectionIndex >= int32_t(model.Sections.size())) return;
  richedit::Section& section = model.Sections[size_t(FCurrentSectionIndex)];
  section.Columns = info->FColumns;
  section.Margins = info->FMargins;
  // Comes after the margins are copied, since the copy would overwrite it; ValidatePaperKind
  // follows the copy of the page for the same reason.
  if (FContentBuilder->DocProperties().FGutterPosition) section.Margins.GutterAlignment = kGutterOnTop;
  section.Page = info->FPage;
  section.Page.ValidatePaperKind();
  section.GeneralSettings = info->FGeneralSettings;
  section.PageNumbering = info->FPageNumbering;
  section.LineNumbering = info->FLineNumbering;
  section.FootNote = info->FFootNote;
  section.EndNote = info->FEndNote;
}

// --- Fields and notes -----------------------------------------------------------------------

void TdxDocImporter::InsertFieldBegin(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  // Formatting is worked out at once here, as no run is registered for later. The field is opened
  // before the rest of the text goes in, so that this text falls inside the field.
  SetInputCharacterFormatting(object.PropertyContainer(), info.FPieceTableInfo.FPosition, false);
  info.FFieldsImporter.ProcessFieldBegin(info.FPieceTableInfo.FPosition);
  InsertTextAfterFieldCharacter(object, info);
}

void TdxDocImporter::InsertFieldSeparator(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  SetInputCharacterFormatting(object.PropertyContainer(), info.FPieceTableInfo.FPosition, false);
  info.FFieldsImporter.ProcessFieldSeparator(info.FPieceTableInfo.FPosition);
  InsertTextAfterFieldCharacter(object, info);
}

// Closes the innermost part of the work begun by InsertFieldBegin. Text after the end character is
// inserted once the field is closed and so stays outside it.
void TdxDocImporter::InsertFieldEnd(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  SetInputCharacterFormatting(object.PropertyContainer(), info.FPieceTableInfo.FPosition, false);
  info.FFieldsImporter.ProcessFieldEnd(info.FPieceTableInfo.FPosition, object.PropertyContainer());
  InsertTextAfterFieldCharacter(object, info);
}

void TdxDocImporter::InsertHyperlinkData(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  // The data goes to the fields importer and adds no run to the text.
  info.FFieldsImporter.ProcessHyperlinkData(static_cast<TdxDocHyperlinkFieldData&>(object).HyperlinkInfo());
}

// Adds the note to the model, puts its reference in the host text, then reads the note's own text
// in a nested walk. The note comes first because the reference run needs its index.
void TdxDocImporter::InsertNote(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info, bool footNote) {
  richedit::DocumentModel& model = DocumentModel();
  const int32_t index = footNote ? model.AddFootNote() : model.AddEndNote();
  PieceTable& note = *(footNote ? model.FootNotes : model.EndNotes)[size_t(index)].Content;
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, true);
  const int32_t run = info.FPieceTable.InsertObjectRun(footNote ? richedit::RunKind::FootNote : richedit::RunKind::EndNote,
                                                       index, position.CharacterPropertiesIndex(),
                                                       position.CharacterStyleIndex);
  RegisterDelayedFormatting(info.FPieceTable, run, object.PropertyContainer());
  const TdxDocNotesIterator& notes = FContentBuilder->Iterator().NotesIterator();
  const TdxDocObjectCollection* objects =
      footNote ? notes.GetFootNoteObjects(object.Position()) : notes.GetEndNoteObjects(object.Position());
  // The note's text is looked up by the file position of its reference. If none is found, the note
  // stays as the model created it.
  if (objects) ImportPieceTable(note, *objects);
}

void TdxDocImporter::InsertFootNote(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  InsertNote(object, info, true);
}

void TdxDocImporter::InsertEndNote(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  InsertNote(object, info, false);
}

// Puts the number mark inside a note's own text. InsertNote reads a note's text right after adding
// the note, so the last note in the model is taken as the one being read. Elsewhere the run stays
// -1 and nothing is inserted.
void TdxDocImporter::InsertNoteNumber(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  richedit::DocumentModel& model = DocumentModel();
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, true);
  int32_t run = -1;
  if (info.FPieceTable.Kind() == richedit::PieceTableKind::FootNote && !model.FootNotes.empty())
    run = info.FPieceTable.InsertObjectRun(richedit::RunKind::FootNote, int32_t(model.FootNotes.size()) - 1,
                                           position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  else if (info.FPieceTable.Kind() == richedit::PieceTableKind::EndNote && !model.EndNotes.empty())
    run = info.FPieceTable.InsertObjectRun(richedit::RunKind::EndNote, int32_t(model.EndNotes.size()) - 1,
                                           position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  RegisterDelayedFormatting(info.FPieceTable, run, object.PropertyContainer());
}

// --- Pictures and floating objects ---------------------------------------------------------

namespace {

// Sizes below 1 are raised to 1, so an image that reports 0 by 0 is stored as 1 by 1 twip.
richedit::Size32 OriginalSizeOf(const richedit::OfficeImage& image) {
  const richedit::Size32 twips = image.SizeInTwips();
  return {std::max(1, twips.Width), std::max(1, twips.Height)};
}

}  // namespace

// Adds the image and a picture record to the model, then a run that names the record by index.
// Where the model does not allow inline pictures, the object leaves no trace in the text.
void TdxDocImporter::InsertInlineImage(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  richedit::DocumentModel& model = DocumentModel();
  if (!model.DocumentCapabilities.InlinePicturesAllowed) return;
  auto& image = static_cast<TdxDocImage&>(object);
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, true);
  richedit::InlinePicture picture;
  // The size has to be read before the image is moved into the model below. The move empties the
  // parsed object, so it can be imported just once.
  picture.OriginalSize = OriginalSizeOf(image.FImage);
  picture.ScaleX = float(image.FScaleX);
  picture.ScaleY = float(image.FScaleY);
  picture.ImageIndex = model.Images.AddImage(std::move(image.FImage));
  model.InlinePictures.push_back(picture);
  const int32_t run = info.FPieceTable.InsertObjectRun(richedit::RunKind::InlinePicture,
                                                       int32_t(model.InlinePictures.size()) - 1,
                                                       position.CharacterPropertiesIndex(), position.CharacterStyleIndex);
  RegisterDelayedFormatting(info.FPieceTable, run, object.PropertyContainer());
}

// Shared by pictures and text boxes: completes the anchor that the caller began, stores it in the
// model and returns the index of its run. The caller fills in what differs, the image or the text
// box content.
int32_t TdxDocImporter::InsertFloatingObjectAnchor(const TdxDocFloatingObjectBase& object, richedit::FloatingObject anchor,
                                                   TdxDocImportPieceTableInfo& info) {
  richedit::DocumentModel& model = DocumentModel();
  TdxImportInputPosition& position = info.FPieceTableInfo.FPosition;
  SetInputCharacterFormatting(object.PropertyContainer(), position, true);
  anchor.Properties = object.FFormatting;
  object.ApplyShapeProperties(anchor.Shape);
  anchor.Name = object.FName;
  model.FloatingObjects.push_back(std::move(anchor));
  return info.FPieceTable.InsertObjectRun(richedit::RunKind::FloatingObjectAnchor,
                                          int32_t(model.FloatingObjects.size()) - 1, position.CharacterPropertiesIndex(),
                                          position.CharacterStyleIndex);
}

void TdxDocImporter::InsertFloatingPicture(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  richedit::DocumentModel& model = DocumentModel();
  if (!model.DocumentCapabilities.FloatingObjectsAllowed) return;
  auto& picture = static_cast<TdxDocPictureFloatingObject&>(object);
  richedit::FloatingObject anchor;
  anchor.OriginalSize = OriginalSizeOf(picture.FImage);
  // As with inline pictures, the image is moved out after its size was read.
  anchor.ImageIndex = model.Images.AddImage(std::move(picture.FImage));
  InsertFloatingObjectAnchor(picture, std::move(anchor), info);
}

// Inserts the box's anchor in the host text, then reads the box's content in a nested walk.
void TdxDocImporter::InsertTextBox(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info) {
  richedit::DocumentModel& model = DocumentModel();
  if (!model.DocumentCapabilities.FloatingObjectsAllowed) return;
  auto& box = static_cast<TdxDocTextBoxFloatingObject&>(object);
  richedit::FloatingObject anchor;
  anchor.IsTextBox = true;
  anchor.TextBoxContent = model.CreatePieceTable(richedit::PieceTableKind::TextBox);
  box.ApplyTextBoxProperties(anchor.TextBox);
  // The reference is taken before the anchor is moved away. The move passes on the pointer, not
  // the piece table, so the reference still leads to the same content afterwards.
  richedit::PieceTable& content = *anchor.TextBoxContent;
  const int32_t run = InsertFloatingObjectAnchor(box, std::move(anchor), info);
  RegisterDelayedFormatting(info.FPieceTable, run, object.PropertyContainer());
  TdxDocContentIterator& iterator = FContentBuilder->Iterator();
  // Main text boxes have a map of their own; a box in any other piece table is looked up among the
  // header ones. Both are searched by shape id, and a box without an entry keeps its new, empty
  // content.
  const TdxDocObjectCollectionMap& boxes = info.FPieceTable.IsMain() ? iterator.MainTextBoxes() : iterator.HeaderTextBoxes();
  if (auto it = boxes.find(box.FShapeId); it != boxes.end()) ImportPieceTable(content, *it->second);
}
