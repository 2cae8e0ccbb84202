// The word-processing document model: piece tables of runs and paragraphs
// over a UTF-16 text buffer, sections, tables, fields, bookmarks, styles,
// numbering, notes, comments, floating objects and images.  Readers build it
// from start to end through PieceTable's insert operations (no undo);
// writers walk it.  See docs/document-model.md.
#pragma once

#include "components/richedit/model/Properties.h"
#include "components/richedit/model/Types.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace richedit {

class DocumentModel;
class PieceTable;
struct Table;
struct TableRow;
struct TableCell;

enum class RunKind : uint8_t {
  Text, Separator, Paragraph, Section, FieldCodeStart, FieldCodeEnd, FieldResultEnd,
  FootNote, EndNote, CommentReference, InlinePicture, FloatingObjectAnchor, InlineObject
};
inline bool IsTextRun(RunKind kind) { return kind == RunKind::Text || kind == RunKind::Separator; }
const char* RunKindName(RunKind kind);

// The characters that stand for the one-character runs in the text buffer.
inline constexpr char16_t kParagraphMark = u'\r';
inline constexpr char16_t kObjectMark = u'\uFFFC';

struct Run {
  RunKind Kind = RunKind::Text;
  int32_t Start = 0;   // log position
  int32_t Length = 0;  // UTF-16 code units
  int32_t ParagraphIndex = 0;
  int32_t CharacterPropertiesIndex = 0;
  int32_t CharacterStyleIndex = 0;
  int32_t ObjectIndex = -1;  // note, comment, inline picture or floating object
  int32_t End() const { return Start + Length; }
};

struct Paragraph {
  int32_t FirstRunIndex = 0;
  int32_t LastRunIndex = 0;  // the paragraph or section mark
  int32_t ParagraphPropertiesIndex = 0;
  int32_t ParagraphStyleIndex = 0;
  int32_t NumberingListIndex = -1;  // -1 not set, -2 numbering removed
  int32_t ListLevelIndex = 0;
  int32_t TabsIndex = 0;
  int32_t FrameIndex = 0;  // 0: no frame
  TableCell* Cell = nullptr;  // the innermost cell holding it
  bool IsInList() const { return NumberingListIndex >= 0; }
};

struct HyperlinkInfo {
  std::u16string NavigateUri, Anchor, Target, ToolTip;
  bool Visited = false;
};
// The HYPERLINK field code of a hyperlink: HYPERLINK "uri" \l "anchor" \t "target" \o "tip".
std::u16string BuildHyperlinkInstruction(const HyperlinkInfo& info);

struct Field {
  int32_t CodeStartRunIndex = 0, CodeEndRunIndex = 0, ResultEndRunIndex = 0;
  int32_t Parent = -1;
  bool Locked = false, DisableUpdate = false, HideByParent = false, IsCodeView = false;
  std::optional<HyperlinkInfo> Hyperlink;
};

struct Bookmark {
  std::u16string Name;
  int32_t Start = 0, End = 0;
  bool Hidden = false;
};

struct RangePermission {
  int32_t Start = 0, End = 0;
  std::u16string UserName, Group;
};

struct TableCell {
  TableRow* Row = nullptr;
  int32_t StartParagraphIndex = -1, EndParagraphIndex = -1;
  int32_t CellPropertiesIndex = 0;
  int32_t StyleIndex = -1;
  Table& GetTable() const;
  int32_t IndexInRow() const;
  const TableCellProperties& Properties() const;
  void SetProperties(const TableCellProperties& properties);
};

struct TableRow {
  Table* Owner = nullptr;
  std::vector<std::unique_ptr<TableCell>> Cells;
  int32_t RowPropertiesIndex = 0;
  int32_t TablePropertiesExceptionIndex = 0;
  TableCell& AddCell();
  int32_t IndexInTable() const;
  const TableRowProperties& Properties() const;
  void SetProperties(const TableRowProperties& properties);
};

