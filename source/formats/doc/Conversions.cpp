/*
 * Translates the one-byte and two-byte codes of DOC properties into model enumerators and back.
 * Numbering formats go through two lookup arrays filled from a single list of pairs, which keeps
 * both directions in step; the other properties use small switches and comparisons. An unknown
 * input raises no error: a reader answers its default enumerator and a writer its fallback code.
 * Several codes may read as the same value, so writing back a value just read can give a different
 * code from the one in the file.
 */
#include "formats/doc/Conversions.h"

#include <array>

namespace doc {

using namespace richedit;

namespace {

struct NfcPair {
  uint8_t code;
  NumberingFormat format;
};

// The single source of both lookup arrays, so a new format takes one entry here and no other edit
// while its enumerator stays below the size of the write array. Code 40 has no entry and therefore
// reads as Decimal.
constexpr NfcPair kNfc[] = {
    {0, NumberingFormat::Decimal}, {1, NumberingFormat::UpperRoman}, {2, NumberingFormat::LowerRoman},
    {3, NumberingFormat::UpperLetter}, {4, NumberingFormat::LowerLetter}, {5, NumberingFormat::Ordinal},
    {6, NumberingFormat::CardinalText}, {7, NumberingFormat::OrdinalText}, {8, NumberingFormat::Hex},
    {9, NumberingFormat::Chicago}, {10, NumberingFormat::IdeographDigital},
    {11, NumberingFormat::JapaneseCounting}, {12, NumberingFormat::AIUEOHiragana}, {13, NumberingFormat::Iroha},
    {14, NumberingFormat::DecimalFullWidth}, {15, NumberingFormat::DecimalHalfWidth},
    {16, NumberingFormat::JapaneseLegal}, {17, NumberingFormat::JapaneseDigitalTenThousand},
    {18, NumberingFormat::DecimalEnclosedCircle}, {19, NumberingFormat::DecimalFullWidth2},
    {20, NumberingFormat::AIUEOFullWidthHiragana}, {21, NumberingFormat::IrohaFullWidth},
    {22, NumberingFormat::DecimalZero}, {23, NumberingFormat::Bullet}, {24, NumberingFormat::Ganada},
    {25, NumberingFormat::Chosung}, {26, NumberingFormat::DecimalEnclosedFullstop},
    {27, NumberingFormat::DecimalEnclosedParentheses}, {28, NumberingFormat::DecimalEnclosedCircleChinese},
    {29, NumberingFormat::IdeographEnclosedCircle}, {30, NumberingFormat::IdeographTraditional},
    {31, NumberingFormat::IdeographZodiac}, {32, NumberingFormat::IdeographZodiacTraditional},
    {33, NumberingFormat::TaiwaneseCounting}, {34, NumberingFormat::IdeographLegalTraditional},
    {35, NumberingFormat::TaiwaneseCountingThousand}, {36, NumberingFormat::TaiwaneseDigital},
    {37, NumberingFormat::ChineseCounting}, {38, NumberingFormat::ChineseLegalSimplified},
    {39, NumberingFormat::ChineseCountingThousand}, {41, NumberingFormat::KoreanDigital},
    {42, NumberingFormat::KoreanCounting}, {43, NumberingFormat::KoreanLegal},
    {44, NumberingFormat::KoreanDigital2}, {45, NumberingFormat::Hebrew1}, {46, NumberingFormat::ArabicAlpha},
    {47, NumberingFormat::Hebrew2}, {48, NumberingFormat::ArabicAbjad}, {49, NumberingFormat::HindiVowels},
    {50, NumberingFormat::HindiConsonants}, {51, NumberingFormat::HindiNumbers},
    {52, NumberingFormat::HindiDescriptive}, {53, NumberingFormat::ThaiLetters},
    {54, NumberingFormat::ThaiNumbers}, {55, NumberingFormat::ThaiDescriptive},
    {56, NumberingFormat::VietnameseDescriptive}, {57, NumberingFormat::NumberInDash},
    {58, NumberingFormat::RussianLower}, {59, NumberingFormat::RussianUpper}, {255, NumberingFormat::None},
};

struct NfcTables {
  // One slot for each value a uint8_t can hold, so a code from the file can index it without a
  // range check.
  std::array<NumberingFormat, 256> read{};
  // Indexed by the enumerator's numeric value, not by the code. Slots that no pair fills stay 0,
  // which is the code of Decimal.
  std::array<uint8_t, 60> write{};
  NfcTables() {
    // Must come before the loop: it gives codes without a pair, such as 40 or 60 to 254, their
    // default, and run later it would wipe out the listed formats.
    read.fill(NumberingFormat::Decimal);
    for (const NfcPair& pair : kNfc) {
      read[pair.code] = pair.format;
      // There is no bounds check here, so an enumerator in the list must have a value below 60;
      // enlarge the write array before adding one beyond that.
      write[size_t(pair.format)] = pair.code;
    }
  }
};

// The arrays are built on the first call and shared afterwards. A function-local static is
// initialised once even when threads race, and it does not depend on the initialisation order of
// other files.
const NfcTables& Nfc() {
  static const NfcTables tables;
  return tables;
}

}  // namespace

NumberingFormat NumberingFormatFromCode(uint8_t nfc) { return Nfc().read[nfc]; }

uint8_t NumberingFormatToCode(NumberingFormat format) {
  const size_t index = size_t(format);
  // An enumerator past the end of the array gets 0, so it is written as Decimal instead of reading
  // out of bounds.
  return index < Nfc().write.size() ? Nfc().write[index] : 0;
}

ParagraphAlignment ParagraphAlignmentFromCode(uint8_t jc) {
  switch (jc) {
    case 0: return ParagraphAlignment::Left;
    case 1: return ParagraphAlignment::Center;
    case 2: return ParagraphAlignment::Right;
    // Takes 3 and everything above it. A code of 4 reads as Justify and is written back as 3.
    default: return ParagraphAlignment::Justify;
  }
}

uint8_t ParagraphAlignmentToCode(ParagraphAlignment alignment) {
  switch (alignment) {
    case ParagraphAlignment::Left: return 0;
    case ParagraphAlignment::Center: return 1;
    case ParagraphAlignment::Right: return 2;
    default: return 3;
  }
}

ListNumberAlignment ListLevelAlignmentFromCode(uint8_t jc) {
  if (jc == 1) return ListNumberAlignment::Center;
  if (jc == 2) return ListNumberAlignment::Right;
  // Unlike paragraph alignment there is no justified case here, so code 3 and above fall back to
  // Left.
  return ListNumberAlignment::Left;
}

uint8_t ListLevelAlignmentToCode(ListNumberAlignment alignment) {
  if (alignment == ListNumberAlignment::Center) return 1;
  if (alignment == ListNumberAlignment::Right) return 2;
  return 0;
}

VerticalAlignment CellVerticalAlignmentFromCode(uint8_t code) {
  switch (code) {
    case 0: return VerticalAlignment::Top;
    case 1: return VerticalAlignment::Center;
    case 2: return VerticalAlignment::Bottom;
    default: return VerticalAlignment::Both;
  }
}

uint8_t CellVerticalAlignmentToCode(VerticalAlignment alignment) {
  if (alignment == VerticalAlignment::Center) return 1;
  if (alignment == VerticalAlignment::Bottom) return 2;
  return 0;
}

WidthUnitType WidthUnitTypeFromCode(uint8_t code) {
  switch (code) {
    case 1: return WidthUnitType::Auto;
    case 2: return WidthUnitType::FiftiethsOfPercent;
    // Codes 3 and 19 share one unit type, and WidthUnitTypeToCode answers 3 for it, so a 19 from
    // the file comes back as 3.
    case 3:
    case 19: return WidthUnitType::ModelUnits;
    default: return WidthUnitType::Nil;
  }
}

uint8_t WidthUnitTypeToCode(WidthUnitType type) {
  switch (type) {
    case WidthUnitType::Auto: return 1;
    case WidthUnitType::FiftiethsOfPercent: return 2;
    case WidthUnitType::ModelUnits: return 3;
    default: return 0;
  }
}

MergingState HorizontalMergeFromCode(uint8_t code) {
  if (code == 1) return MergingState::Restart;
  if (code == 2 || code == 3) return MergingState::Continue;
  return MergingState::None;
}

// The numbers run opposite to HorizontalMergeFromCode: 1 continues a vertical merge but restarts a
// horizontal one. The two functions cannot be folded into one.
MergingState VerticalMergeFromCode(uint8_t code) {
  if (code == 1) return MergingState::Continue;
  if (code == 2 || code == 3) return MergingState::Restart;
  return MergingState::None;
}

uint8_t VerticalMergeToCode(MergingState state) {
  if (state == MergingState::Continue) return 1;
  // Reading accepts 2 and 3 as Restart; writing settles on 3, which has both low bits set.
  if (state == MergingState::Restart) return 3;
  return 0;
}

TextDirection CellTextDirectionFromCode(uint8_t code) {
  if (code == 1) return TextDirection::TopToBottomRightToLeftRotated;
  // Three codes collapse into one direction, so the exact code cannot be recovered from the model.
  // Code 2 and those above 5 take the default below.
  if (code >= 3 && code <= 5) return TextDirection::LeftToRightTopToBottomRotated;
  return TextDirection::LeftToRightTopToBottom;
}

FootNotePosition NotePositionFromCode(uint8_t code) {
  switch (code) {
    case 0: return FootNotePosition::EndOfSection;
    case 2: return FootNotePosition::BelowText;
    case 3: return FootNotePosition::EndOfDocument;
    // Covers code 1 as well as unknown codes, which is why 1 has no case of its own.
    default: return FootNotePosition::BottomOfPage;
  }
}

uint8_t NotePositionToCode(FootNotePosition position) {
  switch (position) {
    case FootNotePosition::BottomOfPage: return 1;
    case FootNotePosition::BelowText: return 2;
    case FootNotePosition::EndOfDocument: return 3;
    default: return 0;
  }
}

uint8_t DopFootNotePositionToCode(FootNotePosition position) {
  if (position == FootNotePosition::BottomOfPage) return 1;
  if (position == FootNotePosition::BelowText) return 2;
  return 0;
}

LineNumberingRestart NoteRestartFromCode(uint8_t code) {
  if (code == 1) return LineNumberingRestart::NewSection;
  if (code == 2) return LineNumberingRestart::NewPage;
  // Code 0 and every unlisted code end here.
  return LineNumberingRestart::Continuous;
}

uint8_t NoteRestartToCode(LineNumberingRestart restart) {
  if (restart == LineNumberingRestart::NewPage) return 2;
  if (restart == LineNumberingRestart::NewSection) return 1;
  return 0;
}

ProtectionType ProtectionTypeFromCode(uint16_t code) {
  return code == 3 ? ProtectionType::ReadOnly : ProtectionType::None;
}

// None is written as 7 and not 0; ProtectionTypeFromCode turns any code but 3 into None, so both
// values survive a round trip.
uint16_t ProtectionTypeToCode(ProtectionType type) { return type == ProtectionType::ReadOnly ? 3 : 7; }

}  // namespace doc
