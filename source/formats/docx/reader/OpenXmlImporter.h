// The DOCX reader: one TdxOpenXmlImporter reads one stream into one document
// model.  It decrypts a password-encrypted package, holds the package parts
// in memory with one relationship scope per part being read, reads the
// settings, notes and comments parts before the body, and keeps the
// destination stack, the story stack (main story, headers, footers, notes)
// and the attribute value readers that every destination uses.
#pragma once

#include "formats/containers/richtext/ImportHelpers.h"
#include "formats/containers/richtext/ImporterExporter.h"
#include "formats/docx/common/PackageFile.h"
#include "formats/docx/reader/Destinations.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TdxOpenXmlDocumentImporterOptions : public TdxDocumentImporterOptions {
 public:
  void CopyFrom(const IdxImporterOptions& source) override;
  // Malformed integers give their default instead of failing the load.
  bool IgnoreParseErrors = false;
};

struct TdxOpenXmlRelation {
  std::u16string FId, FType, FTarget, FTargetMode;
};

class TdxOpenXmlRelationCollection {
 public:
  const TdxOpenXmlRelation* LookupRelationById(std::u16string_view id) const;
  const TdxOpenXmlRelation* LookupRelationByType(std::u16string_view type) const;
  void Add(TdxOpenXmlRelation relation) { items_.push_back(std::move(relation)); }
  int32_t Count() const { return int32_t(items_.size()); }

 private:
  std::vector<TdxOpenXmlRelation> items_;
};

// The relations of the part being read and the streams and images already
// handed out for its relation ids.
struct TdxOpenXmlRelationScope {
  TdxOpenXmlRelationCollection Relations;
  std::map<std::u16string, TMemoryStream*> Streams;
  std::map<std::u16string, int32_t> Images;
};

namespace dxOpenXmlNamespaces {
inline constexpr std::u16string_view kWordProcessingML = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::u16string_view kRelationships =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::u16string_view kPackageRelationships =
    u"http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::u16string_view kWordProcessingShape =
    u"http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
}  // namespace dxOpenXmlNamespaces

// The table builder of one story: the stack of its open tables.
class TdxOpenXmlTablesImportHelper : public TdxTablesImportHelper {
 public:
  using TdxTablesImportHelper::TdxTablesImportHelper;

 protected:
  std::unique_ptr<TdxImportedTableInfo> CreateTableInfo(richedit::Table& table) override {
    return std::make_unique<TdxImportedTableInfo>(table);
  }
  richedit::TableCell& CreateCoveredCell(richedit::TableRow& row) override { return row.AddCell(); }
};

// What a style of the styles part left behind: its identifiers as written
// and the index of the model style it filled.
struct TdxOpenXmlStyleInfo {
  std::u16string StyleId, ParentStyleId, LinkedStyleId, NextStyleId;
  int32_t StyleIndex = -1;
  int32_t NumberingId = -1;  // from the style's numPr; -2 numbering removed
  int32_t ListLevelIndex = 0;
};

class TdxOpenXmlStyleInfoCollection {
 public:
  // The first record with the identifier (exact), or none.
  const TdxOpenXmlStyleInfo* FindById(std::u16string_view id) const;
  void Add(TdxOpenXmlStyleInfo info) { FItems.push_back(std::move(info)); }
  const std::vector<TdxOpenXmlStyleInfo>& Items() const { return FItems; }
  void Clear() { FItems.clear(); }

 private:
  std::vector<TdxOpenXmlStyleInfo> FItems;
};

struct TdxOpenXmlAbstractNumberingInfo {
  std::u16string AbstractNumberingListId;
  int32_t AbstractNumberingIndex = -1;
};

// A lvlOverride of a num: a new start, a level of its own, or both.
struct TdxOpenXmlListLevelOverride {
  int32_t LevelIndex = 0;
  int32_t NewStart = 0;
  bool OverrideStart = false;
  std::optional<richedit::ListLevel> Level;
  void SetNewStart(int32_t value);
  // Puts the override into the list's slot of its level.
  void GetOverrideListLevelCore(richedit::NumberingListLevel& slot) const;
};

struct TdxOpenXmlNumberingListInfo {
  int32_t Id = INT32_MIN;
  std::u16string AbstractNumberingListId;
  std::vector<TdxOpenXmlListLevelOverride> LevelOverrides;
  int32_t ListIndex = -1;
};

