// File codes of DOC properties and the model values they stand for, in both
// directions.  A code a table does not list reads as the table's default.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <cstdint>

namespace doc {

richedit::NumberingFormat NumberingFormatFromCode(uint8_t nfc);
// The inverse for listed formats; a format without a code gives 0, the same as Decimal.
uint8_t NumberingFormatToCode(richedit::NumberingFormat format);

richedit::ParagraphAlignment ParagraphAlignmentFromCode(uint8_t jc);
uint8_t ParagraphAlignmentToCode(richedit::ParagraphAlignment alignment);

// The codes 0 to 2 match those of paragraph alignment, but the default differs, so do not swap the
// two pairs.
richedit::ListNumberAlignment ListLevelAlignmentFromCode(uint8_t jc);
uint8_t ListLevelAlignmentToCode(richedit::ListNumberAlignment alignment);

richedit::VerticalAlignment CellVerticalAlignmentFromCode(uint8_t code);
uint8_t CellVerticalAlignmentToCode(richedit::VerticalAlignment alignment);

richedit::WidthUnitType WidthUnitTypeFromCode(uint8_t code);
uint8_t WidthUnitTypeToCode(richedit::WidthUnitType type);

richedit::MergingState HorizontalMergeFromCode(uint8_t code);
richedit::MergingState VerticalMergeFromCode(uint8_t code);
uint8_t VerticalMergeToCode(richedit::MergingState state);

// Reading only: several codes give the same direction, so there is no inverse here.
richedit::TextDirection CellTextDirectionFromCode(uint8_t code);

richedit::FootNotePosition NotePositionFromCode(uint8_t code);
uint8_t NotePositionToCode(richedit::FootNotePosition position);
// Differs from NotePositionToCode for EndOfDocument, which gives 0 here and 3 there.
uint8_t DopFootNotePositionToCode(richedit::FootNotePosition position);

richedit::LineNumberingRestart NoteRestartFromCode(uint8_t code);
uint8_t NoteRestartToCode(richedit::LineNumberingRestart restart);

// Tells ReadOnly from everything else; other codes are not kept apart.
richedit::ProtectionType ProtectionTypeFromCode(uint16_t code);
uint16_t ProtectionTypeToCode(richedit::ProtectionType type);

}  // namespace doc
