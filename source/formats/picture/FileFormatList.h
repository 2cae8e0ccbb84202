// The readers' format registry and the registration made at start-up:
// every picture-class reader, and the class library's own four classes,
// registered with the picture holder for their extensions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/picture/Picture.h"

namespace ktv::picture {

enum TFormatType : uint8_t { ftAnimation, ftLayered, ftMultiImage, ftRaster, ftVector, ftEnableSaving };
using TFormatTypes = uint8_t;  // bit n for TFormatType n
constexpr TFormatTypes FT(std::initializer_list<TFormatType> types) {
  TFormatTypes set = 0;
  for (TFormatType t : types) set |= TFormatTypes(1u << t);
  return set;
}

enum TFilterSortType : uint8_t { fstNone, fstBoth, fstDescription, fstExtension };
enum TFilterOption : uint8_t { foCompact = 1, foIncludeAll = 2, foIncludeExtension = 4 };
using TFilterOptions = uint8_t;

inline constexpr char kAllImagesCaption[] = "All images";

class TFileFormatList {
 public:
  TFileFormatList() = default;
  ~TFileFormatList();
  TFileFormatList(const TFileFormatList&) = delete;
  TFileFormatList& operator=(const TFileFormatList&) = delete;

  // Withdraws every listed class from the picture holder and forgets them.
  void Clear();
  // EInvalidGraphic with the duplicate-registration text for a listed
  // extension when replace is false.
  void RegisterFileFormat(const std::string& extension, const std::string& common, const std::string& individual,
                          TFormatTypes formatTypes, bool replace, TGraphicClass graphicClass);
  void UnregisterFileFormat(const std::string& extension, TGraphicClass graphicClass);
  std::string GetDescription(TGraphicClass graphicClass) const;
  std::vector<std::string> GetExtensionList() const;
  std::string GetGraphicFilter(TFormatTypes formats, TFilterSortType sortType, TFilterOptions options,
                               TGraphicClass graphicClass) const;
  TGraphicClass GraphicFromExtension(std::string s) const;
  TGraphicClass GraphicFromContent(const uint8_t* memory, int64_t size) const;
  TGraphicClass GraphicFromContent(const std::string& fileName) const;

 private:
  struct ClassEntry {
    TGraphicClass GraphicClass;
    std::string Description;
    uint32_t Count = 0;
  };
  struct ExtensionEntry {
    std::string Extension;
    std::string Description;
    TFormatTypes FormatTypes = 0;
    ClassEntry* ClassReference = nullptr;
  };
  ClassEntry* FindClass(TGraphicClass cls) const;
  ClassEntry* ClassEntryFor(TGraphicClass cls);
  void RemoveClassEntry(ClassEntry* entry);

  std::vector<std::unique_ptr<ClassEntry>> classList_;
  std::vector<ExtensionEntry> extensionList_;
};

// Null outside the time between the two calls below.
TFileFormatList* ReaderFormatList();

// Start-up of the picture classes: the class library's own classes, the
// readers' table, then the later image classes for gif and png. Safe to
// call more than once; the shut-down withdraws them all.
void InitializePictureClasses();
void FinalizePictureClasses();

// The two steps of the readers' own registration.
void RegisterPictureFileFormats();
void UnregisterPictureFileFormats();

// The class library's own classes and the later gif and png classes.
TGraphicClass ClassLibraryBitmapClass();
TGraphicClass IconClass();
TGraphicClass MetafileClass();
TGraphicClass JPEGImageClass();
TGraphicClass LaterGIFClass();
TGraphicClass LaterPNGClass();
// A reader class of the table by name ("TTargaGraphic"), or null.
TGraphicClass ReaderClassByName(const std::string& name);

}  // namespace ktv::picture
