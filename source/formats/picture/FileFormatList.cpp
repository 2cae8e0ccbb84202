/*
 * Maps file extensions to graphic classes, mirrors the registrations in TPicture, and answers
 * lookups by extension, by content and for file dialog filters. Each extension entry points to a
 * class entry whose Count says how many extensions use it; the class entry goes when the last of
 * them does. At start-up a fixed table fills one process-wide list, after which two further
 * classes for GIF and PNG are registered with TPicture alone. InitializePictureClasses and
 * FinalizePictureClasses run these steps under a lock and can be repeated without effect.
 */
#include "formats/picture/FileFormatList.h"

#include <algorithm>
#include <mutex>

#include "formats/common/AsciiCase.h"
#include "formats/picture/ClassLibraryGraphics.h"
#include "formats/picture/PictureGraphic.h"
#include "formats/picture/TIFFGraphic.h"
#include "platform/picture/Bitmap.h"

namespace ktv::picture {

namespace {

bool SameText(const std::string& a, const std::string& b) { return AsciiUpperCase(a) == AsciiUpperCase(b); }

// A string list as the filter builder keeps it: sorted lists ignore a
// string they already hold (compared without case).
class FilterList {
 public:
  explicit FilterList(bool sorted) : sorted_(sorted) {}
  // The text is the sort key and object travels with it; the filter builder stores the mask there.
  void Add(const std::string& text, const std::string& object = {}) {
    // Unsorted lists keep the order of arrival and any duplicates.
    if (!sorted_) {
      items_.emplace_back(text, object);
      return;
    }
    const std::string key = AsciiUpperCase(text);
    // The binary search works because each insertion goes to its lower bound, under the same
    // upper-case comparison.
    auto at = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const auto& item, const std::string& k) { return AsciiUpperCase(item.first) < k; });
    // The first text added keeps its object; a later equal one is dropped together with its own.
    if (at != items_.end() && AsciiUpperCase(at->first) == key) return;
    items_.insert(at, {text, object});
  }
  void Clear() { items_.clear(); }
  bool Empty() const { return items_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  bool sorted_;
  std::vector<std::pair<std::string, std::string>> items_;
};

std::string JoinMasks(const FilterList& extensions, const char* separator) {
  std::string mask;
  for (const auto& item : extensions.Items()) mask += "*." + item.first + separator;
  // Cuts the separator left after the last mask: "*.tif; *.tiff; " becomes "*.tif; *.tiff". The
  // min keeps an empty list from shrinking below zero.
  mask.resize(mask.size() - std::min(mask.size(), std::char_traits<char>::length(separator)));
  return mask;
}

}  // namespace

TFileFormatList::~TFileFormatList() { Clear(); }

void TFileFormatList::Clear() {
  // TPicture is told first, while the entries still name their classes.
  for (const auto& entry : classList_) TPicture::UnregisterGraphicClass(entry->GraphicClass);
  classList_.clear();
  extensionList_.clear();
}

// The pointer is owned by classList_ and is valid until that entry is removed; null means the
// class is not registered.
TFileFormatList::ClassEntry* TFileFormatList::FindClass(TGraphicClass cls) const {
  for (const auto& entry : classList_)
    if (entry->GraphicClass == cls) return entry.get();
  return nullptr;
}

TFileFormatList::ClassEntry* TFileFormatList::ClassEntryFor(TGraphicClass cls) {
  if (ClassEntry* found = FindClass(cls)) return found;
  // A new entry starts at Count 0, and the caller must raise it for the extension it links.
  // Holding entries by unique_ptr keeps their addresses fixed while the list grows, which the
  // ClassReference pointers rely on.
  classList_.push_back(std::make_unique<ClassEntry>(ClassEntry{cls, {}, 0}));
  return classList_.back().get();
}

// Frees the entry, so no extension may still refer to it and callers must not use the pointer
// afterwards. TPicture is not told here.
void TFileFormatList::RemoveClassEntry(ClassEntry* entry) {
  std::erase_if(classList_, [entry](const auto& item) { return item.get() == entry; });
}

