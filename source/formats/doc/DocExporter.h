// The Word 97-2003 writer: a walker over the document model that builds the
// three streams ("WordDocument", "1Table", "Data") in memory, story after
// story, then the table-stream structures and the FIB, and packs them into a
// compound file only when everything was built.
#pragma once

#include "formats/containers/richtext/DocumentModelExporter.h"
#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/doc/FormattedDiskPages.h"
#include "formats/doc/ListFormats.h"
#include "formats/doc/SectionTable.h"
#include "formats/doc/ShapeAnchors.h"
#include "formats/doc/StyleSheet.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Declared only by name because this header uses these types just through references and
// unique_ptr; the source file that destroys the exporter needs their full definitions.
class TdxDocFieldTable;
class TdxOfficeArtContent;
class TdxFileInformationBlock;

struct TdxDocDocumentExporterCompatibilityOptions {
  bool AllowNonLinkedListDefinitions = false;
};

class TdxDocDocumentExporterOptions : public TdxDocumentExporterOptions {
 public:
  // The source comes as the general options interface, which does not show Compatibility, so a
  // field added to this class is copied only if this override carries it over.
  void CopyFrom(const IdxExporterOptions& source) override;
  TdxDocDocumentExporterCompatibilityOptions Compatibility;
};

class TdxDocDocumentExporter : public IdxExporter {
 public:
  const TdxFileDialogFilter& Filter() const override { return TdxFileDialogFilter::Doc(); }
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::Doc; }
  bool SupportsEncryption() const override { return false; }
  std::unique_ptr<IdxExporterOptions> SetupSaving() const override;
  bool SaveDocument(richedit::DocumentModel& model, TStream& stream, IdxExporterOptions& options) override;
};

class TdxExportDocFormat : public TdxExportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::Doc; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxCustomDocumentModelExporter> GetExporter(richedit::DocumentModel& model,
                                                              std::shared_ptr<IdxExporterOptions> options) const override;
  std::shared_ptr<IdxExporter> GetDocumentExporter() const override { return std::make_shared<TdxDocDocumentExporter>(); }
};

// Packs character (CHPX) and paragraph (PAPX) entries into 512-byte pages
// and keeps the bin tables; oversized paragraph lists and row properties go
// to "Data".
class TdxFKPWriter {
 public:
  // Byte offset of the first character in the main stream: 0x800 is 2048, or four pages of 512
  // bytes. FileOffset builds on it, so the text has to begin exactly there or every page entry
  // points to the wrong bytes.
  static constexpr int32_t kTextStartPosition = 0x800;
  // The writer keeps a reference to the data stream, which therefore has to outlive it.
  explicit TdxFKPWriter(ByteWriter& dataStream);

  void WriteTextRun(int32_t cp, const std::vector<uint8_t>& grpprl);
  void WriteParagraph(int32_t cp, uint16_t styleIndex, const std::vector<uint8_t>& grpprl);
  void WriteTableProperties(int32_t cp, uint16_t styleIndex, const std::vector<uint8_t>& grpprl);
  // The page being filled of each kind is held apart from FPages, so Pages() and the bin tables
  // are to be read only after this call.
  void Finish(int32_t finalCp);

  const ByteWriter& Pages() const { return FPages; }
  const TdxBinTable& CharactersBinTable() const { return FCharactersBinTable; }
  const TdxBinTable& ParagraphsBinTable() const { return FParagraphsBinTable; }

 private:
  // Turns a character position into a byte offset, with two bytes for each UTF-16 unit: cp 10
  // gives 2048 + 20 = 2068. The cp counts from the start of the whole text, not of the current
  // story. The result fits in int32_t up to cp 1073740799.
  static int32_t FileOffset(int32_t cp) { return kTextStartPosition + 2 * cp; }
  // The result tells whether the entry was taken; a page has a fixed size, so a full one has to be
  // completed and the entry tried again on a new page.
  bool TryAddCharacter(int32_t fc, const std::vector<uint8_t>& grpprl);
  bool TryAddParagraph(int32_t fc, uint16_t styleIndex, const std::vector<uint8_t>& grpprl);
  void CompleteCharacterPage(int32_t fc);
  void CompleteParagraphPage(int32_t fc);