struct Table {
  PieceTable* Owner = nullptr;
  TableCell* ParentCell = nullptr;
  std::vector<std::unique_ptr<TableRow>> Rows;
  int32_t StyleIndex = -1;
  int32_t TablePropertiesIndex = 0;
  TableRow& AddRow();
  void RemoveRow(int32_t index);
  int32_t NestedLevel() const;  // parent cells above the table
  Table& ParentTable(int32_t level);  // ancestor at a nesting level (0: root)
  int32_t StartParagraphIndex() const;
  int32_t EndParagraphIndex() const;
  const TableProperties& Properties() const;
  void SetProperties(const TableProperties& properties);
  // Every grid column boundary a row reaches (grid before, spans, grid after), sorted.
  std::vector<int32_t> ColumnPositions() const;
  // Cells of later rows merged vertically with cell (the cell itself first).
  std::vector<TableCell*> VerticallyMergedCells(const TableCell& cell) const;
  TableCell* CellAtGridColumn(const TableRow& row, int32_t column) const;
  int32_t GridColumnOf(const TableCell& cell) const;
  // Removes rows without cells and shortens nothing else.
  void Normalize();
};

// Column boundaries in twips for the table at a given available width.
std::vector<int32_t> CalculateTableGrid(const Table& table, int32_t availableWidth);

enum class PieceTableKind : uint8_t { Main, Header, Footer, FootNote, EndNote, Comment, TextBox };

class PieceTable {
 public:
  PieceTable(DocumentModel& model, PieceTableKind kind);
  PieceTable(const PieceTable&) = delete;
  PieceTable& operator=(const PieceTable&) = delete;

  DocumentModel& Model() const { return *model_; }
  PieceTableKind Kind() const { return kind_; }
  bool IsMain() const { return kind_ == PieceTableKind::Main; }

  const std::u16string& Text() const { return text_; }
  std::u16string_view GetPlainText(const Run& run) const;
  int32_t DocumentEndLogPosition() const { return runs_.back().Start; }
  const std::vector<Run>& Runs() const { return runs_; }
  const std::vector<Paragraph>& Paragraphs() const { return paragraphs_; }
  Run& RunAt(int32_t index) { return runs_.at(size_t(index)); }
  Paragraph& ParagraphAt(int32_t index) { return paragraphs_.at(size_t(index)); }
  int32_t FindRunIndex(int32_t logPosition) const;  // the run holding the position

  // Appends before the final paragraph mark, with the given formatting.
  // Text merges into the previous text run when that has equal formatting
  // and style, unless merging was reset since.
  void AppendText(std::u16string_view text, int32_t characterPropertiesIndex, int32_t characterStyleIndex);
  void ResetRunMerging() { mergeAllowed_ = false; }
  // Room for a bulk load of this many characters and paragraphs.
  void Reserve(size_t characters, size_t paragraphs);
  // Appends the lines of a text (as ForEachLine cuts them) as paragraphs
  // with the given formatting; an empty story takes over the text's buffer.
  void AssignLines(std::u16string text, size_t expectedLines, int32_t characterPropertiesIndex,
                   int32_t characterStyleIndex);
  // Ends the current paragraph; the new last paragraph takes its style and
  // formatting but not its list.
  int32_t InsertParagraph(int32_t characterPropertiesIndex, int32_t characterStyleIndex);
  // Main piece table only: ends the paragraph and the section.
  int32_t InsertSection(int32_t characterPropertiesIndex, int32_t characterStyleIndex);
  // One-character runs; the result is the run index.
  int32_t InsertObjectRun(RunKind kind, int32_t objectIndex, int32_t characterPropertiesIndex,
                          int32_t characterStyleIndex);
  // Removes the surplus empty last paragraph left after a final mark: not the
  // only paragraph, not in a table, not ending a section.
  bool FixLastParagraph();
  // A paragraph in a table cell is never framed: its own frame is dropped.
  void FixParagraphFramesInTables();
  // Deletes length characters from a log position: text, one-character runs
  // and paragraph marks (the paragraphs join, keeping the formatting of the
  // first one with text left).  Fields losing a mark go, bookmarks and
  // permissions shrink.  False, and nothing changed, for a range that reaches
  // the final mark, holds a section mark, or crosses a table cell's border.
  bool DeleteContent(int32_t logPosition, int32_t length);
  void SplitTextRun(int32_t runIndex, int32_t offset);
  void JoinRuns(int32_t runIndex);  // undoes a split at runIndex + 1

