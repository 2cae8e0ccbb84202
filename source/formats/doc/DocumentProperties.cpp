/*
 * Converts the document properties block between its fixed binary layout and a
 * TdxDocDocumentProperties object. Reading takes the fields in stream order from the block's
 * offset, then jumps to fixed offsets for the note number formats and the protection data, which a
 * short block may not reach. Writing emits the same order, fills the block to its full length and
 * patches those late fields in at their offsets. FromStream and Write share field order and
 * widths, so a change to one needs the same change in the other. Dates pass through ReadDTTM and
 * WriteDTTM on the way.
 */
#include "formats/doc/DocumentProperties.h"

#include "formats/common/CivilDate.h"
#include "formats/doc/Conversions.h"

#include <chrono>
#include <cmath>

namespace {

bool Bit(uint32_t value, int bit) { return value >> bit & 1u; }
// Inverse of Bit: the flag words in Write are built by OR-ing these, so a false field adds nothing
// and a bit without a field stays 0.
uint16_t Flag(bool value, int bit) { return value ? uint16_t(1u << bit) : uint16_t(0); }

// The month must be 1 to 12, since it indexes the table; ReadDTTM rejects other months before it
// calls this.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && ktv::date::IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The system clock counts from the Unix epoch in UTC, so the result is UTC and not local time.
// Seconds become a fraction of a day: 43200 seconds add 0.5.
TdxDocDateTime Now() {
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return double(ktv::date::kUnixEpochSerial) + seconds / 86400.0;
}

// Takes exactly count characters, whatever the length fields of the record say, so that the reader
// ends up at the next field.
void ReadPunctuation(ByteReader& reader, std::u16string& text, size_t count) {
  text.assign(count, u'\0');
  for (char16_t& c : text) c = reader.U16LE();
}

}  // namespace

// --- Typography ---------------------------------------------------------------------

TdxDocumentTypographyInfo TdxDocumentTypographyInfo::FromStream(ByteReader& reader) {
  TdxDocumentTypographyInfo info;
  info.FFlags = reader.U16LE();
  info.FFollowingPunctsLength = reader.U16LE();
  info.FLeadingPunctsLength = reader.U16LE();
  // Both arrays are stored at full size: 6 bytes of header, 2 * 101 and 2 * 51 bytes make the 310
  // of kSize.
  ReadPunctuation(reader, info.FFollowingPuncts, kFollowingPunctsCount);
  ReadPunctuation(reader, info.FLeadingPuncts, kLeadingPunctsCount);
  return info;
}

void TdxDocumentTypographyInfo::Write(ByteWriter& writer) const {
  writer.U16LE(FFlags);
  writer.U16LE(FFollowingPunctsLength);
  writer.U16LE(FLeadingPunctsLength);
  // Pads a short string with zeros and cuts a long one, because the record has to keep its fixed
  // size. The length fields above are written as they stand and are not derived from the strings.
  for (size_t i = 0; i < kFollowingPunctsCount; ++i) writer.U16LE(i < FFollowingPuncts.size() ? FFollowingPuncts[i] : 0);
  for (size_t i = 0; i < kLeadingPunctsCount; ++i) writer.U16LE(i < FLeadingPuncts.size() ? FLeadingPuncts[i] : 0);
}

// --- Dates --------------------------------------------------------------------------

TdxDocDateTime TdxDocDocumentProperties::NoDate() { return double(ktv::date::SerialFromCivil(1601, 1, 1)); }

// Unpacks minute (6 bits), hour (5), day (5), month (4) and years since 1900 (9); the top three
// bits are ignored. For example 0x07C37B9E gives minute 30, hour 14, day 15, month 3 and year 124
// + 1900, which is 15 March 2024, 14:30. The time becomes the fraction 870 / 1440 of a day.
TdxDocDateTime TdxDocDocumentProperties::ReadDTTM(uint32_t value) {
  const int minute = int(value & 0x3F), hour = int(value >> 6 & 0x1F), day = int(value >> 11 & 0x1F);
  const int month = int(value >> 16 & 0xF), year = int(value >> 20 & 0x1FF) + 1900;
  if (value == 0 || month == 0 || day == 0) return NoDate();
  // A date that does not exist is no date, not a failed load.
  if (month > 12 || day > DaysInMonth(year, month) || hour > 23 || minute > 59) return NoDate();
  return double(ktv::date::SerialFromCivil(year, month, day)) + (hour * 60 + minute) / 1440.0;
}

