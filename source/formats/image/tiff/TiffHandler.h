// The TIFF file editor: a whole TIFF held in memory as a list of pages,
// each a list of tags, with every value that lies outside its directory
// (strips, tiles, arrays, texts, sub-directories) loaded. Tags are read,
// set, copied between editors, renamed and deleted; pages are inserted
// (from another TIFF, an image file or a bitmap), deleted, moved and
// exchanged; and the whole file or one page is written out again as a new,
// compact TIFF in which every offset is recomputed.
//
// Classic TIFF only, in either byte order, kept as read (BigTIFF is
// refused). Offsets count from the TIFF header wherever it sits in a
// stream. A file whose strips or tiles cannot be bounded or lie outside it
// is refused whole, so that writing it back never loses pixel data; other
// values that are not in the file are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/tiff/TiffDirectory.h"

// A tag value as the editor hands it out and takes it in.
using TIETIFFValue = std::variant<std::monostate, int32_t, double, std::string>;

class TIETIFFHandler {
 public:
  enum class TTagKind : uint8_t {
    Value,      // the value's bytes
    Offsets,    // the offsets tag of a pair: the data of each element
    Directory,  // a sub-directory tag: one tag list per element
  };
  struct TTag;
  using TTagList = std::vector<TTag>;
  struct TTag {
    uint16_t Code = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    TTagKind Kind = TTagKind::Value;
    // Value: count x element size bytes in the editor's byte order (the
    // four bytes of the entry for a type of unknown size).
    std::vector<uint8_t> Value;
    std::vector<std::vector<uint8_t>> Blocks;  // Offsets
    std::vector<TTagList> Directories;         // Directory
    // Where an out-of-line value was read (-1: made here) and that file's
    // byte order; a maker note is kept valid against them when it moves.
    int64_t Origin = -1;
    bool OriginLittleEndian = true;
  };

  TIETIFFHandler() = default;
  explicit TIETIFFHandler(const std::string& fileName) { ReadFile(fileName); }
  explicit TIETIFFHandler(TStream& stream) { ReadStream(stream); }

  // Whole files. The reads replace everything (false: the editor is empty).
  bool ReadFile(const std::string& fileName);
  bool ReadStream(TStream& stream);
  // Takes the byte order and version of the header at the stream's position
  // and moves to its first directory; false for anything but classic TIFF.
  bool ReadHeader(TStream& stream);
  // Adds every page of a TIFF at pageIndex (equal to the page count: at the
  // end). An empty editor takes the file's byte order; into pages of the
  // other byte order nothing is inserted (false).
  bool InsertTIFFStream(TStream& stream, int32_t pageIndex);
  bool InsertTIFFFile(const std::string& fileName, int32_t pageIndex);
  // An image file of any format the image engine reads, made a TIFF page
  // (JPEG-compressed when it was a JPEG file).
  bool InsertPageAsStream(TStream& stream, int32_t pageIndex);
  bool InsertPageAsFile(const std::string& fileName, int32_t pageIndex);
  bool InsertPageAsImage(const TIEBitmap& bitmap, int32_t pageIndex);
  // Writes every page, or only page when 0 <= page < page count, at the
  // stream's position. False (nothing written) without pages or when the
  // file would pass 4 GiB; a file is replaced only on success.
  bool WriteStream(TStream& stream, int32_t page = -1) const;
  bool WriteFile(const std::string& fileName, int32_t page = -1) const;
  // Why the last WriteFile or SaveTagToFile failed: the file and the
  // system's reason.
  const std::string& LastError() const { return lastError_; }
  void FreeData() { pages_.clear(); }
  bool GetLittleEndian() const { return !bigEndian_; }
  uint16_t Version() const { return version_; }

  // Pages.
  int32_t GetPagesCount() const { return int32_t(pages_.size()); }
  // An empty page at index (appended when index is negative or past the
  // end); its index.
  int32_t InsertPage(int32_t index);
  // The same, filled with copies of every tag of a page of source.
  int32_t InsertPage(int32_t index, const TIETIFFHandler& source, int32_t sourcePage);
  void DeletePage(int32_t page);
  void ExchangePage(int32_t a, int32_t b);
  void MovePage(int32_t from, int32_t to);
  // The tags of a page (nullptr when there is no such page), and the list a
  // sub-directory tag holds.
  TTagList* Page(int32_t page);
  const TTagList* Page(int32_t page) const;
  static TTagList* SubDirectory(TTagList& list, int32_t tag, int32_t item = 0);