  // Editing inside the story (Editing.cpp).  InsertText grows the text run
  // at the position (or the one ending there) when its formatting is equal,
  // else adds a run; InsertParagraphAt splits the paragraph at the position,
  // both halves keeping its formatting and list, the new mark taking the
  // formatting given (-1: the text's before it).  Positions after the insert
  // move on.  False, nothing changed, outside [0, DocumentEndLogPosition()].
  bool InsertText(int32_t logPosition, std::u16string_view text, int32_t characterPropertiesIndex,
                  int32_t characterStyleIndex);
  bool InsertParagraphAt(int32_t logPosition, int32_t characterPropertiesIndex = -1,
                         int32_t characterStyleIndex = -1);
  // A run boundary at the position (a text run is split); the index of the
  // run that starts there.
  int32_t SplitRunAt(int32_t logPosition);

  std::vector<Field> Fields;
  std::vector<Bookmark> Bookmarks;
  std::vector<RangePermission> RangePermissions;
  std::vector<std::unique_ptr<Table>> Tables;

  int32_t AddField(Field field);
  int32_t FindFieldByRunIndex(int32_t runIndex) const;
  const Bookmark* FindBookmark(std::u16string_view name) const;
  void CreateBookmark(int32_t start, int32_t length, std::u16string name, bool hidden = false);
  void ApplyRangePermission(int32_t start, int32_t end, std::u16string userName, std::u16string group);
  Table& CreateTable(TableCell* parentCell);
  void RemoveTable(Table& table);
  // Binds a cell to its paragraphs (the table-cells manager).
  void InitializeTableCell(TableCell& cell, int32_t startParagraph, int32_t endParagraph);
  void AddNumberingListToParagraph(int32_t paragraphIndex, int32_t listIndex, int32_t levelIndex);
  // Empties the story back to one empty paragraph.
  void Clear();

 private:
  int32_t InsertMark(RunKind kind, int32_t characterPropertiesIndex, int32_t characterStyleIndex);
  DocumentModel* model_;
  PieceTableKind kind_;
  std::u16string text_;
  std::vector<Run> runs_;
  std::vector<Paragraph> paragraphs_;
  bool mergeAllowed_ = true;
};

struct PageInfo {
  int32_t Width = 12240, Height = 15840;
  bool Landscape = false;
  int32_t PaperKind = 1;  // Windows paper numbers: 1 Letter, 5 Legal, 9 A4 ...; 0 Custom
  // A missing width or height comes from the paper kind (Letter when the kind
  // is unknown); then the kind is the known paper within 240 twips of the
  // size (either orientation), else Custom.
  void ValidatePaperKind();
};
struct MarginsInfo {
  int32_t Left = 1800, Right = 1800, Top = 1440, Bottom = 1440;
  int32_t Gutter = 0, GutterAlignment = 0, HeaderOffset = 720, FooterOffset = 720;
};
struct ColumnInfo { int32_t Width = 0, Space = 0; };
struct ColumnsInfo {
  int32_t ColumnCount = 1, Space = 720;
  bool EqualWidthColumns = true, DrawVerticalSeparator = false;
  std::vector<ColumnInfo> Columns;
};
struct LineNumberingInfo {
  int32_t Step = 0, Distance = 0, StartingLineNumber = 1;
  LineNumberingRestart NumberingRestartType = LineNumberingRestart::NewPage;
};
struct PageNumberingInfo {
  NumberingFormat Format = NumberingFormat::Decimal;
  char16_t ChapterSeparator = u'.';
  int32_t ChapterHeaderStyle = 0, FirstPageNumber = -1;
  bool ContinueNumbering = true;
};
struct GeneralSectionInfo {
  SectionStartType StartType = SectionStartType::NextPage;
  bool DifferentFirstPage = false, OnlyAllowEditingOfFormFields = false;
  int32_t FirstPagePaperSource = 0, OtherPagePaperSource = 0;
  richedit::TextDirection TextDirection = richedit::TextDirection::LeftToRightTopToBottom;
  VerticalAlignment VerticalTextAlignment = VerticalAlignment::Top;
};
struct SectionFootNote {
  FootNotePosition Position = FootNotePosition::BottomOfPage;
  int32_t StartingNumber = 1;
  LineNumberingRestart NumberingRestartType = LineNumberingRestart::Continuous;
  NumberingFormat Format = NumberingFormat::Decimal;
  std::u16string FormatCounterValue(int32_t value) const;
};

enum class HeaderFooterType : int32_t { First = 0, Odd = 1, Even = 2 };

struct HeaderFooter {
  std::unique_ptr<PieceTable> Content;
  bool LinkedToPrevious = false;
};