class TdxOpenXmlImporter : public TdxDocumentModelImporter {
 public:
  TdxOpenXmlImporter(richedit::DocumentModel& model, std::shared_ptr<IdxImporterOptions> options);
  ~TdxOpenXmlImporter() override;

  [[noreturn]] static void ThrowInvalidOpenXmlFile();
  // Raises the invalid-operation error when the stream is an encrypted package's container.
  static void CheckIsEncryptedFile(TStream& stream);
  // True for an OLE compound file; the position is set back to 0.
  static bool ValidateStream(TStream* stream);

  // Destination stack.
  void PushDestination(TdxDestinationPtr destination) { FDestinationStack.push_back(std::move(destination)); }
  TdxDestinationPtr PopDestination();
  // The effective destination of the top; null when the stack is empty.
  TdxDestination* PeekDestination() const;
  const std::vector<TdxDestinationPtr>& DestinationStack() const { return FDestinationStack; }
  // Reads the element the reader stands on (and everything in it) through
  // the destination; a reader error keeps what was read and records a
  // warning naming the part.
  void ImportContent(TdxXmlReader& reader, TdxDestinationPtr initialDestination, const std::u16string& partName);

  // Stories.
  TdxImportPieceTableInfo& PieceTableInfo() const { return *FPieceTableInfos.back(); }
  richedit::PieceTable& PieceTable() const { return PieceTableInfo().PieceTable(); }
  TdxImportInputPosition& Position() const { return PieceTableInfo().FPosition; }
  void PushCurrentPieceTable(richedit::PieceTable& pieceTable);
  richedit::PieceTable& PopCurrentPieceTable();
  // The fix-ups of a story that has been read: last paragraph, bookmarks, permissions.
  void FinishStory();
  void ResetPositionCharacterProperties();
  richedit::Section& CurrentSection() const;
  void SetCurrentSectionToLast();
  int32_t CurrentSectionIndex() const { return FCurrentSection; }

  // Attribute values (w: the WordprocessingML main namespace).
  static std::optional<std::u16string> ReadWpAttribute(const TdxXmlReader& reader, std::u16string_view name);
  static std::u16string ReadAttribute(const TdxXmlReader& reader, std::u16string_view name) {
    return ReadWpAttribute(reader, name).value_or(std::u16string());
  }
  static std::u16string ReadAttribute(const TdxXmlReader& reader, std::u16string_view name,
                                      std::u16string_view namespaceUri);
  static std::optional<std::u16string> ReadPlainAttribute(const TdxXmlReader& reader, std::u16string_view name);
  bool ConvertToBool(std::u16string_view text) const;
  bool GetWpSTOnOffValue(const TdxXmlReader& reader, std::u16string_view name, bool defaultValue = true) const;
  bool GetOnOffValue(std::u16string_view text, bool defaultValue) const;
  int32_t GetWpSTIntegerValue(const TdxXmlReader& reader, std::u16string_view name,
                              int32_t defaultValue = kUnsetInteger) const;
  int32_t GetIntegerValue(std::optional<std::u16string> text, int32_t defaultValue) const;
  richedit::Color GetWpSTColorValue(const TdxXmlReader& reader, std::u16string_view name,
                                    richedit::Color defaultValue = 0) const;
  static richedit::Color ParseColor(std::u16string_view text, richedit::Color defaultValue);
  richedit::ShadingPattern GetShadingPatternDef(const TdxXmlReader& reader, std::u16string_view name,
                                                richedit::ShadingPattern defaultValue) const;
  // An enumerated w attribute through a value table: absent or unknown gives the default.
  template <class Table, class T>
  T GetWpEnumValue(const TdxXmlReader& reader, std::u16string_view name, T defaultValue, const Table& table) const {
    const auto text = ReadWpAttribute(reader, name);
    return text ? table.GetKeyByStringDef(*text, defaultValue) : defaultValue;
  }
  static constexpr int32_t kUnsetInteger = INT32_MIN;

  // A hexadecimal w attribute (blanks around, no sign); the default when absent.
  int32_t GetWpSTHexIntegerValue(const TdxXmlReader& reader, std::u16string_view name, int32_t defaultValue) const;