  ByteWriter& FData;
  ByteWriter FPages;
  std::unique_ptr<TdxCHPXFormattedDiskPage> FCharacterPage;
  std::unique_ptr<TdxPAPXFormattedDiskPage> FParagraphPage;
  int32_t FLastParagraphPosition = 510;
  TdxBinTable FCharactersBinTable, FParagraphsBinTable;
};

// Bookmarks collected while the text is written, written as the name
// table and the start and end tables.
class TdxDocBookmarkWriter {
 public:
  void AddBookmarkStart(const std::u16string& name, int32_t cp);
  void AddBookmarkEnd(const std::u16string& name, int32_t cp);
  void Write(ByteWriter& table, int32_t lastCp, TdxFileInformationBlock& fib) const;

 private:
  // Start and end meet under the bookmark's name, so two bookmarks of the same name would share
  // one entry. Iteration runs in name order, not in text order.
  std::map<std::u16string, std::pair<int32_t, int32_t>> FRanges;
};

// Range-edit permissions in the order in which they end.
class TdxDocRangeEditPermissionWriter {
 public:
  void AddPermissionStart(const richedit::RangePermission& permission, int32_t cp);
  void AddPermissionEnd(const richedit::RangePermission& permission, int32_t cp);
  void Write(ByteWriter& table, int32_t lastCp, TdxFileInformationBlock& fib) const;

 private:
  // Not const, since it can add a name to FUsers; the id has 16 bits, which limits how many users
  // can be told apart.
  uint16_t GetUserIdByName(const std::u16string& name);
  // Keyed by address, so a permission object must stay alive and in place from its start to its
  // end.
  std::map<const richedit::RangePermission*, int32_t> FStarts;
  // Start, end and user id of one permission share the same index in these vectors, so they must
  // grow together.
  std::vector<int32_t> FStartPositions, FEndPositions;
  std::vector<uint16_t> FUserIds;
  std::vector<std::u16string> FUsers;
};

class TdxDocExporter : public TdxDocumentModelExporter {
 public:
  // Story states of the text stream.
  enum : uint8_t {
    // The values have a gap, as 3 and 4 are absent, so they suit a map key, as in FFieldTables,
    // but not a dense array index.
    StateMain = 0, StateFootNotes = 1, StateHeaders = 2, StateComments = 5, StateEndNotes = 6, StateTextBoxes = 7,
    StateHeaderTextBoxes = 8
  };

  TdxDocExporter(richedit::DocumentModel* model, std::shared_ptr<IdxExporterOptions> options);
  // Defined out of line because the unique_ptr members hold types that are incomplete here; a
  // destructor generated in this header would not compile.
  ~TdxDocExporter() override;
  const char* ClassName() const override { return "TdxDocExporter"; }
  // Builds the whole file in memory, then writes it to the output.
  void Export(TStream& output) override;

  int32_t CurrentCharacterPosition() const { return FCurrentCharacterPosition; }

 protected:
  void ExportEndNoteRun(const richedit::Run& run) override;
  void ExportFieldCodeEndRun(const richedit::Run& run) override;
  void ExportFieldCodeStartRun(const richedit::Run& run) override;
  void ExportFieldResultEndRun(const richedit::Run& run) override;
  void ExportFootNoteRun(const richedit::Run& run) override;
  void ExportInlinePictureRun(const richedit::Run& run) override;
  void ExportFloatingObjectAnchorRun(const richedit::Run& run) override;
  int32_t ExportParagraph(int32_t paragraphIndex) override;
  void ExportParagraphRun(const richedit::Run& run) override;
  void ExportRow(richedit::TableRow& row, const TdxTableInfo& tableInfo) override;
  void ExportSection(const richedit::Section& section) override;
  // Left empty so that the walk over the sections puts no header text into the main story;
  // ExportHeadersFooters writes it as a story of its own.
  void ExportSectionHeadersFooters(const richedit::Section&) override {}
  void ExportSectionRun(const richedit::Run& run) override;
  int32_t ExportTable(const TdxTableInfo& tableInfo) override;
  void ExportTextRun(const richedit::Run& run) override;
  // Keeps hidden runs in the walk, so hidden text reaches the file instead of being lost on
  // saving.
  bool ShouldExportHiddenText() const override { return true; }
  void ExportBookmarkStart(const richedit::Bookmark& bookmark) override;
  void ExportBookmarkEnd(const richedit::Bookmark& bookmark) override;
  void ExportRangePermissionStart(const richedit::RangePermission& permission) override;
  void ExportRangePermissionEnd(const richedit::RangePermission& permission) override;
  virtual void WriteClosingParagraph();