struct Section {
  int32_t FirstParagraphIndex = 0, LastParagraphIndex = 0;
  bool Hidden = false;
  PageInfo Page;
  MarginsInfo Margins;
  ColumnsInfo Columns;
  LineNumberingInfo LineNumbering;
  PageNumberingInfo PageNumbering;
  GeneralSectionInfo GeneralSettings;
  SectionFootNote FootNote;
  SectionFootNote EndNote{FootNotePosition::EndOfDocument, 1, LineNumberingRestart::Continuous,
                          NumberingFormat::LowerRoman};
  std::array<std::unique_ptr<HeaderFooter>, 3> Headers, Footers;
  HeaderFooter* Header(HeaderFooterType type) const { return Headers[size_t(type)].get(); }
  HeaderFooter* Footer(HeaderFooterType type) const { return Footers[size_t(type)].get(); }
};

struct StyleBase {
  std::u16string StyleName;
  int32_t Parent = -1;
  bool Primary = false, Hidden = false, SemiHidden = false, Deleted = false;
};
struct CharacterStyle : StyleBase {
  int32_t CharacterPropertiesIndex = 0;
  int32_t LinkedStyle = -1;
};
struct ParagraphStyle : StyleBase {
  int32_t CharacterPropertiesIndex = 0, ParagraphPropertiesIndex = 0, TabsIndex = 0, FrameIndex = 0;
  int32_t NextParagraphStyle = -1, LinkedStyle = -1;
  int32_t NumberingListIndex = -1, ListLevelIndex = 0;
  bool AutoUpdate = false;
};
struct TableConditionalStyle {
  int32_t TablePropertiesIndex = 0, RowPropertiesIndex = 0, CellPropertiesIndex = 0;
  int32_t ParagraphPropertiesIndex = 0, CharacterPropertiesIndex = 0, TabsIndex = 0;
};
struct TableStyle : StyleBase, TableConditionalStyle {
  std::vector<std::pair<ConditionalTableStyleFormattingType, TableConditionalStyle>> ConditionalStyles;
  TableConditionalStyle& GetStyleSafe(ConditionalTableStyleFormattingType type);
};
struct TableCellStyle : StyleBase {
  int32_t CellPropertiesIndex = 0, ParagraphPropertiesIndex = 0, CharacterPropertiesIndex = 0;
};
struct NumberingListStyle : StyleBase {
  int32_t NumberingListIndex = -1;
};

template <class S>
struct StyleCollection {
  std::vector<S> Items;
  int32_t Add(S style) { Items.push_back(std::move(style)); return int32_t(Items.size()) - 1; }
  int32_t Count() const { return int32_t(Items.size()); }
  S& operator[](int32_t i) { return Items.at(size_t(i)); }
  const S& operator[](int32_t i) const { return Items.at(size_t(i)); }
  int32_t GetStyleIndexByName(std::u16string_view name, bool ignoreCase = false) const;
};

struct ListLevel {
  richedit::ListLevelProperties ListLevelProperties;
  int32_t CharacterPropertiesIndex = 0, ParagraphPropertiesIndex = 0, TabsIndex = 0;
  int32_t ParagraphStyleIndex = -1;
};
inline constexpr int kListLevelCount = 9;

struct AbstractNumberingList {
  int32_t Id = 0, TemplateCode = 0;
  std::array<ListLevel, kListLevelCount> Levels;
  int32_t StyleLinkIndex = -1, NumberingStyleReferenceIndex = -1;
  NumberingType Type() const;
};

struct NumberingListLevel {
  bool IsOverride = false;  // Level replaces the abstract list's level
  bool OverrideStart = false;
  int32_t NewStart = 1;
  ListLevel Level;
};

struct NumberingList {
  int32_t AbstractNumberingListIndex = 0, Id = 0;
  std::array<NumberingListLevel, kListLevelCount> Levels;
};

struct Note {
  std::unique_ptr<PieceTable> Content;
};
struct Comment {
  std::unique_ptr<PieceTable> Content;
  std::u16string Author, Initials, Date;
  int32_t Start = 0, End = 0;  // commented range in the main text
  int32_t ParentComment = -1;
};

