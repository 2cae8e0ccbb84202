// Operations on the pages of a TIFF that work without decoding pixels:
// counting, deleting, extracting, inserting, replacing EXIF tags, and the
// tag dump. Deleting, extracting, inserting and the EXIF replacement go
// through the file editor (TiffHandler.h), which rewrites every kept page
// with its values, strips, tiles and sub-directories at new positions.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "formats/common/Limits.h"
#include "formats/image/metadata/ExifBlock.h"
#include "formats/image/tiff/TIFF.h"
#include "formats/image/tiff/TiffHandler.h"

namespace {

// A whole classic or big TIFF held in memory, with its chain of pages.
struct Source {
  // Owns the memory that the view in bytes points into, so a Source must not be copied and this
  // vector must not be resized once Load has set the view.
  std::vector<uint8_t> data;
  TTiffBytes bytes;
  TTiffHeaderInfo header;
  std::vector<uint64_t> pages;  // directory positions

  // Reads the whole stream and walks the chain of directories. False means empty, too large or
  // without a readable header; a chain that breaks later still gives true, with the pages found up
  // to there.
  bool Load(TStream& s) {
    s.SetPosition(0);
    const int64_t size = s.Size();
    if (size <= 0 || size > limits::kMaxInMemoryBytes) return false;
    data.resize(size_t(size));
    // A short read shrinks the vector to what arrived, and a negative result counts as 0 bytes.
    data.resize(size_t(std::max<int64_t>(0, s.Read(data.data(), size))));
    bytes = TTiffBytes{data.data(), data.size(), 0};
    if (!TIFFReadHeader(bytes, nullptr, header)) return false;
    TIETIFFIFDReader r = Reader();
    std::unordered_set<uint64_t> visited;
    // The set of visited positions ends a chain that loops: 8, 200, 8 gives two pages.
    for (uint64_t pos = header.FirstIFD; pos != 0 && visited.insert(pos).second;) {
      if (!r.ReadSingleIFD(pos)) break;
      pages.push_back(pos);
      const uint64_t countSize = header.BigTIFF ? 8 : 2, entry = header.BigTIFF ? 20 : 12;
      // The link follows the tag count and the entries. A classic directory at 8 with 10 tags has
      // it at 8 + 2 + 120 = 130, a big one at 8 + 8 + 200 = 216.
      auto link = bytes.At(pos + countSize + uint64_t(r.NumTags()) * entry, header.BigTIFF ? 8 : 4);
      if (link.empty()) break;
      pos = header.BigTIFF ? TiffU64(link, 0, header.LittleEndian) : TiffU32(link, 0, header.LittleEndian);
      // A link of 0 is the regular end; one inside the header or past the data ends the chain as
      // well.
      if (pos < 8 || pos >= bytes.Available()) break;
    }
    return true;
  }

  TIETIFFIFDReader Reader() const {
    TIETIFFIFDReader r;
    r.Attach(bytes);
    r.LittleEndian = header.LittleEndian;
    r.IsBigTIFF = header.BigTIFF;
    r.DataPosSize = header.OffsetSize;
    return r;
  }

