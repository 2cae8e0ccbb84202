/*
 * Gives each object type a printable name and makes the story objects that need nothing beyond a
 * position, a text and a property container. CreateDocObject picks the class by type and hands
 * sole ownership to the caller, who has to expect null for some types. The container is kept as a
 * plain pointer, so it has to outlive the objects made here.
 */
#include "formats/doc/DocObjects.h"

#include "formats/doc/Fields.h"
#include "formats/doc/PropertyContainer.h"

// The enum's value is the index, so the names have to stand in the order TdxDocObjectType declares
// them: TextRun is 12 and takes the thirteenth name. The assertion below catches a missing name
// but not two swapped ones.
const char* DocObjectTypeName(TdxDocObjectType type) {
  static const char* const kNames[] = {
      "PictureFloatingObject", "TextBoxFloatingObject", "InlineImage", "ImageCollection",
      "AutoNumberedFootnoteReference", "NoteNumber", "AnnotationReference", "EndnoteReference", "FieldBegin",
      "FieldSeparator", "FieldEnd", "HyperlinkFieldData", "TextRun", "TableCell", "TableRow", "Paragraph", "Section",
      "ExpectedFieldBegin", "ExpectedFieldSeparator", "ExpectedFieldEnd", "UnsupportedObject"};
  static_assert(std::size(kNames) == kDocObjectTypeCount);
  return kNames[size_t(type)];
}

TdxDocFieldSeparator::TdxDocFieldSeparator(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container)
    : TdxDocObjectBase(info, container) {
  // Without a container or character properties the flag keeps its default, false.
  if (container && container->FCharacterInfo)
    FOleObject = container->FCharacterInfo->FEmbeddedObject || container->FCharacterInfo->FOle2Object;
}

TdxDocHyperlinkFieldData::TdxDocHyperlinkFieldData(const TdxDocObjectInfo& info,
                                                   std::unique_ptr<TdxDocHyperlinkInfo> hyperlink,
                                                   TdxDocPropertyContainer* container)
    : TdxDocObjectBase(info, container), FHyperlinkInfo(std::move(hyperlink)) {}

// The header only forward-declares TdxDocHyperlinkInfo, and unique_ptr needs the complete type to
// delete it, so the destructor is defined here.
TdxDocHyperlinkFieldData::~TdxDocHyperlinkFieldData() = default;

std::unique_ptr<TdxDocObjectBase> TdxDocObjectFactory::CreateDocObject(TdxDocObjectType type,
                                                                       const TdxDocObjectInfo& info,
                                                                       TdxDocPropertyContainer* container) {
  using T = TdxDocObjectType;
  switch (type) {
    case T::AutoNumberedFootnoteReference: return std::make_unique<TdxDocAutoNumberedFootnoteReference>(info, container);
    case T::NoteNumber: return std::make_unique<TdxDocNoteNumber>(info, container);
    case T::AnnotationReference: return std::make_unique<TdxDocAnnotationReference>(info, container);
    case T::EndnoteReference: return std::make_unique<TdxDocEndnoteReference>(info, container);
    case T::FieldBegin: return std::make_unique<TdxDocFieldBegin>(info, container);
    case T::FieldSeparator: return std::make_unique<TdxDocFieldSeparator>(info, container);
    case T::FieldEnd: return std::make_unique<TdxDocFieldEnd>(info, container);
    case T::TextRun: return std::make_unique<TdxDocTextRun>(info, container);
    case T::TableCell: return std::make_unique<TdxDocTableCell>(info, container);
    case T::TableRow: return std::make_unique<TdxDocTableRow>(info, container);
    case T::Paragraph: return std::make_unique<TdxDocParagraph>(info, container);
    case T::Section: return std::make_unique<TdxDocSection>(info, container);
    // The expected kinds carry two types: the one they report now and the one SetActualType
    // switches them to.
    case T::ExpectedFieldBegin:
      return std::make_unique<TdxExpectedDocObject>(info, container, T::ExpectedFieldBegin, T::FieldBegin);
    case T::ExpectedFieldSeparator:
      return std::make_unique<TdxExpectedDocObject>(info, container, T::ExpectedFieldSeparator, T::FieldSeparator);
    case T::ExpectedFieldEnd:
      return std::make_unique<TdxExpectedDocObject>(info, container, T::ExpectedFieldEnd, T::FieldEnd);
    // Pictures, text boxes, hyperlink data and unsupported objects end here.
    default: return nullptr;
  }
}