struct FloatingObject {
  std::u16string Name;
  FloatingObjectProperties Properties;
  richedit::Shape Shape;
  bool IsTextBox = false;
  int32_t ImageIndex = -1;  // picture content
  Size32 OriginalSize;
  TextBoxProperties TextBox;
  std::unique_ptr<PieceTable> TextBoxContent;
};

struct InlinePicture {
  int32_t ImageIndex = -1;
  float ScaleX = 100.0f, ScaleY = 100.0f;
  Size32 OriginalSize;
  bool LockAspectRatio = true, PseudoInline = false, NotToStore = false;
  Color FillColor = 0;
};

struct OfficeImage {
  OfficeImageFormat RawFormat = OfficeImageFormat::None;
  std::vector<uint8_t> Bytes;
  Size32 SizeInPixels;
  int32_t DpiX = 96, DpiY = 96;
  std::u16string Uri;
  // Metafiles: the size their header (or the reader) states; rasters leave it empty.
  Size32 MetafileSizeInHundredthsOfMillimeter;
  Size32 SizeInTwips() const;
  Size32 SizeInHundredthsOfMillimeter() const;
};

// Images keyed by their content: equal bytes (and address) give the same index.
class ImageCache {
 public:
  int32_t AddImage(OfficeImage image);
  const OfficeImage& operator[](int32_t i) const { return images_.at(size_t(i)); }
  int32_t Count() const { return int32_t(images_.size()); }

 private:
  std::vector<OfficeImage> images_;
  std::vector<std::pair<uint32_t, int32_t>> byChecksum_;  // sorted by checksum
};

// The fonts the document names, with the Windows character set of each
// (2 for the symbol fonts, else 0).
class FontCache {
 public:
  int32_t CalcFontIndex(std::u16string_view name);
  const std::u16string& Name(int32_t index) const { return names_.at(size_t(index)); }
  int32_t Count() const { return int32_t(names_.size()); }
  static int32_t Charset(std::u16string_view name);

 private:
  std::vector<std::u16string> names_;
};

struct DocumentCapabilities {
  bool ParagraphsAllowed = true, TablesAllowed = true, SectionsAllowed = true;
  bool HeadersFootersAllowed = true, FootNotesAllowed = true, EndNotesAllowed = true;
  bool BookmarksAllowed = true, HyperlinksAllowed = true, InlinePicturesAllowed = true;
  bool FloatingObjectsAllowed = true, ParagraphFramesAllowed = true, TabSymbolAllowed = true;
  bool CharacterStyleAllowed = true, ParagraphStyleAllowed = true, TableStyleAllowed = true;
  bool BulletedListAllowed = true, SimpleListAllowed = true, MultiLevelListAllowed = true;
};

struct DocumentProperties {
  int32_t DefaultTabWidth = 720;
  bool HyphenateDocument = false, DifferentOddAndEvenPages = false, DisplayBackgroundShape = false;
  Color PageBackColor = 0;
  richedit::UpdateDocVariablesBeforePrint UpdateDocVariablesBeforePrint = richedit::UpdateDocVariablesBeforePrint::Auto;
};

struct ProtectionProperties {
  bool EnforceProtection = false;
  richedit::ProtectionType ProtectionType = richedit::ProtectionType::None;
  std::vector<uint8_t> PasswordHash, PasswordPrefix, Word2003PasswordHash;
  int32_t HashAlgorithmType = 0, HashIterationCount = 0;
};

struct EncryptionProperties {
  std::u16string Password;
  int32_t TryCount = 1;  // passwords asked for before a load fails
  bool IsEncrypted = false;
};

struct FieldMapData {
  int32_t FieldType = 0;  // 0 Null, 1 DbColumn
  std::u16string ColumnName, MappedName;
  int32_t ColumnIndex = -1, MergeFieldNameLanguageId = 0;
  bool DynamicAddress = false;
};
struct MailMergeProperties {
  std::u16string ConnectionString, Query, DataSource;
  std::vector<FieldMapData> FieldsMapData;
};

struct WebSettings {
  int32_t LeftMargin = 0, TopMargin = 0, RightMargin = 0, BottomMargin = 0;
  bool IsBodyMarginsSet = false;
};

// Per-format options that the document keeps for every load or save; the
// format layer derives its option classes from this.
class FormatOptions {
 public:
  virtual ~FormatOptions() = default;
};