uint32_t TdxDocDocumentProperties::WriteDTTM(TdxDocDateTime value) {
  // The exact comparison of doubles works because NoDate is a whole number of days, so dates that
  // ReadDTTM turned down go back out as 0.
  if (value == NoDate()) return 0;
  // Floor rather than truncation keeps the time of day positive for serials before day 0 as well:
  // -1.25 splits into day -2 and 0.75, which is 18:00.
  const double days = std::floor(value);
  int year = 0, month = 0, day = 0;
  ktv::date::CivilFromSerial(int64_t(days), year, month, day);
  const int minutes = int(std::lround((value - days) * 1440.0)) % 1440;
  const int hour = minutes / 60, minute = minutes % 60;
  return uint32_t(minute) | uint32_t(hour) << 6 | uint32_t(day) << 11 | uint32_t(month) << 16 |
         uint32_t((year - 1900) & 0x1FF) << 20;
}

// --- Reading ------------------------------------------------------------------------

std::unique_ptr<TdxDocDocumentProperties> TdxDocDocumentProperties::FromStream(ByteReader& reader, int64_t offset) {
  auto p = std::make_unique<TdxDocDocumentProperties>();
  // Checked before the cast, which would turn a negative offset into a huge position.
  if (offset < 0) throw EEndOfData();
  reader.Seek(size_t(offset));
  const uint8_t first = reader.U8();
  p->FDifferentOddAndEvenPage = Bit(first, 0);
  p->FWidowControl = Bit(first, 1);
  p->FFootNotePosition = doc::NotePositionFromCode(first >> 5 & 3);
  reader.Skip(1);
  // The low two bits hold the restart code and the upper fourteen the first number, so 5 means
  // code 1 and first number 1. The end-note word below is packed the same way.
  const uint16_t footNotes = reader.U16LE();
  p->FFootNoteNumberingRestartType = doc::NoteRestartFromCode(footNotes & 3);
  p->FFootnoteInitialNumber = footNotes >> 2;
  // Bits 1 to 7 of this word, and bits 6, 8 and 13 of the next one, are not kept; Write puts zeros
  // there.
  const uint16_t flags1 = reader.U16LE();
  p->FOutlineDirtySave = Bit(flags1, 0);
  p->FOnlyMacPics = Bit(flags1, 8);
  p->FOnlyWinPics = Bit(flags1, 9);
  p->FLabelDoc = Bit(flags1, 10);
  p->FHyphCapitals = Bit(flags1, 11);
  p->FAutoHyphen = Bit(flags1, 12);
  p->FFormNoFields = Bit(flags1, 13);
  p->FLinkStyles = Bit(flags1, 14);
  p->FRevMarking = Bit(flags1, 15);
  const uint16_t flags2 = reader.U16LE();
  p->FBackup = Bit(flags2, 0);
  p->FExactWordsCount = Bit(flags2, 1);
  p->FDisplayHiddenContent = Bit(flags2, 2);
  p->FDisplayFieldResults = Bit(flags2, 3);
  p->FLockAnnotations = Bit(flags2, 4);
  p->FMirrorMargins = Bit(flags2, 5);
  p->FTrueTypeFontsByDefault = Bit(flags2, 7);
  p->FProtectedFromEditing = Bit(flags2, 9);
  p->FDisplayFormFieldsSelection = Bit(flags2, 10);
  p->FShowRevisionMarkings = Bit(flags2, 11);
  p->FPrintRevisionMarkings = Bit(flags2, 12);
  p->FLockRevisionMarkings = Bit(flags2, 14);
  p->FContainsEmbeddedFonts = Bit(flags2, 15);
  reader.Skip(2);
  p->FDefaultTabWidth = reader.I16LE();
  reader.Skip(2);
  p->FHyphenationHotZone = reader.I16LE();
  p->FHyphenationConsecutiveLimit = reader.I16LE();
  reader.Skip(2);
  p->FDateCreated = ReadDTTM(reader.U32LE());
  p->FDateRevised = ReadDTTM(reader.U32LE());
  p->FDateLastPrinted = ReadDTTM(reader.U32LE());
  p->FRevisionNumber = reader.I16LE();
  p->FTimeEdited = reader.I32LE();
  p->FWordsCount = reader.I32LE();
  p->FCharactersCount = reader.I32LE();
  // Page counts take 16 bits while the counts around them take 32. The widths must stay as they
  // are, or each later field is read from the wrong place.
  p->FPagesCount = reader.I16LE();
  p->FParagraphsCount = reader.I32LE();
  const uint16_t endNotes = reader.U16LE();
  p->FEndNoteNumberingRestartType = doc::NoteRestartFromCode(endNotes & 3);
  p->FEndnoteInitialNumber = endNotes >> 2;
  const uint16_t endNoteFlags = reader.U16LE();
  p->FEndNotePosition = doc::NotePositionFromCode(endNoteFlags & 3);
  p->FShadeFormFields = Bit(endNoteFlags, 12);
  p->FIncludeFootnotesAndEndNotesInWordsCount = Bit(endNoteFlags, 15);
  p->FLinesCount = reader.I32LE();
  p->FWordsCountInNotes = reader.I32LE();
  p->FCharactersCountInNotes = reader.I32LE();
  p->FPagesCountInNotes = reader.I16LE();
  p->FParagraphsCountInNotes = reader.I32LE();
  p->FLinesCountInNotes = reader.I32LE();
  // These four bytes start at offset 78, which is kPasswordKeyOffset; the protection part below
  // reads them again to fill FPasswordHash.
  p->FDocumentProtectionPasswordKey = reader.I32LE();
  // Bits 0 to 2 are the view kind, 3 to 11 the zoom, 12 and 13 the zoom type and 15 the gutter
  // position. Outline view at 100 percent is 1 + 100 * 8 = 801.
  const uint16_t view = reader.U16LE();
  p->FViewKind = uint8_t(view & 7);
  p->FZoomPercentage = int16_t(view >> 3 & 0x1FF);
  p->FZoomType = uint8_t(view >> 12 & 3);
  p->FGutterPosition = Bit(view, 15);
  reader.Skip(4);
  p->FDocumentType = TdxAutoformatDocumentType(reader.U16LE());
  // The record runs from offset 90 to 400 of the block, so the optional parts below are reached
  // only when at least 400 bytes follow the offset. That also keeps the unsigned subtractions
  // below from wrapping.
  p->FDoptypography = std::make_unique<TdxDocumentTypographyInfo>(TdxDocumentTypographyInfo::FromStream(reader));

  const size_t start = size_t(offset);
  if (reader.Size() - start >= kNoteNumberFormatsOffset + 4) {
    // One 32-bit read covers both formats: the low half belongs to footnotes, the high half to end
    // notes.
    const uint32_t formats = reader.U32LEAt(start + kNoteNumberFormatsOffset);
    p->FFootNoteNumberFormat = uint16_t(formats);
    p->FEndNoteNumberFormat = uint16_t(formats >> 16);
  }
  // A single test guards both the key and the protection word. A block under 600 bytes keeps the
  // default hash even though the key at offset 78 is within it.
  if (reader.Size() - start >= kProtectionWordOffset + 2) {
    const uint32_t key = reader.U32LEAt(start + kPasswordKeyOffset);
    // The bytes are stored highest first, so 0x11223344 becomes 11 22 33 44. A zero key leaves the
    // default hash of one zero byte.
    if (key != 0) p->FPasswordHash = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    reader.Seek(start + kProtectionWordOffset);
    const uint16_t protection = reader.U16LE();
    p->FEnforceProtection = Bit(protection, 3);
    p->FProtectionType = doc::ProtectionTypeFromCode(protection >> 4 & 7);
    p->FDisplayBackgroundShape = Bit(protection, 7);
  }
  return p;
}