  // Tags of a page by index; neutral results when the page does not exist.
  int32_t GetTagsCount(int32_t page) const;
  int32_t FindTag(int32_t page, uint16_t code) const;
  static int32_t FindTag(const TTagList& list, uint16_t code);
  int32_t GetTagCode(int32_t page, int32_t tag) const;
  uint16_t GetTagType(int32_t page, int32_t tag) const;
  uint32_t GetTagLength(int32_t page, int32_t tag) const;
  uint64_t GetTagLengthInBytes(int32_t page, int32_t tag) const;
  // The bytes of element item as held (the editor's byte order), nullptr
  // when there is none.
  const uint8_t* GetValueRAW(int32_t page, int32_t tag, int32_t item) const;
  const uint8_t* GetValueRAWEx(int32_t page, int32_t tag, uint16_t& type, int32_t item) const;
  static const uint8_t* GetValueRAWEx(const TTag& tag, int32_t item);
  int32_t GetInteger(int32_t page, int32_t tag, int32_t item) const;
  int32_t GetInteger(const TTagList& list, int32_t tag, int32_t item) const;
  int32_t GetIntegerByCode(int32_t page, uint16_t code, int32_t item) const;
  int32_t GetIntegerByCode(const TTagList& list, uint16_t code, int32_t item) const;
  double GetFloat(int32_t page, int32_t tag, int32_t item) const;
  std::string GetString(int32_t page, int32_t tag) const;
  // Leaves value as it was for types it does not turn into one.
  void GetValue(int32_t page, int32_t tag, int32_t item, TIETIFFValue& value) const;
  // Replaces the tag with one value (an ASCII text with its terminator);
  // types without a value form (UNDEFINED, unknown) add nothing.
  void SetValue(int32_t page, uint16_t code, TIETagType type, const TIETIFFValue& value);
  void SetValue(TTagList& list, uint16_t code, const TIETIFFValue& value, TIETagType type) const;
  // Replaces the tag with count elements copied from buffer (in the
  // editor's byte order), zeros without a buffer.
  void SetValueRAW(int32_t page, uint16_t code, TIETagType type, uint32_t count, const void* buffer);
  void SetValueRAW(TTagList& list, uint16_t code, TIETagType type, uint32_t count, const void* buffer) const;
  // Copies a tag of source's page into page, replacing one of its code;
  // values are turned into this editor's byte order, except strips and
  // tiles, which cannot be (false). False when either page does not exist.
  bool CopyTag(int32_t sourcePage, int32_t sourceTag, int32_t destinationPage, const TIETIFFHandler& source);
  void DeleteTag(int32_t page, int32_t tag);
  // Renames a tag; sub-directory and offsets tags keep their codes, and
  // no tag is given one of those codes.
  void ChangeTagCode(int32_t page, int32_t tag, uint16_t newCode);
  void SortTags(int32_t page);
  static void SortTags(TTagList& list);
  // The tag's data as a file: strips one after the other, an out-of-line
  // value, a sub-directory as a directory at offset 0, or the inline bytes.
  bool SaveTagToFile(int32_t page, int32_t tag, const std::string& fileName) const;
  const char* GetTagDescription(int32_t page, int32_t tag) const;

  // EXIF, GPS, interoperability and SubIFD pointers.
  static bool CheckIFD(uint16_t code);
  // The offsets and byte-count codes of an offsets tag; false (-1, -1) for
  // other codes.
  bool CheckPairTag(uint16_t code, int32_t& offsetsCode, int32_t& countsCode) const;
  bool CheckPairTag(uint16_t code) const;
  uint16_t xword(uint16_t v) const { return bigEndian_ ? __builtin_bswap16(v) : v; }
  uint32_t xdword(uint32_t v) const { return bigEndian_ ? __builtin_bswap32(v) : v; }

 private:
  const TTag* TagAt(int32_t page, int32_t tag) const;
  bool Load(TStream& stream, bool& bigEndian, uint16_t& version, std::vector<TTagList>& pages) const;
  void Convert(TTag& tag, bool fromLittleEndian) const;

  bool bigEndian_ = false;
  uint16_t version_ = 42;
  std::vector<TTagList> pages_;
  mutable std::string lastError_;
};

// Turns an image file of another format into a one-page TIFF; installed by
// the image engine (its loaders are above this library).
using TIEImageToTIFF = std::function<bool(TStream& image, TStream& tiff)>;
void IESetImageToTIFF(TIEImageToTIFF convert);