void TFileFormatList::RegisterFileFormat(const std::string& extension, const std::string& common,
                                         const std::string& individual, TFormatTypes formatTypes, bool replace,
                                         TGraphicClass graphicClass) {
  if (extension.empty()) return;
  auto found = std::find_if(extensionList_.begin(), extensionList_.end(),
                            [&](const ExtensionEntry& e) { return SameText(e.Extension, extension); });
  ExtensionEntry* entry;
  if (found == extensionList_.end()) {
    ClassEntry* cls = ClassEntryFor(graphicClass);
    // An empty common text leaves the class description alone, so one row can name the class for
    // the rows after it.
    if (!common.empty()) cls->Description = common;
    ++cls->Count;
    extensionList_.push_back({extension, individual, formatTypes, cls});
    // Taken after the push, which may move the elements; the pointer is needed for the TPicture
    // call below.
    entry = &extensionList_.back();
  } else {
    // Without replace, a known extension counts as an error, whatever the case of its letters.
    if (!replace) FailReaderFmt(kDuplicateRegistrationMessage, {extension});
    entry = &*found;
    if (entry->ClassReference->GraphicClass != graphicClass) {
      ClassEntry* old = entry->ClassReference;
      // The new class is linked and counted before the old one is let go, so the entry never
      // points to a freed class.
      ClassEntry* cls = ClassEntryFor(graphicClass);
      if (!common.empty()) cls->Description = common;
      ++cls->Count;
      entry->ClassReference = cls;
      if (--old->Count == 0) RemoveClassEntry(old);
    }
    entry->FormatTypes = formatTypes;
  }
  // An entry without its own text takes the class text: "vst" is registered as "Truevision
  // images", set by the "tga" row.
  TPicture::RegisterFileFormat(entry->Extension,
                               entry->Description.empty() ? entry->ClassReference->Description : entry->Description,
                               graphicClass);
}

void TFileFormatList::UnregisterFileFormat(const std::string& extension, TGraphicClass graphicClass) {
  // With an extension given, only that one goes and graphicClass is ignored; with an empty one,
  // the whole class goes.
  if (!extension.empty()) {
    auto found = std::find_if(extensionList_.begin(), extensionList_.end(),
                              [&](const ExtensionEntry& e) { return SameText(e.Extension, extension); });
    if (found == extensionList_.end()) return;
    // Fetched before the erase, which invalidates found.
    ClassEntry* cls = found->ClassReference;
    extensionList_.erase(found);
    // The last extension takes its class along. TPicture is called first because RemoveClassEntry
    // frees cls.
    if (--cls->Count == 0) {
      TPicture::UnregisterGraphicClass(cls->GraphicClass);
      RemoveClassEntry(cls);
    }
    return;
  }
  ClassEntry* cls = FindClass(graphicClass);
  if (!cls) return;
  // Runs backwards so that an erase does not shift entries still to be visited, and stops early
  // once the class has none left.
  for (size_t i = extensionList_.size(); i-- > 0 && cls->Count > 0;) {
    if (extensionList_[i].ClassReference != cls) continue;
    extensionList_.erase(extensionList_.begin() + static_cast<std::ptrdiff_t>(i));
    --cls->Count;
  }
  RemoveClassEntry(cls);
  // Uses the parameter, since cls has been freed by the line above.
  TPicture::UnregisterGraphicClass(graphicClass);
}

std::string TFileFormatList::GetDescription(TGraphicClass graphicClass) const {
  const ClassEntry* cls = FindClass(graphicClass);
  return cls ? cls->Description : std::string();
}

std::vector<std::string> TFileFormatList::GetExtensionList() const {
  std::vector<std::string> list;
  for (const ExtensionEntry& e : extensionList_) list.push_back(e.Extension);
  return list;
}

