// The reader of Word 97-2003 documents: the content builder cuts the file
// into object lists per story, and the importer builds the model from them
// (styles and lists, the main text with its sections, tables, fields and
// notes, the header and footer stories, settings, protection and
// variables).  Any failure leaves an empty document.
#pragma once

#include "formats/containers/richtext/ImporterExporter.h"
#include "formats/containers/richtext/ImportHelpers.h"
#include "formats/doc/Bookmarks.h"
#include "formats/doc/ContentBuilder.h"
#include "formats/doc/Fields.h"
#include "formats/doc/ListsImport.h"
#include "formats/doc/StylesImport.h"
#include "formats/doc/TablesImporter.h"

#include <map>
#include <memory>
#include <vector>

struct TdxDocTableCellHorizontalMerging {
  int32_t FFirstCellIndex = 0;
  int32_t FCount = 0;  // cells merged into the first one, the first included
};

class TdxDocFloatingObjectBase;
class TdxDocImporter;

// The import state of one piece table (a story being imported).
class TdxDocImportPieceTableInfo {
 public:
  TdxDocImportPieceTableInfo(TdxDocImporter& importer, richedit::PieceTable& pieceTable)
      : FPieceTable(pieceTable),
        FPieceTableInfo(pieceTable),
        FFieldsImporter(pieceTable, FPieceTableInfo.FFieldInfoStack),
        FTablesImporter(importer, pieceTable) {}
  richedit::PieceTable& FPieceTable;
  TdxImportPieceTableInfo FPieceTableInfo;
  TdxDocFieldsImporter FFieldsImporter;
  TdxDocTablesImporter FTablesImporter;
};

class TdxDocImporter : public TdxDocumentModelImporter {
 public:
  TdxDocImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options);
  ~TdxDocImporter() override;

  [[noreturn]] static void ThrowInvalidDocFile();
  void AddCellsHorizontalMerging(const richedit::TableRow& row, int32_t firstCellIndex, int32_t count);
  std::vector<TdxDocTableCellHorizontalMerging> TakeCellsHorizontalMerging(const richedit::TableRow& row);
  TdxDocContentBuilder& ContentBuilder() { return *FContentBuilder; }
  const TdxDocDocumentImporterOptions* DocOptions() const;
  bool IsContainsParagraphFrame() const { return FIsContainsParagraphFrame; }

 protected:
  void ImportCore(TStream& stream) override;
  [[noreturn]] void ThrowInvalidFile() override;
  virtual void ImportDocumentContent();
  virtual void ImportStories();
  virtual void InitializeDocumentDefaults();

 private:
  using Handler = void (TdxDocImporter::*)(TdxDocObjectBase&, TdxDocImportPieceTableInfo&);

  void ImportMainText();
  void ImportHeadersFooters();
  void ImportDocumentSettings();
  void ImportPieceTable(richedit::PieceTable& pieceTable, const TdxDocObjectCollection& objects);
  void ImportObject(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void FinishPieceTable(TdxDocImportPieceTableInfo& info);

  void InsertText(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertTextCore(TdxDocObjectBase& object, const std::u16string& raw, TdxDocImportPieceTableInfo& info);
  void InsertTextAfterFieldCharacter(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertParagraphObject(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertTableCell(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertTableRow(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertSectionObject(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertFieldBegin(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertFieldSeparator(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertFieldEnd(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertHyperlinkData(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertFootNote(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertEndNote(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertNoteNumber(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertInlineImage(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertFloatingPicture(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void InsertTextBox(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  // Appends the anchor of a floating object made from the object's formatting and shape.
  int32_t InsertFloatingObjectAnchor(const TdxDocFloatingObjectBase& object, richedit::FloatingObject model,
                                     TdxDocImportPieceTableInfo& info);
  void Skip(TdxDocObjectBase&, TdxDocImportPieceTableInfo&) {}

  void InsertNote(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info, bool footNote);
  int32_t InsertParagraph(TdxDocObjectBase& object, TdxDocImportPieceTableInfo& info);
  void ApplyParagraphProperties(richedit::PieceTable& pieceTable, int32_t paragraphIndex,
                                const TdxDocPropertyContainer& container);
  void ApplyNumbering(richedit::PieceTable& pieceTable, int32_t paragraphIndex, const TdxParagraphInfo& info);
  void ApplySectionProperties(const TdxDocPropertyContainer& container);
  // The input formatting from a run's character information (Algorithm of
  // delayed formatting: a run with inverted toggles keeps it for later).
  void SetInputCharacterFormatting(const TdxDocPropertyContainer* container, TdxImportInputPosition& position,
                                   bool delayInverted);
  void RegisterDelayedFormatting(richedit::PieceTable& pieceTable, int32_t runIndex,
                                 const TdxDocPropertyContainer* container);
  void ResolveDelayedFormatting();
  static std::u16string NormalizeText(std::u16string_view text);

  std::vector<std::unique_ptr<TdxDocImportPieceTableInfo>> FImportInfoStack;
  std::unique_ptr<TdxDocContentBuilder> FContentBuilder;
  int32_t FCurrentSectionIndex = 0;
  std::unique_ptr<TdxDocStylesImportHelper> FStylesImportHelper;
  std::unique_ptr<TdxDocListsImportHelper> FListsImportHelper;
  struct DelayedRun {
    richedit::PieceTable* PieceTable;
    int32_t RunIndex;
    const TdxCharacterInfo* Info;
  };
  std::vector<DelayedRun> FDelayedFormatting;
  std::array<Handler, kDocObjectTypeCount> FDocObjectDispatcher{};
  std::map<const richedit::TableRow*, std::vector<TdxDocTableCellHorizontalMerging>> FCellsHorizontalMerging;
  bool FIsContainsParagraphFrame = false;
  // Where each object of the main text begins in the model.
  TdxDocPositionMap FMainTextPositions;
};