 private:
  // Holds lengths in characters for each story, not positions.
  struct TextStreamBorders {
    int32_t MainDocumentLength = 0, FootNotesTextLength = 0, HeadersFootersTextLength = 0, CommentsTextLength = 0,
            EndNotesTextLength = 0, TextBoxesTextLength = 0, HeaderTextBoxesTextLength = 0;
    // Main text alone does not count: lengths of 120 for the main text and 0 elsewhere give false,
    // while 14 characters of footnotes give true. The answer is final only when all the stories
    // have been written.
    bool ShouldWriteEmptyParagraphAtEnd() const {
      return FootNotesTextLength || HeadersFootersTextLength || CommentsTextLength || EndNotesTextLength ||
             TextBoxesTextLength || HeaderTextBoxesTextLength;
    }
  };
  struct NoteTables {
    std::vector<int32_t> References, TextPositions;
  };
  // The text boxes of the main document or of the headers, and their story tables.
  struct TextBoxesState {
    // The piece tables belong to the model and are not owned here. Iteration follows ascending
    // shape identifiers, not the order of the anchors in the text.
    std::map<int32_t, richedit::PieceTable*> TextBoxes;  // by shape identifier
    std::vector<int32_t> Positions;
    std::vector<int32_t> Identifiers;  // 0 for the closing entry
    TdxBreakDescriptorTable BreakDescriptors;
  };

  void CreateStyleSheet();
  void CreateLists();
  std::unique_ptr<TdxDocListLevel> CreateListLevel(const richedit::ListLevel& level, int32_t index);
  // All stories share one text stream and one running character counter, so changing their order
  // shifts the positions of everything after. The main text has to precede the notes and text
  // boxes that its runs refer to.
  void ExportStories();
  void ExportNotes(bool footNotes);
  void ExportHeadersFooters();
  void ExportTextBoxes(bool main);
  void WriteInlinePicture(const richedit::Run& run, const richedit::InlinePicture& picture);
  void WriteFloatingObjectsInfo(TdxFileInformationBlock& fib);
  void WriteFileStructures();
  void Write(TStream& output);
  void BeginDocumentPart(uint8_t state);
  // Position within the current story: if the part began at 120 and the counter stands at 135,
  // this gives 15. It is right only after BeginDocumentPart was called for the story.
  int32_t PartCharacterPosition() const { return FCurrentCharacterPosition - FCurrentDocumentPartStart; }
  void ExportStoryPieceTable(richedit::PieceTable& pieceTable);