// Receives the progress of loads and saves (the view's busy indication).
class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void Begin(std::u16string_view displayName, int64_t minimum, int64_t maximum, int64_t current) = 0;
  virtual void SetProgress(int64_t value) = 0;
  virtual void End() = 0;
};

struct UnitConverter {
  static int32_t TwipsToModelUnits(int32_t v) { return v; }
  static int32_t ModelUnitsToTwips(int32_t v) { return v; }
  static int32_t DocumentsToModelUnits(int32_t v) { return int32_t(v * 24 / 5); }
  static int32_t PointsToModelUnits(int32_t v) { return v * 20; }
  static float PointsToModelUnitsF(float v) { return v * 20.0f; }
  static int32_t PixelsToModelUnits(int32_t v, int32_t dpi) { return dpi ? int32_t(int64_t(v) * 1440 / dpi) : 0; }
  static int32_t EmuToModelUnits(int64_t v) { return int32_t(v / 635); }
  static int64_t ModelUnitsToEmu(int32_t v) { return int64_t(v) * 635; }
  static int32_t HundredthsOfMillimeterToModelUnitsRound(int32_t v) { return int32_t((int64_t(v) * 1440 + 1270) / 2540); }
  static int32_t ModelUnitsToHundredthsOfMillimeter(int32_t v) { return int32_t((int64_t(v) * 2540 + 720) / 1440); }
  static int32_t FDToModelUnits(int32_t v) { return int32_t(int64_t(v) * 60000 / 65536); }
  static int32_t ModelUnitsToFD(int32_t v) { return int32_t(int64_t(v) * 65536 / 60000); }
  static int32_t DegreeToModelUnits(float v) { return int32_t(v * 60000.0f); }
  static float ModelUnitsToDegree(int32_t v) { return float(v) / 60000.0f; }
  static float ModelUnitsToPointsF(int32_t v) { return float(v) / 20.0f; }
};

class DocumentModel {
 public:
  DocumentModel();
  DocumentModel(const DocumentModel&) = delete;
  DocumentModel& operator=(const DocumentModel&) = delete;
  ~DocumentModel();

  PieceTable& MainPieceTable() { return *main_; }
  const PieceTable& MainPieceTable() const { return *main_; }
  std::vector<PieceTable*> GetPieceTables() const;  // main, headers, footers, notes, comments, text boxes
  std::unique_ptr<PieceTable> CreatePieceTable(PieceTableKind kind);

  std::vector<Section> Sections;
  HeaderFooter& AddHeader(Section& section, HeaderFooterType type);
  HeaderFooter& AddFooter(Section& section, HeaderFooterType type);

  PropertyCache<CharacterProperties> CharacterPropertiesCache;
  PropertyCache<ParagraphProperties> ParagraphPropertiesCache;
  PropertyCache<FrameProperties> FramePropertiesCache;
  PropertyCache<TabFormattingInfo> TabsCache;
  PropertyCache<TableProperties> TablePropertiesCache;
  PropertyCache<TableRowProperties> TableRowPropertiesCache;
  PropertyCache<TableCellProperties> TableCellPropertiesCache;

  CharacterProperties DefaultCharacterProperties;
  ParagraphProperties DefaultParagraphProperties;
  TableProperties DefaultTableProperties;

  StyleCollection<ParagraphStyle> ParagraphStyles;  // 0: "Normal"
  StyleCollection<CharacterStyle> CharacterStyles;  // 0: "Default Paragraph Font"
  StyleCollection<TableStyle> TableStyles;          // 0: "Normal Table"
  StyleCollection<TableCellStyle> TableCellStyles;
  StyleCollection<NumberingListStyle> NumberingListStyles;
  void LinkStyles(int32_t paragraphStyle, int32_t characterStyle);

  std::vector<AbstractNumberingList> AbstractNumberingLists;
  std::vector<NumberingList> NumberingLists;
  // The level in force for a list instance: the override or the abstract level.
  const ListLevel& GetListLevel(int32_t numberingListIndex, int32_t levelIndex) const;
  // A template code no list or level of the document uses yet.
  int32_t GenerateNewTemplateCode() const;
  // New bullet ("\u00B7" in Symbol) or simple ("%N:s.") list of nine levels,
  // indented by the default tab width per level; gives the list instance's index.
  int32_t InsertDefaultBulletNumberingList();
  int32_t InsertDefaultSimpleNumberingList();
  // No paragraph or style of any story uses the list.
  bool CanRemoveNumberingList(int32_t numberingListIndex) const;
  int32_t GetListLevelStart(int32_t numberingListIndex, int32_t levelIndex) const;