std::string TFileFormatList::GetGraphicFilter(TFormatTypes formats, TFilterSortType sortType,
                                              TFilterOptions options, TGraphicClass graphicClass) const {
  std::string result;
  // Zero stands for all these types. An entry passes if it shares at least one bit, so asking for
  // ftRaster with ftEnableSaving also lets through raster formats that lack the saving flag.
  if (formats == 0) formats = FT({ftAnimation, ftLayered, ftMultiImage, ftRaster, ftVector, ftEnableSaving});
  const bool sortDescriptions = sortType == fstBoth || sortType == fstDescription;
  const bool sortExtensions = sortType == fstBoth || sortType == fstExtension;
  FilterList descriptions(sortDescriptions), classExtensions(sortExtensions), allExtensions(sortExtensions);
  // The second slot takes the mask in brackets, as in "TIFF images (*.tif; *.tiff)".
  const std::string pattern = (options & foIncludeExtension) ? "%s%s" : "%s";

  // Compact form gives one line per class with its masks joined; the other form gives one line per
  // extension.
  if (options & foCompact) {
    for (const auto& cls : classList_) {
      if (graphicClass && cls->GraphicClass != graphicClass) continue;
      classExtensions.Clear();
      for (const ExtensionEntry& e : extensionList_) {
        if (e.ClassReference != cls.get() || !(e.FormatTypes & formats)) continue;
        classExtensions.Add(e.Extension);
        if (options & foIncludeAll) allExtensions.Add(e.Extension);
      }
      const std::string mask = JoinMasks(classExtensions, "; ");
      // A class with no extension of the wanted types has an empty mask and gets no line.
      if (!mask.empty()) descriptions.Add(cls->Description, mask);
    }
  } else {
    for (const ExtensionEntry& e : extensionList_) {
      if (graphicClass && e.ClassReference->GraphicClass != graphicClass) continue;
      if (!(e.FormatTypes & formats)) continue;
      descriptions.Add(e.Description.empty() ? e.ClassReference->Description : e.Description, "*." + e.Extension);
      if (options & foIncludeAll) allExtensions.Add(e.Extension);
    }
  }
  // The line for all images comes first, whatever the sorting, and is left out when nothing
  // matched.
  if ((options & foIncludeAll) && !allExtensions.Empty())
    result = std::string(kAllImagesCaption) + "|" + JoinMasks(allExtensions, ";") + "|";
  for (const auto& [description, mask] : descriptions.Items())
    result += FormatText(pattern, {description, " (" + mask + ")"}) + "|" + mask + "|";
  // Each line ends in "|", and the last one is surplus. The test matters because pop_back on an
  // empty string is undefined.
  if (!result.empty()) result.pop_back();
  return result;
}

TGraphicClass TFileFormatList::GraphicFromExtension(std::string s) const {
  // Keeps what follows the last dot: "scan.old.tif" becomes ".tif", then "tif". Text without a dot
  // is taken as the extension itself, and a name ending in a dot gives null.
  if (const size_t dot = s.find_last_of('.'); dot != std::string::npos) s = s.substr(dot);
  if (const size_t dot = s.find('.'); dot != std::string::npos) s.erase(0, dot + 1);
  if (s.empty()) return nullptr;
  for (const ExtensionEntry& e : extensionList_)
    if (SameText(e.Extension, s)) return e.ClassReference->GraphicClass;
  return nullptr;
}

// Asks the classes in the order they were first registered, so the earliest one that accepts the
// data wins.
TGraphicClass TFileFormatList::GraphicFromContent(const uint8_t* memory, int64_t size) const {
  for (const auto& cls : classList_) {
    // Other classes have no CanLoad to ask; this test is also what makes the static_cast below
    // valid.
    if (!InheritsFrom(cls->GraphicClass, TPictureClassGraphic::ClassInfo())) continue;
    // CanLoad needs an object, so a temporary one is made for each class tried.
    const std::unique_ptr<TGraphic> probe = cls->GraphicClass->Create();
    if (static_cast<const TPictureClassGraphic&>(*probe).CanLoad(memory, size)) return cls->GraphicClass;
  }
  return nullptr;
}

TGraphicClass TFileFormatList::GraphicFromContent(const std::string& fileName) const {
  const std::vector<uint8_t> block = ReadFileBlock(fileName);
  return GraphicFromContent(block.data(), static_cast<int64_t>(block.size()));
}

