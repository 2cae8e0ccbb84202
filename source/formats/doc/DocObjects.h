// The document objects the content builder cuts each story into: text runs,
// paragraph, cell, row and section marks, field characters, note and
// comment references and the hyperlink data of a field, each with its
// character position and the property container of its text.  The importer
// walks the per-story lists and dispatches on the object type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TdxDocPropertyContainer;
class TdxDocHyperlinkInfo;

enum class TdxDocObjectType : uint8_t {
  PictureFloatingObject, TextBoxFloatingObject, InlineImage, ImageCollection, AutoNumberedFootnoteReference,
  NoteNumber, AnnotationReference, EndnoteReference, FieldBegin, FieldSeparator, FieldEnd, HyperlinkFieldData,
  TextRun, TableCell, TableRow, Paragraph, Section, ExpectedFieldBegin, ExpectedFieldSeparator, ExpectedFieldEnd,
  UnsupportedObject
};
inline constexpr size_t kDocObjectTypeCount = 21;
const char* DocObjectTypeName(TdxDocObjectType type);

// What a handler of the content builder gets: the CP of the first character and the text.
struct TdxDocObjectInfo {
  int32_t Position = 0;
  std::u16string Text;
};

class TdxDocObjectBase {
 public:
  TdxDocObjectBase(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container)
      : FPosition(info.Position), FPropertyContainer(container) {}
  virtual ~TdxDocObjectBase() = default;
  virtual TdxDocObjectType DocObjectType() const = 0;
  virtual int32_t Length() const { return 1; }
  TdxDocPropertyContainer* PropertyContainer() const { return FPropertyContainer; }
  int32_t Position() const { return FPosition; }
  void SetPosition(int32_t position) { FPosition = position; }

 protected:
  int32_t FPosition;
  TdxDocPropertyContainer* FPropertyContainer;  // kept by the content builder
};

template <TdxDocObjectType Type>
class TdxDocSimpleObject : public TdxDocObjectBase {
 public:
  using TdxDocObjectBase::TdxDocObjectBase;
  TdxDocObjectType DocObjectType() const override { return Type; }
};

using TdxDocNoteNumber = TdxDocSimpleObject<TdxDocObjectType::NoteNumber>;
using TdxDocAutoNumberedFootnoteReference = TdxDocSimpleObject<TdxDocObjectType::AutoNumberedFootnoteReference>;
using TdxDocEndnoteReference = TdxDocSimpleObject<TdxDocObjectType::EndnoteReference>;
using TdxDocAnnotationReference = TdxDocSimpleObject<TdxDocObjectType::AnnotationReference>;
using TdxDocFieldBegin = TdxDocSimpleObject<TdxDocObjectType::FieldBegin>;
using TdxDocFieldEnd = TdxDocSimpleObject<TdxDocObjectType::FieldEnd>;
using TdxDocTableCell = TdxDocSimpleObject<TdxDocObjectType::TableCell>;
using TdxDocTableRow = TdxDocSimpleObject<TdxDocObjectType::TableRow>;
using TdxDocParagraph = TdxDocSimpleObject<TdxDocObjectType::Paragraph>;
using TdxDocSection = TdxDocSimpleObject<TdxDocObjectType::Section>;

class TdxDocTextRun : public TdxDocObjectBase {
 public:
  TdxDocTextRun(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container)
      : TdxDocObjectBase(info, container), FText(info.Text) {}
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::TextRun; }
  int32_t Length() const override { return int32_t(FText.size()); }
  const std::u16string& Text() const { return FText; }

 private:
  std::u16string FText;
};

class TdxDocFieldSeparator : public TdxDocObjectBase {
 public:
  TdxDocFieldSeparator(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container);
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::FieldSeparator; }
  bool FOleObject = false;
};

class TdxDocHyperlinkFieldData : public TdxDocObjectBase {
 public:
  TdxDocHyperlinkFieldData(const TdxDocObjectInfo& info, std::unique_ptr<TdxDocHyperlinkInfo> hyperlink,
                           TdxDocPropertyContainer* container);
  ~TdxDocHyperlinkFieldData() override;
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::HyperlinkFieldData; }
  const TdxDocHyperlinkInfo& HyperlinkInfo() const { return *FHyperlinkInfo; }

 private:
  std::unique_ptr<TdxDocHyperlinkInfo> FHyperlinkInfo;
};

// A field character outside a special run: a field character once the field
// table confirms it (SetActualType), otherwise text.
class TdxExpectedDocObject : public TdxDocObjectBase {
 public:
  TdxExpectedDocObject(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container, TdxDocObjectType expected,
                       TdxDocObjectType actual)
      : TdxDocObjectBase(info, container), FType(expected), FActualType(actual), FText(info.Text) {}
  TdxDocObjectType DocObjectType() const override { return FType; }
  void SetActualType() { FType = FActualType; }
  bool IsConfirmed() const { return FType == FActualType; }
  const std::u16string& Text() const { return FText; }

 private:
  TdxDocObjectType FType, FActualType;
  std::u16string FText;
};

// A floating-object anchor the reader does not import.
class TdxUnsupportedObject : public TdxDocObjectBase {
 public:
  TdxUnsupportedObject(const TdxDocObjectInfo& info, TdxDocPropertyContainer* container, int32_t length = 1)
      : TdxDocObjectBase(info, container), FLength(length) {}
  TdxDocObjectType DocObjectType() const override { return TdxDocObjectType::UnsupportedObject; }
  int32_t Length() const override { return FLength; }
  void SetLength(int32_t length) { FLength = length; }

 private:
  int32_t FLength;
};

// The objects of one story, in text order.
class TdxDocObjectCollection {
 public:
  using Item = std::unique_ptr<TdxDocObjectBase>;
  void Add(Item object) { FItems.push_back(std::move(object)); }
  bool Empty() const { return FItems.empty(); }
  size_t Count() const { return FItems.size(); }
  TdxDocObjectBase& operator[](size_t index) const { return *FItems[index]; }
  TdxDocObjectBase* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  void RemoveLast() {
    if (!FItems.empty()) FItems.pop_back();
  }
  std::vector<Item>& Items() { return FItems; }
  const std::vector<Item>& Items() const { return FItems; }

 private:
  std::vector<Item> FItems;
};

// Makes the objects that are nothing but their type and position.
class TdxDocObjectFactory {
 public:
  // None for the types that other parts of the reader make.
  static std::unique_ptr<TdxDocObjectBase> CreateDocObject(TdxDocObjectType type, const TdxDocObjectInfo& info,
                                                           TdxDocPropertyContainer* container);
};
