// The document properties block (DOP) of the table stream: facing pages,
// note defaults, tab width, statistics and dates, view, typography and
// protection.  The reader uses the note defaults, facing pages, background
// display, protection and the gutter position; the writer fills the rest.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

#include <memory>
#include <string>
#include <vector>

// A date-time as days since 1899-12-30 with the time of day as the fraction.
using TdxDocDateTime = double;

enum class TdxDocumentViewKind : uint8_t { NormalView = 0, OutlineView = 1, PageView = 2 };
enum class TdxAutoformatDocumentType : uint16_t { Normal = 0, Letter = 1, Email = 2 };

class TdxDocumentTypographyInfo {
 public:
  static constexpr size_t kSize = 310;
  static constexpr size_t kFollowingPunctsCount = 101;
  static constexpr size_t kLeadingPunctsCount = 51;

  uint16_t FFlags = 0, FFollowingPunctsLength = 0, FLeadingPunctsLength = 0;
  std::u16string FFollowingPuncts = std::u16string(kFollowingPunctsCount, u'\0');
  std::u16string FLeadingPuncts = std::u16string(kLeadingPunctsCount, u'\0');

  static TdxDocumentTypographyInfo FromStream(ByteReader& reader);
  void Write(ByteWriter& writer) const;
};

class TdxDocDocumentProperties {
 public:
  static constexpr size_t kWrittenSize = 616;
  static constexpr size_t kProtectionWordOffset = 598;
  static constexpr size_t kPasswordKeyOffset = 78;
  // The number formats of footnote and end-note references (format codes).
  static constexpr size_t kNoteNumberFormatsOffset = 492;

  std::vector<uint8_t> FPasswordHash{0};
  richedit::ProtectionType FProtectionType = richedit::ProtectionType::None;
  int16_t FDefaultTabWidth = 0;
  bool FDifferentOddAndEvenPage = false, FDisplayBackgroundShape = false, FWidowControl = false;
  richedit::FootNotePosition FFootNotePosition = richedit::FootNotePosition::BottomOfPage;
  richedit::LineNumberingRestart FFootNoteNumberingRestartType = richedit::LineNumberingRestart::Continuous;
  int32_t FFootnoteInitialNumber = 0;
  bool FOutlineDirtySave = false, FOnlyMacPics = false, FOnlyWinPics = false, FLabelDoc = false,
       FHyphCapitals = false, FAutoHyphen = false, FFormNoFields = false, FLinkStyles = false, FRevMarking = false;
  bool FBackup = false, FExactWordsCount = false, FDisplayHiddenContent = false, FDisplayFieldResults = false,
       FLockAnnotations = false, FMirrorMargins = false, FTrueTypeFontsByDefault = false,
       FProtectedFromEditing = false, FDisplayFormFieldsSelection = false, FShowRevisionMarkings = false,
       FPrintRevisionMarkings = false, FLockRevisionMarkings = false, FContainsEmbeddedFonts = false;
  bool FEnforceProtection = false;
  int16_t FHyphenationHotZone = 0, FHyphenationConsecutiveLimit = 0;
  TdxDocDateTime FDateCreated = 0, FDateRevised = 0, FDateLastPrinted = 0;
  int16_t FRevisionNumber = 0;
  int32_t FTimeEdited = 0, FWordsCount = 0, FCharactersCount = 0;
  int16_t FPagesCount = 0;
  int32_t FParagraphsCount = 0;
  richedit::LineNumberingRestart FEndNoteNumberingRestartType = richedit::LineNumberingRestart::Continuous;
  int32_t FEndnoteInitialNumber = 0;
  richedit::FootNotePosition FEndNotePosition = richedit::FootNotePosition::BottomOfPage;
  bool FShadeFormFields = false, FIncludeFootnotesAndEndNotesInWordsCount = false;
  int32_t FLinesCount = 0, FWordsCountInNotes = 0, FCharactersCountInNotes = 0;
  int16_t FPagesCountInNotes = 0;
  int32_t FParagraphsCountInNotes = 0, FLinesCountInNotes = 0;
  int32_t FDocumentProtectionPasswordKey = 0;
  uint8_t FViewKind = 0;  // the 3-bit code; TdxDocumentViewKind for the known ones
  int16_t FZoomPercentage = 0;
  uint8_t FZoomType = 0;
  bool FGutterPosition = false;
  uint16_t FFootNoteNumberFormat = 0, FEndNoteNumberFormat = 0;
  TdxAutoformatDocumentType FDocumentType = TdxAutoformatDocumentType::Normal;
  std::unique_ptr<TdxDocumentTypographyInfo> FDoptypography = std::make_unique<TdxDocumentTypographyInfo>();

  // The block at offset.  A block too short for the protection word keeps
  // the defaults of hash, protection and background shape; a stream that
  // ends before the typography record raises EEndOfData.
  static std::unique_ptr<TdxDocDocumentProperties> FromStream(ByteReader& reader, int64_t offset);
  static std::unique_ptr<TdxDocDocumentProperties> CreateDefault();
  // Writes at the writer's end, which becomes offset 0 of the block.
  void Write(ByteWriter& writer);

  bool GetDifferentOddAndEvenPages() const { return FDifferentOddAndEvenPage; }
  bool GetDisplayBackgroundShape() const { return FDisplayBackgroundShape; }
  bool GetEnforceProtection() const { return FEnforceProtection; }
  void SetDifferentOddAndEvenPages(bool value) { FDifferentOddAndEvenPage = value; }
  void SetDisplayBackgroundShape(bool value) { FDisplayBackgroundShape = value; }
  void SetEnforceProtection(bool value) { FEnforceProtection = value; }
  void SetTypography(std::unique_ptr<TdxDocumentTypographyInfo> typography) { FDoptypography = std::move(typography); }

  // 1 January 1601 for 0 and for a value that names no real date and time.
  static TdxDocDateTime ReadDTTM(uint32_t value);
  static uint32_t WriteDTTM(TdxDocDateTime value);
  static TdxDocDateTime NoDate();
};