namespace {

std::unique_ptr<TFileFormatList> readerFormatList;
// Held for the whole of start-up and shut-down, so a second caller waits and then finds the work
// done.
std::mutex startupLock;
bool started = false;

struct RegistrationRow {
  const char* Extension;
  // A function rather than a class value, so classes are looked up when the table is walked, not
  // while static data is being set up.
  TGraphicClass (*Class)();
  TFormatTypes Types;
  const char* Common;
  const char* Individual;
};

TGraphicClass Reader(const char* name) { return ReaderClassByName(name); }
// The name is written into the lambda as a literal, because only a lambda without captures
// converts to the plain function pointer of Class.
#define KTV_READER(name) [] { return Reader(name); }

constexpr TFormatTypes kRaster = FT({ftRaster});
constexpr TFormatTypes kRasterSaving = FT({ftRaster, ftEnableSaving});
constexpr TFormatTypes kVectorSaving = FT({ftVector, ftEnableSaving});
constexpr TFormatTypes kMultiRaster = FT({ftMultiImage, ftRaster});
constexpr TFormatTypes kLayeredRaster = FT({ftLayered, ftRaster});
constexpr TFormatTypes kRasterVector = FT({ftRaster, ftVector});

// Row order matters: it sets the order of classes for content probing and of lines in unsorted
// filters. An extension may appear once only, as rows are registered without replace.
const RegistrationRow kRegistrationTable[] = {
    {"bmp", ClassLibraryBitmapClass, kRasterSaving, "Windows bitmaps", ""},
    {"ico", IconClass, kRaster, "Windows icons", ""},
    {"wmf", MetafileClass, kVectorSaving, "Windows metafiles", ""},
    {"emf", MetafileClass, kVectorSaving, "Windows metafiles", "Enhanced Windows metafiles"},
    {"jfif", JPEGImageClass, kRasterSaving, "JPEG images", "JFIF images"},
    {"jpg", JPEGImageClass, kRasterSaving, "", "JPEG images"},
    {"jpe", JPEGImageClass, kRasterSaving, "", "JPE images"},
    {"jpeg", JPEGImageClass, kRasterSaving, "", "JPEG images (long extension)"},
    {"msk", ClassLibraryBitmapClass, kRaster, "", ""},
    {"rle", ClassLibraryBitmapClass, kRaster, "Windows bitmaps", "Run-length encoded Windows bitmaps"},
    {"dib", ClassLibraryBitmapClass, kRaster, "", "Device independent bitmaps"},
    {"tga", KTV_READER("TTargaGraphic"), kRaster, "Truevision images", ""},
    {"vst", KTV_READER("TTargaGraphic"), kRaster, "", ""},
    {"vda", KTV_READER("TTargaGraphic"), kRaster, "", ""},
    {"win", KTV_READER("TTargaGraphic"), kRaster, "", ""},
    {"icb", KTV_READER("TTargaGraphic"), kRaster, "", ""},
    {"tif", TTIFFGraphic::ClassInfo, kMultiRaster, "TIFF images", "TIF images"},
    {"tiff", TTIFFGraphic::ClassInfo, kMultiRaster, "", "TIFF images (long extension)"},
    {"fax", TTIFFGraphic::ClassInfo, kMultiRaster, "", "Fax images"},
    {"eps", TEPSGraphic::ClassInfo, kRaster, "Encapsulated PostScript images", ""},
    {"pcx", KTV_READER("TPCXGraphic"), kRaster, "ZSoft Paintbrush images", ""},
    {"pcc", KTV_READER("TPCXGraphic"), kRaster, "", ""},
    {"scr", KTV_READER("TPCXGraphic"), kRaster, "", "Word 5.x screen capture files"},
    {"rpf", KTV_READER("TRLAGraphic"), kRaster, "Wavefront images", ""},
    {"rla", KTV_READER("TRLAGraphic"), kRaster, "", ""},
    {"sgi", KTV_READER("TSGIGraphic"), kRaster, "SGI images", "SGI true color images"},
    {"rgba", KTV_READER("TSGIGraphic"), kRaster, "", "SGI true color images with alpha"},
    {"rgb", KTV_READER("TSGIGraphic"), kRaster, "", "SGI true color images"},
    {"bw", KTV_READER("TSGIGraphic"), kRaster, "", "SGI black and white images"},
    {"psd", KTV_READER("TPSDGraphic"), kLayeredRaster, "Photoshop images", ""},
    {"pdd", KTV_READER("TPSDGraphic"), kLayeredRaster, "", ""},
    {"ppm", KTV_READER("TPPMGraphic"), kRaster, "Portable pixel, gray and bitmaps", "Portable pixel maps"},
    {"pgm", KTV_READER("TPPMGraphic"), kRaster, "", "Portable gray maps"},
    {"pbm", KTV_READER("TPPMGraphic"), kRaster, "", "Portable bitmaps"},
    {"cel", KTV_READER("TAutodeskGraphic"), kRaster, "Autodesk images", ""},
    {"pic", KTV_READER("TAutodeskGraphic"), kRaster, "Autodesk images", ""},
    {"pcd", KTV_READER("TPCDGraphic"), kRaster, "Kodak Photo-CD images", ""},
    {"gif", KTV_READER("TGIFGraphic"), FT({ftAnimation, ftMultiImage, ftRaster}), "GIF images", ""},
    {"cut", KTV_READER("TCUTGraphic"), kRaster, "Dr. Halo images", ""},
    {"psp", KTV_READER("TPSPGraphic"), kRasterVector, "Paintshop Pro images", ""},
    {"pfr", KTV_READER("TPSPGraphic"), kRasterVector, "", "Paintshop Pro frames"},
    {"tub", KTV_READER("TPSPGraphic"), kRasterVector, "", "Paintshop Pro tubes"},
    {"png", KTV_READER("TPNGGraphic"), kRaster, "Portable network graphic images", ""},
    {"ged", KTV_READER("TGEDGraphic"), kRaster, "Arts & Letters images", ""},
};

// Covers the reader classes apart from TEPSGraphic. That one and the bitmap, icon, metafile and
// JPEG classes go when the list itself is destroyed.
const char* const kShutDownOrder[] = {
    "TPSPGraphic", "TPSDGraphic", "TTargaGraphic", "TTIFFGraphic", "TSGIGraphic", "TPCXGraphic", "TAutodeskGraphic",
    "TPCDGraphic", "TPPMGraphic", "TCUTGraphic",   "TGIFGraphic", "TRLAGraphic", "TPNGGraphic",
    "TGEDGraphic"};

}  // namespace