  void WriteText(std::u16string_view text, const richedit::Run* run, bool special);
  void WriteCharacters(std::u16string_view text);
  void WriteDefaultParagraph(bool withCharacter);
  void WriteNoteReference(const richedit::Run& run, bool footNote);
  // Each story has its own field table, looked up by its state, so the result depends on the part
  // begun last.
  TdxDocFieldTable& FieldTable();
  // Not const, since it can extend FFontNames; an index already handed out stays valid only while
  // the names keep their order, and the list is complete only after the styles and text are done.
  int32_t GetFontIndexByName(const std::u16string& name);
  // The model numbers each kind of style separately, so the same number can mean different entries
  // in the style sheet; hence one mapping for each kind. These lookups need the sheet from
  // CreateStyleSheet.
  int32_t ParagraphStyleIndex(int32_t modelStyle) const;
  int32_t CharacterStyleIndex(int32_t modelStyle) const;
  int32_t TableStyleIndex(int32_t modelStyle) const;
  int32_t NumberingStyleIndex(int32_t modelStyle) const;
  std::unique_ptr<TdxStyleDescriptionBase> TableStyleDescription(int32_t modelIndex);
  int32_t RunIndexOf(const richedit::Run& run) const;
  std::vector<uint8_t> CharacterModifiers(const richedit::Run* run, bool special);
  std::vector<uint8_t> ParagraphModifiers(const richedit::Paragraph& paragraph);
  std::vector<uint8_t> TableRowModifiers(const richedit::TableRow& row, int32_t depth);
  // Appends to the caller's writer rather than returning a list, so the table settings can become
  // part of a longer property list.
  static void WriteTableModifiers(ByteWriter& w, const richedit::TableProperties& properties);
  std::vector<uint8_t> SectionModifiers(const richedit::Section& section);
  std::vector<uint8_t> StyleCharacterModifiers(const richedit::CharacterProperties& properties);
  // The style is optional, and tabs is a pointer too, so a caller can have properties without
  // either.
  std::vector<uint8_t> StyleParagraphModifiers(const richedit::ParagraphProperties& properties,
                                               const richedit::TabFormattingInfo* tabs,
                                               const richedit::ParagraphStyle* style = nullptr);

  TStream* FOutputStream = nullptr;
  ByteWriter FMainStream, FTableStream, FDataStream;
  // Refers to FDataStream, so it must stay declared after it: members are destroyed in reverse
  // order, and the writer then goes first.
  std::unique_ptr<TdxFKPWriter> FFkpWriter;
  ByteWriter FSepxStream;
  TdxSectionPropertiesHelper FSections;
  std::unique_ptr<TdxDocStyleSheet> FStyleSheet;
  std::map<std::u16string, int32_t> FStyleNames;
  std::vector<std::u16string> FFontNames;
  std::map<uint8_t, std::unique_ptr<TdxDocFieldTable>> FFieldTables;
  // Fields can nest, so the open ones are kept as a list of pointers to the model's own objects.
  std::vector<richedit::Field*> FOpenFields;
  NoteTables FFootNotes, FEndNotes;
  std::unique_ptr<TdxDocHeadersFootersPositions> FHeadersFootersPositions;
  TdxDocBookmarkWriter FBookmarks;
  TdxDocRangeEditPermissionWriter FPermissions;
  std::vector<std::vector<int32_t>> FGrids;
  std::vector<std::optional<richedit::TableFloatingPosition>> FCellTablePositions;
  std::unique_ptr<TdxDocListFormatInformation> FListInfo;
  std::unique_ptr<TdxDocListOverrideFormatInformation> FListOverrideInfo;
  TdxDocumentFileRecords FDocFileRecords;
  // Runs on through all the stories and must not restart with a new one, because file offsets are
  // computed from it; FCurrentDocumentPartStart supplies the story's origin.
  int32_t FCurrentCharacterPosition = 0;
  int32_t FCurrentDocumentPartStart = 0;
  uint8_t FState = StateMain;
  TextStreamBorders FTextStreamBorders;
  std::unique_ptr<TdxOfficeArtContent> FArtContent;
  // Shapes and text boxes are kept apart for the main text and the headers, because their
  // positions belong to different stories.
  TdxFileShapeAddressTable FMainShapeAddresses, FHeaderShapeAddresses;
  TextBoxesState FMainTextBoxes, FHeaderTextBoxes;
  int32_t FCurrentPictureIndex = 1;
  bool FHasPictures = false;
};

// The format's export entry (counted: the last end withdraws it).
void dxRegisterDocExportFormat();
// Calls must balance those of dxRegisterDocExportFormat: after two registrations the first call
// here leaves the entry in place and the second removes it.
void dxUnregisterDocExportFormat();
