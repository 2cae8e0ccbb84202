// The worksheet reader's conditional formats, comments and drawings: the
// rules are read with the sheet's XML; the comments, their VML shapes and
// the drawings are read once the sheet's own XML is done.
#include "formats/spreadsheet/xlsx/XLSXWorksheetReader.h"
#include "formats/spreadsheet/xlsx/XLSXHandlers.h"
#include "formats/spreadsheet/xlsx/XlsxComments.h"
#include "formats/spreadsheet/xlsx/XlsxConditional.h"
#include "formats/spreadsheet/xlsx/XlsxDrawing.h"

using ktv::TdxXMLNodeHandler;
using ktv::TdxXmlReader;

void TdxXLSXWorksheetReader::AddObjectHandlers() {
  conditionalFormatting_ = new TdxXLSXConditionalFormattingHandler(*this);
  conditionalFormatting_->AddReference();
  Handlers().Add(u"conditionalFormatting", [this](TdxXmlReader&) -> TdxXMLNodeHandler* { return conditionalFormatting_; });
  Handlers().Add(u"extLst", [this](TdxXmlReader&) { return conditionalFormatting_->CreateExtensionsHandler(); });
  Handlers().Add(u"legacyDrawing", [this](TdxXmlReader& r) -> TdxXMLNodeHandler* {
    legacyDrawingId_ = xlsx_detail::RelationshipId(r);
    return nullptr;
  });
}

void TdxXLSXWorksheetReader::ReleaseObjectHandlers() {
  if (conditionalFormatting_) conditionalFormatting_->RemoveReference();
  conditionalFormatting_ = nullptr;
}

void TdxXLSXWorksheetReader::AfterRead() {
  conditionalFormatting_->Finish();
  ReleaseObjectHandlers();
  if (!legacyDrawingId_.empty()) {
    // The comments part first, then the VML shapes that place them.
    if (const TdxXLSXRelationship* comments = Rels->FindByType(sdxXLSXCommentsRelationship))
      Reader().ReadPart(std::make_unique<TdxXLSXCommentsReader>(Reader(), comments->Target, View()));
    // A part that is missing is the error "File … cannot be found in the package".
    if (const TdxXLSXRelationship* vml = Rels->Find(legacyDrawingId_))
      Reader().ReadPart(std::make_unique<TdxXLSXCommentContainersReader>(Reader(), vml->Target, View()));
  }
  // Every drawing relationship of the sheet's part is read, whether or not a
  // "drawing" element names it.
  for (const TdxXLSXRelationship& drawing : Rels->Items())
    if (drawing.TargetType == sdxXLSXDrawingRelationship)
      Reader().ReadPart(std::make_unique<TdxXLSXDrawingReader>(Reader(), drawing.Target, View()));
}