// Null before registration and after shut-down; the list stays owned here.
TFileFormatList* ReaderFormatList() { return readerFormatList.get(); }

void RegisterPictureFileFormats() {
  readerFormatList = std::make_unique<TFileFormatList>();
  // Drops what TPicture holds for these four classes before the table registers them again with
  // its own extensions and texts.
  TPicture::UnregisterGraphicClass(JPEGImageClass());
  TPicture::UnregisterGraphicClass(ClassLibraryBitmapClass());
  TPicture::UnregisterGraphicClass(IconClass());
  TPicture::UnregisterGraphicClass(MetafileClass());
  for (const RegistrationRow& row : kRegistrationTable) {
    const TGraphicClass cls = row.Class();
    readerFormatList->RegisterFileFormat(row.Extension, row.Common, row.Individual, row.Types, false, cls);
    // Compared as string_view, since comparing the bare pointers would compare addresses.
    if (std::string_view(row.Extension) == "bmp") TPicture::RegisterClipboardFormat(2, cls);
    // This row only fixes the moment: both clipboard formats go to the metafile class, not to the
    // icon class of the row.
    if (std::string_view(row.Extension) == "ico") {
      TPicture::RegisterClipboardFormat(3, MetafileClass());
      TPicture::RegisterClipboardFormat(14, MetafileClass());
    }
  }
}

void UnregisterPictureFileFormats() {
  if (!readerFormatList) return;
  // The empty extension selects removal by class, which takes all extensions of that class at
  // once.
  for (const char* name : kShutDownOrder) readerFormatList->UnregisterFileFormat({}, ReaderClassByName(name));
  readerFormatList.reset();
}

void InitializePictureClasses() {
  std::lock_guard guard(startupLock);
  if (started) return;
  RegisterClassLibraryGraphics();
  RegisterPictureFileFormats();
  // These two go to TPicture only. The reader list keeps its own GIF and PNG classes, so its
  // lookups still return those.
  TPicture::RegisterFileFormat("gif", "GIF images", LaterGIFClass());
  TPicture::RegisterFileFormat("png", "Portable network graphic images", LaterPNGClass());
  // Set last: if a step throws, the next call starts again from the beginning.
  started = true;
}

void FinalizePictureClasses() {
  std::lock_guard guard(startupLock);
  if (!started) return;
  // Undone in reverse: the classes added last go before the reader list is taken down.
  TPicture::UnregisterGraphicClass(LaterGIFClass());
  TPicture::UnregisterGraphicClass(LaterPNGClass());
  UnregisterPictureFileFormats();
  started = false;
}

}  // namespace ktv::picture