// Fields not set here keep their in-class initial values, including an empty typography record, so
// the result can be passed to Write as it is.
std::unique_ptr<TdxDocDocumentProperties> TdxDocDocumentProperties::CreateDefault() {
  auto p = std::make_unique<TdxDocDocumentProperties>();
  p->FWidowControl = true;
  p->FFootNotePosition = richedit::FootNotePosition::BelowText;
  p->FFootNoteNumberingRestartType = richedit::LineNumberingRestart::Continuous;
  p->FFootnoteInitialNumber = 1;
  p->FOutlineDirtySave = p->FHyphCapitals = p->FDisplayFieldResults = p->FTrueTypeFontsByDefault = true;
  p->FShowRevisionMarkings = p->FPrintRevisionMarkings = true;
  p->FHyphenationHotZone = 360;
  p->FDateCreated = p->FDateRevised = Now();
  p->FDateLastPrinted = NoDate();
  p->FPagesCount = 1;
  p->FParagraphsCount = 1;
  p->FEndNotePosition = richedit::FootNotePosition::EndOfSection;
  p->FShadeFormFields = p->FIncludeFootnotesAndEndNotesInWordsCount = true;
  p->FViewKind = uint8_t(TdxDocumentViewKind::OutlineView);
  p->FZoomPercentage = 100;
  // Only the kind of protection is chosen here; FEnforceProtection stays false until a caller sets
  // it.
  p->FProtectionType = richedit::ProtectionType::ReadOnly;
  return p;
}