  std::vector<Note> FootNotes, EndNotes;
  std::vector<Comment> Comments;
  std::vector<FloatingObject> FloatingObjects;
  std::vector<InlinePicture> InlinePictures;
  ImageCache Images;
  int32_t AddFootNote();
  int32_t AddEndNote();
  int32_t AddComment();
  // A note is referenced when a reference run outside its own text names it.
  bool IsNoteReferenced(bool footNote, int32_t noteIndex) const;
  // Floating objects get z-orders 0, 1, ... in their present order.
  void NormalizeZOrder();
  FontCache Fonts;

  richedit::DocumentCapabilities DocumentCapabilities;
  richedit::DocumentProperties DocumentProperties;
  richedit::ProtectionProperties ProtectionProperties;
  richedit::EncryptionProperties EncryptionProperties;
  std::vector<std::pair<std::u16string, std::u16string>> Variables;
  richedit::MailMergeProperties MailMergeProperties;
  richedit::WebSettings WebSettings;
  richedit::UnitConverter UnitConverter;

  // Merged ("actual") formatting: direct, then styles (for text in a table
  // also the table's style), then defaults.
  CharacterProperties MergedCharacterProperties(const PieceTable& pieceTable, const Run& run) const;
  ParagraphProperties MergedParagraphProperties(const Paragraph& paragraph) const;
  CharacterProperties StyleCharacterProperties(int32_t characterStyle) const;
  CharacterProperties ParagraphStyleCharacterProperties(int32_t paragraphStyle) const;
  // The numbering list and level that a paragraph of this style takes from
  // the nearest style of its chain naming one; list -1 when none does or the
  // nearer style removes numbering.
  std::pair<int32_t, int32_t> ParagraphStyleNumbering(int32_t paragraphStyle) const;
  ParagraphProperties ParagraphStyleParagraphProperties(int32_t paragraphStyle) const;
  bool IsRunHidden(const PieceTable& pieceTable, const Run& run) const;
  // Table formatting: direct, then the table style chain, then the defaults.
  // A cell also takes the style's conditional part when one is given.
  TableProperties MergedTableProperties(const Table& table) const;
  TableCellProperties MergedTableCellProperties(const TableCell& cell,
                                                std::optional<ConditionalTableStyleFormattingType> part = std::nullopt) const;

  // Load bracket.  BeginSetContent empties the document; EndSetContent
  // marks it unmodified.  Readers apply the last-paragraph rule themselves
  // (plain text keeps a final empty line).  Field results stay as read:
  // the codes that need a result recomputed (PAGE, NUMPAGES, TOC) need layout.
  void BeginSetContent();
  void EndSetContent(bool updateFields);
  void ClearDocument();
  // ClearDocument, and what a load set beside the text: styles (back to the
  // built-in ones), lists, variables, settings and defaults.
  void ResetDocument();

  DocumentFormat CurrentSaveFormat = DocumentFormat::Undefined;
  DocumentFormat DefaultSaveFormat = DocumentFormat::OpenXml;
  std::u16string CurrentFileName;
  bool CanSaveToCurrentFile = true;
  std::u16string DefaultFileName = u"Document";
  bool Modified = false;

  // Options every load or save of a format starts from (owned).
  std::vector<std::pair<DocumentFormat, std::unique_ptr<FormatOptions>>> ImportOptions, ExportOptions;
  FormatOptions* PredefinedOptions(bool import, DocumentFormat format) const;

  // Notifications around loads and saves (format, options).
  std::function<void(DocumentFormat, FormatOptions*)> BeforeImport, BeforeExport, AfterExport;
  std::function<void()> ModifiedChanged;
  // Asks for the password of an encrypted file; false when none is given.
  std::function<bool(std::u16string& password)> QueryEncryptionPassword;
  // What a load could not read and left out, one text each; emptied when a
  // load begins.
  std::vector<std::u16string> Warnings;
  ProgressObserver* Progress = nullptr;  // not owned
  // A copy made only to be exported: walkers may leave changes in it.
  bool IsExportCopy = false;

 private:
  void AddBuiltInStyles();
  std::unique_ptr<PieceTable> main_;
};

}  // namespace richedit