  // Model style indexes by the identifiers of the styles part; -1 when unknown.
  virtual int32_t LookupParagraphStyleIndex(std::u16string_view styleId) const;
  virtual int32_t LookupCharacterStyleIndex(std::u16string_view styleId) const;
  virtual int32_t LookupTableStyleIndex(std::u16string_view styleId) const;
  virtual int32_t LookupTableCellStyleIndex(std::u16string_view styleId) const;
  // The model list of a numbering id, -1 when unknown.
  virtual int32_t LookupNumberingListIndex(int32_t numberingId) const;
  const TdxOpenXmlNumberingListInfo* FindNumberingListInfo(int32_t numberingId) const;

  // What the styles and numbering parts leave for the links made after them.
  TdxOpenXmlStyleInfoCollection FParagraphStyleInfos, FCharacterStyleInfos, FTableStyleInfos,
      FTableCellStyleInfos, FNumberingStyleInfos;
  std::vector<TdxOpenXmlAbstractNumberingInfo> FAbstractListInfos;
  std::vector<TdxOpenXmlNumberingListInfo> FListInfos;
  bool DefaultParagraphStyleProcessed = false, DefaultCharacterStyleProcessed = false,
       DefaultTableStyleProcessed = false, DefaultTableCellStyleProcessed = false;
  // Parents, linked styles and next styles, once the styles part is read.
  void LinkStyles();
  // The model's numbering lists from the num records, once the numbering part is read.
  void CreateNumberingLists();
  // The lists of paragraph styles and numbering styles, once every part before the body is read.
  void LinkParagraphStylesWithNumberingLists();

  // Tables.
  void BeginTable() { ++FTableDepth; }
  void EndTable() { --FTableDepth; }
  bool GetInsideTable() const { return FTableDepth > 0; }
  int32_t TableDepth() const { return FTableDepth; }
  // The table builder of the story being read.
  TdxTablesImportHelper& TablesImportHelper() const { return *FTablesImportHelpers.back(); }

  // Notes by id, for the references of the body.
  int32_t RegisterFootNote(std::unique_ptr<richedit::PieceTable> note, const std::u16string& id);
  int32_t RegisterEndNote(std::unique_ptr<richedit::PieceTable> note, const std::u16string& id);
  int32_t LookupFootNote(const std::u16string& id) const;
  int32_t LookupEndNote(const std::u16string& id) const;

  // Destination factories (the later readers replace them).
  virtual TdxDestinationPtr CreateParagraphDestination();
  virtual TdxDestinationPtr CreateRunDestination();
  virtual TdxDestinationPtr CreateBookmarkStartElementDestination();
  virtual TdxDestinationPtr CreateBookmarkEndElementDestination();
  // The table of "tbl" in a story; its text as plain paragraphs when the
  // document capabilities forbid tables.
  virtual TdxDestinationPtr CreateTableDestination();

  // Package.
  TdxPackageFile* GetPackageFile(std::u16string_view fileName) const;
  TStream* GetPackageFileStream(std::u16string_view fileName) const;
  std::unique_ptr<TdxXmlReader> CreatePartReader(std::u16string_view fileName) const;
  TdxOpenXmlRelationCollection ImportRelations(std::u16string_view partName);
  const TdxOpenXmlRelationCollection& GetDocumentRelations() const { return FScopes.back().Relations; }
  const std::u16string& DocumentRootFolder() const { return FDocumentRootFolder; }
  static std::u16string LookupRelationTargetById(const TdxOpenXmlRelationCollection& relations, std::u16string_view id,
                                                 std::u16string_view rootFolder, std::u16string_view defaultFileName);
  static std::u16string LookupRelationTargetByType(const TdxOpenXmlRelationCollection& relations,
                                                   std::u16string_view type, std::u16string_view rootFolder,
                                                   std::u16string_view defaultFileName);
  // The part's stream by relation id in the scope being read, at position 0; null when unknown.
  TStream* LookupPackageFileStreamByRelationId(std::u16string_view id, std::u16string_view rootFolder);
  // Pictures by relation id in the scope being read, as indexes of the
  // model's image cache (-1 none); each id is turned into an image once per scope.
  int32_t LookupImageByRelationId(std::u16string_view id, std::u16string_view rootFolder);
  // A legacy metafile picture drawn at the given size.
  int32_t LookupMetafileByRelationId(std::u16string_view id, std::u16string_view rootFolder, int32_t pictureHeight,
                                     int32_t pictureWidth);
  // An image linked by address (an "External" relation); one image per address for the whole load.
  int32_t LookupExternalImageByRelationId(std::u16string_view id, std::u16string_view rootFolder);
  // Reads the part of an alternative-format chunk into a model of its own
  // and appends its content to the current story; a chunk that cannot be
  // read is left out with a warning.
  void InsertAltChunk(std::u16string_view relationId);
  void PushRelationScope(std::u16string_view partName);
  void PopRelationScope() { FScopes.pop_back(); }
  // The relations part name of a part: folder/_rels/name.rels.
  static std::u16string RelationsPartName(std::u16string_view rootFolder, std::u16string_view partName);
  // The part name a message shows for the part being read.
  const std::u16string& CurrentPartName() const { return FCurrentPartName; }
  void SetCurrentPartName(std::u16string name) { FCurrentPartName = std::move(name); }