  // The reader is overwritten even when the index is out of range and the answer is false.
  bool Page(size_t index, TIETIFFIFDReader& r) const {
    r = Reader();
    return index < pages.size() && r.ReadSingleIFD(pages[index]);
  }
};

// Replaces the stream's content with bytes.
void Replace(TStream& s, const std::vector<uint8_t>& bytes) {
  // Cut to nothing first, so that a shorter result leaves no tail of the old content.
  s.SetPosition(0);
  s.SetSize(0);
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

// Returns the length of the directory chain, 0 when the header cannot be read, and leaves the
// stream where it stood.
int32_t TIFFEnumImages(TStream& stream) {
  const int64_t keep = stream.Position();
  Source src;
  const bool ok = src.Load(stream);
  stream.SetPosition(keep);
  return ok ? int32_t(src.pages.size()) : 0;
}

namespace {

// The TIFF at position 0 of a stream, in an editor.
bool LoadWhole(TStream& s, TIETIFFHandler& h) {
  s.SetPosition(0);
  return h.ReadStream(s);
}

}  // namespace

// Returns the pages left. With nothing to delete that is the full count and the stream is not
// written; 0 means failure or that no page would remain, and the stream keeps its content too.
int32_t TIFFDeleteImStreamGroup(TStream& stream, const std::vector<int32_t>& indexes) {
  TIETIFFHandler h;
  if (!LoadWhole(stream, h)) return 0;
  // The indexes in ascending order; one out of order ends the deletion.
  std::vector<int32_t> doomed;
  size_t cursor = 0;
  // One pass with one cursor: {0, 2} deletes both pages, {2, 0} deletes page 2 alone, because 0
  // has gone by when its turn comes.
  for (int32_t i = 0; i < h.GetPagesCount(); ++i)
    if (cursor < indexes.size() && indexes[cursor] == i) {
      doomed.push_back(i);
      ++cursor;
    }
  const int32_t kept = h.GetPagesCount() - int32_t(doomed.size());
  if (doomed.empty() || kept == 0) return doomed.empty() ? kept : 0;
  // From the highest index down, so that the lower ones still name the same pages.
  for (auto i = doomed.rbegin(); i != doomed.rend(); ++i) h.DeletePage(*i);
  // Built in memory, so a failed write leaves the caller's stream as it was.
  TMemoryStream out;
  if (!h.WriteStream(out)) return 0;
  Replace(stream, out.Bytes());
  return kept;
}

int32_t TIFFDeleteImStream(TStream& stream, int32_t index) { return TIFFDeleteImStreamGroup(stream, {index}); }

bool TIFFExtractImStream(TStream& source, int32_t index, TStream& destination) {
  TIETIFFHandler h;
  if (!LoadWhole(source, h) || index < 0 || index >= h.GetPagesCount()) return false;
  return h.WriteStream(destination, index);
}

// An index equal to the page count appends. Returns the page count of the result, or 0 on failure.
int32_t TIFFInsertImStream(TStream& source, TStream& inserted, int32_t index, TStream& destination) {
  TIETIFFHandler h, pages;
  if (!LoadWhole(source, h) || !LoadWhole(inserted, pages)) return 0;
  // Pixel data cannot change byte order, so both files must share one.
  if (h.GetLittleEndian() != pages.GetLittleEndian() || index < 0 || index > h.GetPagesCount()) return 0;
  for (int32_t k = 0; k < pages.GetPagesCount(); ++k) {
    // Each marked as a page of a multi-page file.
    pages.SetValue(k, 254, ttLong, int32_t(uint32_t(pages.GetIntegerByCode(k, 254, 0)) | 2));
    // Adding k keeps the inserted pages in order: two pages put at 1 become 1 and 2, and the old
    // page 1 becomes 3.
    h.InsertPage(index + k, pages, k);
  }
  if (!h.WriteStream(destination)) return 0;
  return h.GetPagesCount();
}

// Turns the parameters into a small TIFF, reads it with a second editor and copies chosen tags
// from its first page to page index. A stream that is given wins over the file name.
bool IEInjectTIFFEXIF(TStream* input, TStream* output, const std::string& inputFile, const std::string& outputFile,
                      int32_t index, TIOParams& params) {
  // The EXIF structure of the parameters.
  std::string exif;
  if (!SaveEXIFToStandardBuffer(params, exif, false)) return false;
  TMemoryStream exifStream(std::vector<uint8_t>(exif.begin(), exif.end()));
  TIETIFFHandler ex, h;
  if (!ex.ReadStream(exifStream)) return false;
  const int64_t inputStart = input ? input->Position() : 0;
  if (!(input ? h.ReadStream(*input) : h.ReadFile(inputFile)) || index < 0 || index >= h.GetPagesCount())
    return false;
  static constexpr uint16_t kTags[] = {271,   272,   306,   274,   282,   283,   296,   305,
                                       315,   318,   531,   319,   529,   532,   33432, 18246,
                                       40091, 40092, 40093, 40094, 40095, 34665, 34853};
  for (uint16_t tag : kTags) {
    // A tag missing from the new structure is skipped, so the page keeps its own value.
    const int32_t k = ex.FindTag(0, tag);
    if (k >= 0) h.CopyTag(0, k, index, ex);
  }
  if (!output) return h.WriteFile(outputFile);
  TMemoryStream out;
  if (!h.WriteStream(out)) return false;
  // Writing back into the input: cut where the TIFF began, which keeps what stands before it. This
  // must wait until the result is complete in memory.
  if (output == input) {
    output->SetPosition(inputStart);
    output->SetSize(inputStart);
  }
  output->WriteBuffer(out.Bytes().data(), int64_t(out.Bytes().size()));
  return true;
}

bool IELoadParamsFromTIFF(TStream& stream, TIOParams& params) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  NullProgressRec(aborting, true, progress);
  int32_t pages = 0;
  const int64_t keep = stream.Position();
  const int32_t index = params.ImageIndex();
  // The caller's image index is set aside here and put back after the read.
  params.SetImageIndex(0);
  // Without a bitmap and with preview set, the reader stops after the metadata.
  TIFFReadStream(nullptr, stream, pages, params, progress, true, nullptr, true, true, false, false);
  params.SetImageIndex(index);
  stream.SetPosition(keep);
  return true;
}

namespace {

// Formats one raw 64-bit item by its type. A rational has its numerator in the low half and its
// denominator in the high half, so 300 and 1 print as "300/1".
std::string ItemText(const TIETIFFIFDReader& d, int32_t i, uint64_t k) {
  const uint64_t v = d.GetItem(i, k);
  char buf[64];
  switch (d.GetDataType(i)) {
    case ttRational: std::snprintf(buf, sizeof buf, "%u/%u", uint32_t(v), uint32_t(v >> 32)); break;
    case ttSRational: std::snprintf(buf, sizeof buf, "%d/%d", int32_t(uint32_t(v)), int32_t(uint32_t(v >> 32))); break;
    case ttSByte: std::snprintf(buf, sizeof buf, "%d", int8_t(v)); break;
    // The narrowing cast brings the sign back: 0xFFFE prints as -2.
    case ttSShort: std::snprintf(buf, sizeof buf, "%d", int16_t(v)); break;
    case ttSLong: std::snprintf(buf, sizeof buf, "%d", int32_t(v)); break;
    case ttSLong8: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v)); break;
    case ttFloat: {
      float f;
      const uint32_t bits = uint32_t(v);
      std::memcpy(&f, &bits, 4);
      std::snprintf(buf, sizeof buf, "%g", double(f));
      break;
    }
    case ttDouble: {
      double f;
      std::memcpy(&f, &v, 8);
      std::snprintf(buf, sizeof buf, "%g", f);
      break;
    }
    default: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v)); break;
  }
  return buf;
}

