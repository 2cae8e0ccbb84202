// The first half of reading a Word 97-2003 file: the compound file and its
// streams, the file information block and every table-stream structure,
// and the text read piece by piece into per-story lists of document
// objects (the content iterator knows the stories).  The importer then
// builds the model from those lists.
#pragma once

#include "formats/doc/ContentIterator.h"
#include "formats/doc/DocumentProperties.h"
#include "formats/doc/FloatingObjectsIterator.h"
#include "formats/doc/FormattedDiskPages.h"
#include "formats/doc/ListFormats.h"
#include "formats/doc/PieceTable.h"
#include "formats/doc/StringTables.h"
#include "formats/doc/StyleSheet.h"

#include <memory>
#include <string>
#include <vector>

class TStream;
class TdxDocDocumentImporterOptions;

// The streams of a DOC file, checked for its version and encryption.
struct TdxDocFileStreams {
  std::vector<uint8_t> FWordDocument, FTable, FData;
  bool FHasData = false;
  TdxFileInformationBlock FFib;
};

// Opens the compound file in the stream (its own error when it is none):
// no "WordDocument" or no table stream raises "Invalid Doc file"; a version
// up to 0x69 and an encrypted file raise EInvalidOperation with their messages.
TdxDocFileStreams ReadDocFileStreams(TStream& stream);

class TdxDocumentVariables {
 public:
  std::vector<std::u16string> FNames, FValues;
  static std::unique_ptr<TdxDocumentVariables> FromStream(ByteReader& reader, int64_t offset, int64_t size);
  static std::unique_ptr<TdxDocumentVariables> FromVariablesCollection(const richedit::DocumentModel& model);
  void Write(ByteWriter& writer) const;
  // The print-update setting from its own name; every other name into the model's variables.
  void SetVariables(richedit::DocumentModel& model) const;
};

class TdxDocContentBuilder {
 public:
  static constexpr const char16_t* kUpdateDocVariablesName = u"__dx_updateDocVarBeforePrint";

  TdxDocContentBuilder(richedit::DocumentModel& model, const TdxDocDocumentImporterOptions* options);
  ~TdxDocContentBuilder();

  // Reads the whole file into the story lists.  Structural damage raises
  // "Invalid Doc file".
  void BuildDocumentContent(TStream& stream);

  // Story parts being imported; the bookmark readers follow them.
  void BeginEmbeddedContent(const TdxDocObjectCollection&) {}
  void EndEmbeddedContent() {}

  TdxDocCommandFactory& Factory() { return FFactory; }
  TdxDocContentIterator& Iterator() { return *FIterator; }
  TdxDocFloatingObjectsIterator& FloatingObjectsIterator() { return *FFloatingObjects; }
  const TdxDocStyleSheet& StyleSheet() const { return *FStyleSheet; }
  TdxDocFontManager& FontManager() { return *FFontManager; }
  const TdxDocDocumentProperties& DocProperties() const { return *FDocProperties; }
  const TdxDocumentVariables& DocVariables() const { return *FDocVariables; }
  const TdxDocListFormatInformation& ListFormatInfo() const { return *FListFormatInfo; }
  const TdxDocListOverrideFormatInformation& ListFormatOverrideInfo() const { return *FListFormatOverrideInfo; }
  const TdxDocumentFileRecords& DocFileRecords() const { return *FDocFileRecords; }
  const TdxSectionPropertiesHelper& SectionPropertiesHelper() const { return *FSectionPropertiesHelper; }
  const TdxFileInformationBlock& Fib() const { return FStreams.FFib; }
  const TdxDocPieceTable& PieceTable() const { return *FPieceTable; }
  ByteReader* DataStreamReader() { return FStreams.FHasData ? &FDataStreamReader : nullptr; }
  ByteReader& TableStreamReader() { return FTableStreamReader; }
  // Keeps a container until the load ends.
  TdxDocPropertyContainer* KeepContainer(std::unique_ptr<TdxDocPropertyContainer> container);

 private:
  void Initialize();
  void ReadTextStream();
  void ProcessPieceDescriptor(int32_t pieceIndex);
  void ProcessTextRunBorder(const TdxTextRunBorder& current, const TdxTextRunBorder& next, size_t nextIndex,
                            int32_t pieceIndex);
  TdxTextRunStartReasons CorrectParagraphBorderType(const TdxTextRunBorder& border, size_t borderIndex,
                                                    int32_t pieceIndex) const;
  void AddParagraphMarkBorders(int32_t pieceIndex);
  std::u16string DecodeText(int32_t from, int32_t to, int32_t pieceIndex) const;

  void ProcessObjectInfo(TdxDocObjectCollection& destination, TdxDocObjectInfo& info, TdxDocPropertyContainer* container);
  void ProcessNonTextCharacters(TdxDocObjectCollection& destination, TdxDocObjectInfo& info,
                                TdxDocPropertyContainer* container);
  void ProcessTextCharacters(TdxDocObjectCollection& destination, TdxDocObjectInfo& info,
                             TdxDocPropertyContainer* container);
  void GetBorderDocObjects(TdxDocObjectCollection& destination, TdxTextRunStartReasons reasons, int32_t offset,
                           TdxDocPropertyContainer* container, const TdxDocObjectInfo& info);

  // The handlers of the special characters.
  void InsertInlinePicture(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertFieldData(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertAutoNumberedFootnoteReference(TdxDocObjectCollection& d, const TdxDocObjectInfo& info,
                                           TdxDocPropertyContainer* c);
  void InsertAnnotationReference(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertFloatingObject(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertInlinePictureCore(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  // The CP of the info made relative to the start of the current story.
  int32_t StoryCharacterPosition(int32_t cp) const;
  void InsertFieldBegin(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertFieldSeparator(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertFieldEnd(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  void InsertExpected(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c,
                      TdxDocObjectType type);
  void InsertSpecialSymbol(TdxDocObjectCollection& d, const TdxDocObjectInfo& info, TdxDocPropertyContainer* c);
  // Whether a code has a handler among the special or the ordinary characters.
  static bool HasSpecialHandler(char16_t code);
  static bool HasExpectedHandler(char16_t code);

  richedit::DocumentModel& FDocumentModel;
  const TdxDocDocumentImporterOptions* FOptions;
  TdxDocFileStreams FStreams;
  ByteReader FMainStreamReader, FTableStreamReader, FDataStreamReader;
  std::vector<std::unique_ptr<TdxDocPropertyContainer>> FObjectsToDelete;
  std::vector<TdxTextRunBorder> FTextRunBorders;
  std::unique_ptr<TdxDocPieceTable> FPieceTable;
  std::unique_ptr<TdxFormattedDiskPageHelper> FFkpHelper;
  std::unique_ptr<TdxSectionPropertiesHelper> FSectionPropertiesHelper;
  TdxDocCommandFactory FFactory;
  std::unique_ptr<TdxDocStyleSheet> FStyleSheet;
  std::unique_ptr<TdxDocDocumentProperties> FDocProperties;
  std::unique_ptr<TdxDocumentVariables> FDocVariables;
  std::unique_ptr<TdxDocListFormatInformation> FListFormatInfo;
  std::unique_ptr<TdxDocListOverrideFormatInformation> FListFormatOverrideInfo;
  std::unique_ptr<TdxDocumentFileRecords> FDocFileRecords;
  std::unique_ptr<TdxDocContentIterator> FIterator;
  TdxDocOfficeImageCreator FImageCreator;
  std::unique_ptr<TdxDocFloatingObjectsIterator> FFloatingObjects;
  std::unique_ptr<TdxDocFontManager> FFontManager;
};