  const TdxOpenXmlDocumentImporterOptions& InnerOptions() const { return FInnerOptions; }
  // Fields ended inside a field still open, by the open field.
  std::map<const TdxImportFieldInfo*, std::vector<int32_t>> FieldChildren;

 protected:
  void ImportCore(TStream& stream) override;
  [[noreturn]] void ThrowInvalidFile() override { ThrowInvalidOpenXmlFile(); }
  virtual void ImportDocumentPackage(TStream& stream);
  // Parts read before the body; the styles and numbering readers add theirs here.
  virtual void BeforeImport();
  virtual void AfterImport();
  // Reads one part through a root destination; missing parts are skipped.
  void ImportPart(std::u16string_view type, std::u16string_view defaultFileName, std::u16string_view rootElement,
                  TdxDestinationPtr (*createDestination)(TdxOpenXmlImporter&), bool ownScope = false);

 private:
  void OpenPackage(TStream& stream);
  void ProcessTopDestination(TdxXmlReader& reader);

  TdxOpenXmlDocumentImporterOptions FInnerOptions;
  std::vector<TdxDestinationPtr> FDestinationStack;
  std::vector<std::unique_ptr<TdxImportPieceTableInfo>> FPieceTableInfos;
  std::vector<std::unique_ptr<TdxOpenXmlTablesImportHelper>> FTablesImportHelpers;
  std::vector<std::unique_ptr<TdxPackageFile>> FPackageFiles;
  // Entries that could not be extracted, with the error each raised.
  std::vector<std::pair<std::u16string, std::string>> FDamagedFiles;
  std::vector<std::unique_ptr<TStream>> FContentStreams;
  // Parts read without their document type declaration, by part name.
  mutable std::map<std::u16string, std::unique_ptr<TMemoryStream>> FPartsWithoutDeclaration;
  std::vector<TdxOpenXmlRelationScope> FScopes;
  std::u16string FDocumentRootFolder, FCurrentPartName;
  std::map<std::u16string, int32_t> FFootNotes, FEndNotes;
  std::map<std::u16string, int32_t> FUniqueUriBasedImages;
  int32_t FCurrentSection = 0;
  int32_t FTableDepth = 0;
};

// The text without surrounding blanks, tabs and line breaks.
std::u16string dxTrim(std::u16string_view text);

template <class D>
TdxDestinationPtr dxCreateTransparentDestination(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  TdxDestination* top = importer.PeekDestination();
  return top ? std::make_shared<D>(importer, *top) : nullptr;
}

// Fills the element tables of the body-level destinations and of paragraphs (once).
void dxOpenXmlBuildTables();
// The destination of the root element "document".
TdxDestinationPtr dxCreateDocumentDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateSettingsDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateWebSettingsDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateFootNotesDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateEndNotesDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateCommentsDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateStylesDestination(TdxOpenXmlImporter& importer);
TdxDestinationPtr dxCreateNumberingsDestination(TdxOpenXmlImporter& importer);
// Rows without cells, cells that never closed and tables left without rows
// go; a table cut off inside keeps its finished cells.
void dxFixTables(richedit::PieceTable& pieceTable);