// --- Writing ------------------------------------------------------------------------

void TdxDocDocumentProperties::Write(ByteWriter& writer) {
  using richedit::FootNotePosition;
  // Offsets in the block are relative to this point, as the writer may already hold other data.
  const size_t start = writer.Size();
  // Enforced protection also locks annotations. This changes the object itself and has to come
  // before the second flag word, which carries the lock.
  if (FEnforceProtection) FLockAnnotations = true;
  writer.U8(uint8_t(doc::DopFootNotePositionToCode(FFootNotePosition) << 5 | Flag(FWidowControl, 1) |
                    Flag(FDifferentOddAndEvenPage, 0)));
  writer.U8(0);
  // The cast keeps 16 bits, so first numbers up to 16383 survive the shift. First number 1 with
  // restart code 0 is written as 4.
  writer.U16LE(uint16_t(FFootnoteInitialNumber << 2 | doc::NoteRestartToCode(FFootNoteNumberingRestartType)));
  writer.U16LE(Flag(FOutlineDirtySave, 0) | Flag(FOnlyMacPics, 8) | Flag(FOnlyWinPics, 9) | Flag(FLabelDoc, 10) |
               Flag(FHyphCapitals, 11) | Flag(FAutoHyphen, 12) | Flag(FFormNoFields, 13) | Flag(FLinkStyles, 14) |
               Flag(FRevMarking, 15));
  writer.U16LE(Flag(FBackup, 0) | Flag(FExactWordsCount, 1) | Flag(FDisplayHiddenContent, 2) |
               Flag(FDisplayFieldResults, 3) | Flag(FLockAnnotations, 4) | Flag(FMirrorMargins, 5) |
               Flag(FTrueTypeFontsByDefault, 7) | Flag(FProtectedFromEditing, 9) |
               Flag(FDisplayFormFieldsSelection, 10) | Flag(FShowRevisionMarkings, 11) |
               Flag(FPrintRevisionMarkings, 12) | Flag(FLockRevisionMarkings, 14) | Flag(FContainsEmbeddedFonts, 15));
  writer.U16LE(0xF000);
  writer.U16LE(uint16_t(FDefaultTabWidth));
  writer.U16LE(0);
  writer.U16LE(uint16_t(FHyphenationHotZone));
  writer.U16LE(uint16_t(FHyphenationConsecutiveLimit));
  writer.U16LE(0);
  writer.U32LE(WriteDTTM(FDateCreated));
  writer.U32LE(WriteDTTM(FDateRevised));
  writer.U32LE(WriteDTTM(FDateLastPrinted));
  writer.U16LE(uint16_t(FRevisionNumber));
  writer.U32LE(uint32_t(FTimeEdited));
  writer.U32LE(uint32_t(FWordsCount));
  writer.U32LE(uint32_t(FCharactersCount));
  writer.U16LE(uint16_t(FPagesCount));
  writer.U32LE(uint32_t(FParagraphsCount));
  // End notes know just two codes here: each restart other than continuous becomes 1, whereas
  // footnotes go through the shared conversion.
  const uint16_t endNoteRestart = FEndNoteNumberingRestartType == richedit::LineNumberingRestart::Continuous ? 0 : 1;
  writer.U16LE(uint16_t(FEndnoteInitialNumber << 2 | endNoteRestart));
  // EndOfSection has no branch of its own and takes the final 0.
  const uint16_t endNotePosition = FEndNotePosition == FootNotePosition::BottomOfPage ? 1
                                   : FEndNotePosition == FootNotePosition::BelowText  ? 2
                                   : FEndNotePosition == FootNotePosition::EndOfDocument ? 3
                                                                                          : 0;
  writer.U16LE(endNotePosition | Flag(FShadeFormFields, 12) | Flag(FIncludeFootnotesAndEndNotesInWordsCount, 15));
  writer.U32LE(uint32_t(FLinesCount));
  writer.U32LE(uint32_t(FWordsCountInNotes));
  writer.U32LE(uint32_t(FCharactersCountInNotes));
  writer.U16LE(uint16_t(FPagesCountInNotes));
  writer.U32LE(uint32_t(FParagraphsCountInNotes));
  writer.U32LE(uint32_t(FLinesCountInNotes));
  writer.U32LE(uint32_t(FDocumentProtectionPasswordKey));
  // The masks keep a large value out of its neighbours' bits, at the price of cutting it: a zoom
  // of 600 would be stored as 88.
  writer.U16LE(uint16_t((FViewKind & 7) | (FZoomPercentage & 0x1FF) << 3 | (FZoomType & 3) << 12 |
                        Flag(FGutterPosition, 15)));
  writer.U32LE(0x0010F000);
  writer.U16LE(uint16_t(FDocumentType));
  // FDoptypography must not be null here, although SetTypography accepts any pointer.
  FDoptypography->Write(writer);
  // From offset 400, 108 zero bytes, a four-byte constant and 104 more zero bytes bring the block
  // to the 616 bytes of kWrittenSize.
  writer.Fill(0, 54 * 2);
  writer.U32LE(0x0010F000);
  writer.Fill(0, 52 * 2);
  // Offset 492 lies inside the first run of zeros, so the patch has to follow the fill.
  writer.PatchU16LE(start + kNoteNumberFormatsOffset, FFootNoteNumberFormat);
  writer.PatchU16LE(start + kNoteNumberFormatsOffset + 2, FEndNoteNumberFormat);
  // The hash over the key, then the protection word, at their fixed offsets.
  const size_t hashEnd = start + kPasswordKeyOffset + FPasswordHash.size();
  // Extends the block only for a hash of more than 538 bytes, which would end beyond the 616
  // written so far.
  if (writer.Size() < hashEnd) writer.Fill(0, hashEnd - writer.Size());
  writer.PatchBytes(start + kPasswordKeyOffset, FPasswordHash.data(), FPasswordHash.size());
  // Same layout as FromStream reads: enforcement in bit 3, the type code in bits 4 to 6, the
  // background shape in bit 7.
  const uint16_t protection = uint16_t(Flag(FEnforceProtection, 3) | doc::ProtectionTypeToCode(FProtectionType) << 4 |
                                       Flag(FDisplayBackgroundShape, 7));
  if (writer.Size() < start + kProtectionWordOffset + 2) writer.Fill(0, start + kProtectionWordOffset + 2 - writer.Size());
  writer.PatchU16LE(start + kProtectionWordOffset, protection);
}