// Appends this directory, then the ones it points to, so a parent stands before its children.
// maxValues limits numeric values; text is kept whole.
void DumpDirectory(const TIETIFFIFDReader& d, std::vector<TIETiffDirectoryDump>& out, size_t maxValues, int depth) {
  TIETiffDirectoryDump dump;
  dump.Offset = d.Position();
  std::vector<std::pair<uint16_t, uint64_t>> subs;
  for (int32_t i = 0; i < d.NumTags(); ++i) {
    TIETiffTagDump t;
    t.Tag = d.Entries()[size_t(i)].Tag;
    t.Type = d.GetDataType(i);
    t.Count = d.GetDataNum(i);
    // A tag whose value bytes are cut short is still listed, with no values.
    const bool present = d.ValueBytes(i).size() == d.GetDataLengthInBytes(i);
    if (t.Type == ttAscii && present) {
      auto b = d.ValueBytes(i);
      std::string s(b.begin(), b.end());
      while (!s.empty() && s.back() == '\0') s.pop_back();
      t.Values.push_back(s);
    } else if (present) {
      for (uint64_t k = 0; k < t.Count && k < maxValues; ++k) t.Values.push_back(ItemText(d, i, k));
    }
    // The depth limit ends pointers that lead back to their own directory.
    if ((t.Tag == 34665 || t.Tag == 34853 || t.Tag == 40965) && t.Count >= 1 && depth < 3)
      subs.emplace_back(t.Tag, d.GetItem(i, 0));
    dump.Tags.push_back(std::move(t));
  }
  out.push_back(std::move(dump));
  for (const auto& [tag, pos] : subs) {
    // The copy carries over the data view and byte order that the sub-directory is read with.
    TIETIFFIFDReader sub = d;
    if (sub.ReadSingleIFD(pos)) DumpDirectory(sub, out, maxValues, depth + 1);
  }
}

}  // namespace

// False leaves littleEndian and bigTiff untouched, but out has been cleared by then.
bool TIFFDumpDirectories(TStream& stream, std::vector<TIETiffDirectoryDump>& out, bool& littleEndian, bool& bigTiff,
                         size_t maxValues) {
  out.clear();
  Source src;
  if (!src.Load(stream)) return false;
  littleEndian = src.header.LittleEndian;
  bigTiff = src.header.BigTIFF;
  for (size_t i = 0; i < src.pages.size(); ++i) {
    TIETIFFIFDReader r;
    if (src.Page(i, r)) DumpDirectory(r, out, maxValues, 0);
  }
  return true;
}
