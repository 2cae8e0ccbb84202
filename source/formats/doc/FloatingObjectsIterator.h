// The floating shapes of a DOC file while its text is read: the drawing
// data, the shape anchor tables of the main text and the headers, the
// text-box keys, and the object each anchor character becomes.
#pragma once

#include "formats/doc/ContentIterator.h"
#include "formats/doc/DocPictures.h"

#include <memory>
#include <set>

class TdxDocFloatingObjectsIterator {
 public:
  // The drawing data is read only when the FIB names some.
  TdxDocFloatingObjectsIterator(ByteReader& table, ByteReader& wordDocument, const TdxFileInformationBlock& fib,
                                IdxDocOfficeImageCreator& creator, richedit::FloatingObjectProperties formatting);
  ~TdxDocFloatingObjectsIterator();

  // The object of an anchor at a story-relative CP in a story state; none
  // when no shape is anchored there.
  std::unique_ptr<TdxDocFloatingObjectBase> GetFloatingObject(TdxDocContentState state, int32_t storyCp,
                                                              const TdxDocObjectInfo& info,
                                                              TdxDocPropertyContainer* container) const;
  // The picture of the main-text shape anchored at a CP, or none.
  const TdxBlipBase* GetBlip(int32_t cp) const;
  // The page colour of the background shape, 0 for none.
  richedit::Color PageBackColor() const { return FArtContent ? FArtContent->PageBackColor() : 0; }

  const TdxOfficeArtContent* ArtContent() const { return FArtContent.get(); }
  const TdxFileShapeAddressTable& MainShapeAddresses() const { return *FMainShapeAddresses; }
  const TdxFileShapeAddressTable& HeaderShapeAddresses() const { return *FHeaderShapeAddresses; }

 private:
  std::unique_ptr<TdxOfficeArtContent> FArtContent;
  richedit::FloatingObjectProperties FFormatting;
  std::unique_ptr<TdxFileShapeAddressTable> FMainShapeAddresses, FHeaderShapeAddresses;
  std::unique_ptr<TdxBreakDescriptorTable> FMainDocumentBreakDescriptors;
  std::set<int32_t> FMainDocumentTextBoxReferences, FHeaderDocumentTextBoxReferences;
};
