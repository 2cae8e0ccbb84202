/*
 * Reads and writes ZIP archives over a TStream, with zlib doing the deflate work, and ends with
 * helpers for part paths. Each reader constructor loads the directory at once; lookups then search
 * that list, and an entry's bytes are fetched from the shared archive stream either in one go by
 * Extract() or piecemeal through the stream from Open(). The writer puts out each entry as a local
 * header plus data, remembers it in files_, and turns that list into the central directory in
 * Close(), without which the archive cannot be read back. Compressed data arrives there as a zlib
 * stream, whose wrapper is cut off because ZIP holds raw deflate. Running CRCs are kept
 * uncomplemented and inverted once at the end.
 */
#include "formats/containers/zip/ZipPackage.h"

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Limits.h"
#include "formats/containers/crypto/Checksums.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

namespace {

// Signatures are compared as little-endian numbers, so this one stands in the stream as the bytes
// 50 4B 03 04.
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
// The three sizes cover the fixed part of each record; name, extra field and comment follow it and
// are counted by length fields inside it.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr int64_t kMaxCommentLength = 65535;
constexpr size_t kInflateBuffer = 32768;
constexpr int64_t kCopyStep = 1 << 20;

template <class S>
S Replace(S path, typename S::value_type from, typename S::value_type to) {
  std::replace(path.begin(), path.end(), from, to);
  return path;
}

// Backslashes are turned first so that a leading one is stripped as well: "\xl\a.xml" becomes
// "/xl/a.xml", then "xl/a.xml". One leading slash is removed, not a run of them.
template <class S>
S NormaliseName(S name) {
  name = Replace(std::move(name), '\\', '/');
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  return name;
}

// Folds A to Z and nothing else, independent of the locale. Bytes of a non-ASCII UTF-8 name must
// match exactly.
template <class C>
bool SameIgnoringAsciiCase(std::basic_string_view<C> a, std::basic_string_view<C> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    C x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<C>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<C>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Removes each "/../" together with the segment before it, one per pass. In "a/b/../c" the marker
// is at 3 and the slash before it at 1, so five characters go from index 2, leaving "a/c". The
// search starts at 1 because a marker at 0 has no segment before it; such a path, or one starting
// with "../", keeps that part. Every pass shortens the text, so the loop ends.
template <class S>
S ExpandPath(S path) {
  const S marker = {'/', '.', '.', '/'};
  for (;;) {
    size_t at = path.find(marker, 1);
    if (at == S::npos) return path;
    size_t slash = path.rfind('/', at - 1);
    size_t from = slash == S::npos ? 0 : slash + 1;
    path.erase(from, at + marker.size() - from);
  }
}

// Packs local time in the DOS form: date in the high word, time in the low one, seconds halved to
// fit five bits. 2024-03-15 10:20:30 gives date 0x586F and time 0x528F, hence 0x586F528F. The year
// has seven bits counted from 1980, so years outside 1980 to 2107 yield 0. From 2044 the top bit
// is set and the result is negative, which is why the writer casts it back to unsigned.
int32_t DosDateTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
  uint32_t time = uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
  return static_cast<int32_t>(date << 16 | time);
}

// Inflation produced more than the entry declares (a zip bomb, or damage).
class ExceedsDeclaredSize : public EdxPackedStreamReader {
 public:
  // Being an EdxPackedStreamReader, it still reaches callers that catch just the base type.
  // Extract() catches it by its own type to add the entry's name.
  ExceedsDeclaredSize() : EdxPackedStreamReader("") {}
};

// Returns exactly count bytes or throws. The buffer is allocated before the read, so callers must
// bound count first, as ReadDirectory() does with 16-bit lengths and positions inside the stream.
std::vector<uint8_t> ReadAt(TStream& stream, int64_t offset, size_t count) {
  std::vector<uint8_t> bytes(count);
  if (stream.Seek(offset, TSeekOrigin::soBeginning) != offset ||
      stream.Read(bytes.data(), static_cast<int64_t>(count)) != static_cast<int64_t>(count))
    throw EdxPackedStreamReader("");
  return bytes;
}

}  // namespace

// ---- reader ---------------------------------------------------------------

TdxZIPStreamReader::TdxZIPStreamReader(TStream& stream) : stream_(stream) { ReadDirectory(); }

// stream_ is bound to *owned_, so owned_ has to be declared before stream_ in the class; members
// are initialised in declaration order.
TdxZIPStreamReader::TdxZIPStreamReader(std::unique_ptr<TStream> stream) : owned_(std::move(stream)), stream_(*owned_) {
  ReadDirectory();
}

// The flag has to be set before ReadDirectory() runs, since that is where damaged entries are
// either skipped or thrown on.
TdxZIPStreamReader::TdxZIPStreamReader(TStream& stream, bool skipDamagedEntries)
    : stream_(stream), skipDamagedEntries_(skipDamagedEntries) {
  ReadDirectory();
}

TdxZIPStreamReader::TdxZIPStreamReader(const std::string& fileName)
    : owned_(std::make_unique<TFileStream>(fileName, TFileStream::Mode::Read)), stream_(*owned_) {
  ReadDirectory();
}

// Finds the end record from the back of the stream, walks the central records it points to, and
// checks each against its local header before adding it to files_. A broken directory throws; a
// broken single entry throws too unless skipDamagedEntries_ is set, when its name goes to skipped_
// instead.
void TdxZIPStreamReader::ReadDirectory() {
  // A stream shorter than one central header is the platform's read error.
  uint8_t head[kCentralHeaderSize];
  stream_.SetPosition(0);
  stream_.ReadBuffer(head, sizeof head);
  // A stream that does not open with a local header gives a reader without entries, not an error.
  if (ByteReader(head, sizeof head).U32LE() != kLocalSignature) return;

  // The end record lies within the last 22 + 65535 bytes (the comment limit).
  const int64_t size = stream_.Size();
  // For a stream of 100000 bytes the search starts at 34443. A shorter stream than the limit is
  // read whole.
  const int64_t tailStart = std::max<int64_t>(0, size - int64_t(kEndRecordSize) - kMaxCommentLength);
  std::vector<uint8_t> tail = ReadAt(stream_, tailStart, static_cast<size_t>(size - tailStart));
  int64_t endAt = -1;
  // Runs backwards, so the signature nearest the end wins. It starts 22 bytes before the end,
  // which guarantees that a match has a complete record behind it.
  for (int64_t i = static_cast<int64_t>(tail.size()) - int64_t(kEndRecordSize); i >= 0; --i) {
    if (ByteReader(tail).U32LEAt(static_cast<size_t>(i)) == kEndSignature) {
      endAt = i;
      break;
    }
  }
  if (endAt < 0) throw EdxPackedStreamReader("");
  ByteReader end(tail.data() + endAt, kEndRecordSize);
  // Passes the signature, two disk numbers and the entry count of this disk to reach the total
  // count. The later skip of 4 passes the directory size, which is not needed: the directory is
  // taken to run up to the end record.
  end.Skip(10);
  uint16_t total = end.U16LE();
  end.Skip(4);
  int32_t directoryOffset = end.I32LE();
  const int64_t endPosition = tailStart + endAt;
  // The offset is read as signed, so one of 2 GiB or more turns negative and is refused here. The
  // upper test keeps the size computed below from going negative.
  if (directoryOffset < 0 || directoryOffset > endPosition) throw EdxPackedStreamReader("");

  try {
    std::vector<uint8_t> directory =
        ReadAt(stream_, directoryOffset, static_cast<size_t>(endPosition - directoryOffset));
    ByteReader central(directory);
    // The count comes from the file and may be far too high. Bounding it by the bytes present
    // means that a 460-byte directory reserves at most 10 entries, whatever it claims.
    files_.reserve(std::min<size_t>(total, directory.size() / kCentralHeaderSize));
    for (int n = 0; n < total; ++n) {
      if (central.U32LE() != kCentralSignature) throw EdxPackedStreamReader("");
      // Passes versions, flags, method, time and CRC; those kept are taken from the local header
      // below.
      central.Skip(16);
      uint32_t packed = central.U32LE();
      uint32_t original = central.U32LE();
      uint16_t nameLength = central.U16LE();
      uint16_t extraLength = central.U16LE();
      uint16_t commentLength = central.U16LE();
      central.Skip(4);
      uint32_t external = central.U32LE();
      uint32_t offset = central.U32LE();
      // Kept so that skip() can still name an entry whose local header is unreadable.
      const std::vector<uint8_t> centralName = central.Bytes(nameLength);
      // Moves past the whole record before the local header is looked at, so a continue lands on
      // the next central record.
      central.Skip(size_t(extraLength) + commentLength);

      const auto skip = [&] {
        if (!skipDamagedEntries_) throw EdxPackedStreamReader("");
        skipped_.push_back(NormaliseName(std::string(centralName.begin(), centralName.end())));
      };
      TdxZIPFileEntry entry;
      std::vector<uint8_t> name;
      try {
        std::vector<uint8_t> local = ReadAt(stream_, offset, kLocalHeaderSize);
        ByteReader header(local);
        entry.Sign = header.U32LE();
        entry.VersionToExtract = header.U16LE();
        entry.Flag = header.U16LE();
        entry.Method = header.U16LE();
        entry.DateTime = header.I32LE();
        entry.CRC32 = header.I32LE();
        entry.PackedSize = header.U32LE();
        entry.OriginalSize = header.U32LE();
        entry.NameLength = header.U16LE();
        entry.ExtraLength = header.U16LE();
        name = ReadAt(stream_, int64_t(offset) + int64_t(kLocalHeaderSize), entry.NameLength);
      } catch (const EdxPackedStreamReader&) {
        skip();
        continue;
      }
      // The name used for lookups is the one in the local header. The central name serves skip()
      // alone.
      entry.Name = NormaliseName(std::string(name.begin(), name.end()));
      entry.RelativeOffset = offset;
      // 0x10 is the DOS directory attribute, which just the central record carries; Close() writes
      // the same bit.
      entry.IsDirectory = (external & 0x10) != 0;
      // Archives written in one pass leave the local sizes at 0, so zeros are filled from the
      // central record before the comparison. Local 0 and 0 against central 120 and 300 passes as
      // 120 and 300; local 100 against central 120 counts as damaged.
      if (entry.PackedSize == 0) entry.PackedSize = packed;
      if (entry.OriginalSize == 0) entry.OriginalSize = original;
      if (entry.Sign != kLocalSignature || entry.PackedSize != packed || entry.OriginalSize != original) {
        skip();
        continue;
      }
      files_.push_back(std::move(entry));
    }
  } catch (const EEndOfData&) {
    throw EdxPackedStreamReader("");
  }
}

// Linear search that returns the first of several equal names, or null. "/xl/../docProps/app.xml"
// is looked up as "docProps/app.xml". The pointer refers into files_ and lives no longer than that
// list's storage.
const TdxZIPFileEntry* TdxZIPStreamReader::Find(std::string_view name) const {
  std::string wanted = ExpandPath(std::string(name));
  if (!wanted.empty() && wanted[0] == '/') wanted.erase(0, 1);
  for (const auto& entry : files_)
    if (SameIgnoringAsciiCase<char>(entry.Name, wanted)) return &entry;
  return nullptr;
}

// False means that the name is absent; an entry that exists but is damaged throws.
bool TdxZIPStreamReader::Extract(std::string_view name, TStream& target) {
  const TdxZIPFileEntry* entry = Find(name);
  if (!entry) return false;
  Extract(*entry, target);
  return true;
}

namespace {

// Where the entry's data starts, checked against the archive's size.
int64_t EntryDataAt(TStream& archive, const TdxZIPFileEntry& entry) {
  // 0 is stored and 8 is deflate; other methods are refused before a byte is read.
  if (entry.Method != 0 && entry.Method != 8) throw EdxZIPUnsupportedCompressionMethod();
  if (entry.Method == 8) dxCheckInflatedSize("The part \"" + entry.Name + "\"", entry.OriginalSize, entry.PackedSize);
  // Name and extra lengths must be those of the local header, since the extra field may differ in
  // length from the central one. An entry at offset 0 with a 19-byte name and no extra field has
  // its data at 49. The sum is 64-bit because the offset alone can fill 32 bits.
  const int64_t dataAt = int64_t(entry.RelativeOffset) + int64_t(kLocalHeaderSize) + entry.NameLength + entry.ExtraLength;
  if (dataAt + int64_t(entry.PackedSize) > archive.Size()) throw EdxPackedStreamReader("");
  return dataAt;
}

}  // namespace

// The result reads from this reader's stream_, so that stream must outlive it. It sets the
// position before each archive read, so streams of several entries can be read in turn on one
// thread.
std::unique_ptr<TdxZIPEntryReadStream> TdxZIPStreamReader::Open(const TdxZIPFileEntry& entry) {
  return std::make_unique<TdxZIPEntryReadStream>(stream_, entry, EntryDataAt(stream_, entry));
}

// Copies or inflates the entry at the target's current position. Output is written as it is
// produced, before the final size and CRC tests, so after an exception the target may hold part of
// the entry.
void TdxZIPStreamReader::Extract(const TdxZIPFileEntry& entry, TStream& target) {
  const int64_t dataAt = EntryDataAt(stream_, entry);
  const std::string corrupted = entry.Name + " is corrupted.";
  const int64_t start = target.Position();
  stream_.SetPosition(dataAt);

  // Reserve no more than the packed data can honestly inflate to.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&target)) {
    int64_t bound = entry.Method == 0 ? int64_t(entry.PackedSize) : int64_t(entry.PackedSize) * limits::kMaxDeflateRatio;
    memory->SetCapacity(start + std::min<int64_t>(entry.OriginalSize, bound));
  }

  // CRC-32 starts with all bits set and is inverted once at the end; between blocks the raw value
  // is carried.
  uint32_t crc = 0xFFFFFFFFu;
  if (entry.Method == 0) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(entry.PackedSize, kCopyStep)));
    int64_t left = entry.PackedSize;
    while (left > 0) {
      int64_t n = std::min<int64_t>(left, kCopyStep);
      if (stream_.Read(buffer.data(), n) != n) throw EdxPackedStreamReader("");
      crc = dxCRC32Update(buffer.data(), static_cast<size_t>(n), crc);
      target.WriteBuffer(buffer.data(), n);
      left -= n;
    }
  } else {
    try {
      // A failed read of the source becomes the package's own exception, and output beyond the
      // declared size is reported with the entry's name. Other package errors pass through
      // unchanged.
      dxZLibDecompress(stream_, entry.PackedSize, target, entry.OriginalSize, &crc);
    } catch (const EReadError&) {
      throw EdxPackedStreamReader("");
    } catch (const ExceedsDeclaredSize&) {
      throw EdxPackedStreamReader(corrupted);
    }
    // Measured from start because the target may already have held data. Surplus output was
    // stopped during inflation, so what this finds is a stream that ended early.
    if (target.Position() - start != int64_t(entry.OriginalSize)) throw EdxPackedStreamReader(corrupted);
  }
  // A stored CRC of 0 is taken as not given and skips the comparison.
  if (entry.CRC32 != 0 && static_cast<int32_t>(~crc) != entry.CRC32) throw EdxPackedStreamReader(corrupted);
}

// ---- inflate ---------------------------------------------------------------

bool dxInflatedSizeAllowed(int64_t original, int64_t packed) {
  // Parts up to the size limit pass at any ratio; larger ones must also stay within the ratio. A
  // packed size of 0 counts as 1.
  return original <= limits::kMaxLargePartBytes || original <= limits::kMaxLargePartRatio * std::max<int64_t>(packed, 1);
}

void dxCheckInflatedSize(const std::string& what, int64_t original, int64_t packed) {
  if (dxInflatedSizeAllowed(original, packed)) return;
  // Adding half a MiB rounds to the nearest: 1.5 MiB prints as 2.
  const auto mib = [](int64_t bytes) { return std::to_string((bytes + (int64_t(1) << 19)) >> 20); };
  throw EdxPackedStreamReader(what + " inflates to " + mib(original) + " MiB, " +
                              std::to_string(original / std::max<int64_t>(packed, 1)) +
                              " times its packed size; over " + mib(limits::kMaxLargePartBytes) +
                              " MiB, parts may inflate at most " + std::to_string(limits::kMaxLargePartRatio) +
                              " times.");
}

// Inflates packedSize bytes of raw deflate data from the source's current position. A negative
// maxOutput means no limit. crc may be null; otherwise it is a running value that the caller seeds
// and inverts. A packed stream that breaks off is no error here, so a caller that knows the size
// must compare it, as Extract() does.
void dxZLibDecompress(TStream& source, int64_t packedSize, TStream& target, int64_t maxOutput, uint32_t* crc) {
  if (packedSize < 1) return;
  z_stream z{};
  // Negative window bits select raw deflate, without zlib header or checksum trailer, the form ZIP
  // entries use.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EdxPackedStreamReader("");
  std::vector<uint8_t> in(kInflateBuffer), out(kInflateBuffer);
  int64_t produced = 0;
  auto emit = [&](size_t count) {
    produced += static_cast<int64_t>(count);
    // Tested before the write, so the block that would pass the limit does not reach the target.
    if (maxOutput >= 0 && produced > maxOutput) throw ExceedsDeclaredSize();
    if (crc) *crc = dxCRC32Update(out.data(), count, *crc);
    target.WriteBuffer(out.data(), static_cast<int64_t>(count));
  };
  try {
    int64_t left = packedSize;
    bool ended = false;
    while (left > 0 && !ended) {
      int64_t n = std::min<int64_t>(left, static_cast<int64_t>(in.size()));
      source.ReadBuffer(in.data(), n);
      left -= n;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR just says that no progress was possible with the present buffers; other
        // negative codes mean bad data or lack of memory.
        if (rc < 0 && rc != Z_BUF_ERROR) throw EdxPackedStreamReader("");
        emit(out.size() - z.avail_out);
        if (rc == Z_STREAM_END) ended = true;
      } while (!ended && (z.avail_in > 0 || z.avail_out == 0));
    }
    while (!ended) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_FINISH);
      // All input has been given, so no progress means that the stream is cut off; leaving the
      // loop is what prevents it from spinning.
      if (rc == Z_BUF_ERROR) break;
      if (rc < 0) throw EdxPackedStreamReader("");
      emit(out.size() - z.avail_out);
      if (rc == Z_STREAM_END) ended = true;
    }
  } catch (...) {
    // z_stream has no destructor, so its memory must be released by hand before the exception
    // moves on.
    inflateEnd(&z);
    throw;
  }
  if (inflateEnd(&z) != Z_OK) throw EdxPackedStreamReader("");
}

// ---- entry read stream -----------------------------------------------------

struct TdxZIPEntryReadStream::Inflater {
  // zlib keeps a pointer back to this structure, so it must stay at one address; holding the
  // Inflater by unique_ptr ensures that.
  z_stream z{};
  // z.next_in points into this buffer between calls to Read(), so it must not be resized or
  // refilled while avail_in is above 0.
  std::vector<uint8_t> in;
};

TdxZIPEntryReadStream::TdxZIPEntryReadStream(TStream& archive, const TdxZIPFileEntry& entry, int64_t dataAt)
    : archive_(archive), entry_(entry), packedAt_(dataAt), packedLeft_(int64_t(entry.PackedSize)) {
  if (entry_.Method == 8) {
    inflater_ = std::make_unique<Inflater>();
    if (inflateInit2(&inflater_->z, -MAX_WBITS) != Z_OK) throw EdxPackedStreamReader("");
    // An entry of 500 packed bytes gets a 500-byte buffer, a big one 1 MiB. The minimum of 1 keeps
    // the buffer from being empty.
    inflater_->in.resize(size_t(std::min<int64_t>(std::max<int64_t>(packedLeft_, 1), kCopyStep)));
  }
}

TdxZIPEntryReadStream::~TdxZIPEntryReadStream() {
  if (inflater_) inflateEnd(&inflater_->z);
}

// May return fewer bytes than asked; 0 for a positive count means the end. The overrun test comes
// after each block, while missing bytes and a wrong CRC can be known just at the end. A caller
// that stops on the last data byte has to call Finish() to get that verdict.
int64_t TdxZIPEntryReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!ended_) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = entry_.Method == 0 ? ReadStored(out, count) : ReadDeflated(out, count);
    crc_ = dxCRC32Update(out, size_t(done), crc_);
    delivered_ += done;
    if (delivered_ > int64_t(entry_.OriginalSize)) throw EdxPackedStreamReader(entry_.Name + " is corrupted.");
    if (done > 0) return done;
  }
  // The bytes before the end are all out: the end is checked by the read after them.
  CheckEnd();
  return 0;
}

// The end is noted when a call finds nothing left, not by the call that delivers the last byte.
int64_t TdxZIPEntryReadStream::ReadStored(uint8_t* out, int64_t count) {
  const int64_t n = std::min(count, packedLeft_);
  if (n == 0) {
    ended_ = true;
    return 0;
  }
  archive_.SetPosition(packedAt_);
  if (archive_.Read(out, n) != n) throw EdxPackedStreamReader("");
  packedAt_ += n;
  packedLeft_ -= n;
  return n;
}

// Loops until at least one byte is out or the stream has ended, because Read() takes 0 as the end
// and a block of input may yield no output yet. The comparison with the initial avail_out is the
// test for that; the cap of 1 << 30 makes the count fit zlib's 32-bit field.
int64_t TdxZIPEntryReadStream::ReadDeflated(uint8_t* out, int64_t count) {
  z_stream& z = inflater_->z;
  z.next_out = out;
  z.avail_out = uInt(std::min<int64_t>(count, 1 << 30));
  while (z.avail_out == uInt(std::min<int64_t>(count, 1 << 30))) {
    // Refills after zlib has used up the buffer, since reading earlier would overwrite input that
    // is still pending.
    if (z.avail_in == 0 && packedLeft_ > 0) {
      const int64_t n = std::min<int64_t>(packedLeft_, int64_t(inflater_->in.size()));
      archive_.SetPosition(packedAt_);
      if (archive_.Read(inflater_->in.data(), n) != n) throw EdxPackedStreamReader("");
      packedAt_ += n;
      packedLeft_ -= n;
      z.next_in = inflater_->in.data();
      z.avail_in = uInt(n);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) {
      if (packedLeft_ > 0) continue;
      // The packed data ends before the deflate stream does: cut off.
      ended_ = true;
      break;
    }
    if (rc != Z_OK) throw EdxPackedStreamReader("");
  }
  return int64_t(z.next_out - out);
}

// Gives its verdict once: checked_ is set before the tests, so a Read() after the exception
// returns 0. A cut-off deflate stream shows up here as too few delivered bytes.
void TdxZIPEntryReadStream::CheckEnd() {
  if (checked_) return;
  checked_ = true;
  if (delivered_ != int64_t(entry_.OriginalSize) ||
      (entry_.CRC32 != 0 && static_cast<int32_t>(~crc_) != entry_.CRC32))
    throw EdxPackedStreamReader(entry_.Name + " is corrupted.");
}

int64_t TdxZIPEntryReadStream::Write(const void*, int64_t) { throw EWriteError(); }

// Accepts just the seeks that stay in place, so asking for the position works. After 100 bytes,
// Seek(0, soCurrent) and Seek(100, soBeginning) return 100, and Seek(0, soBeginning) throws.
int64_t TdxZIPEntryReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  const bool here = origin == TSeekOrigin::soCurrent ? offset == 0 : origin == TSeekOrigin::soBeginning && offset == delivered_;
  if (!here) throw EReadError();
  return delivered_;
}

// Reads and drops the rest so that CheckEnd() also runs for a consumer that stopped early.
void TdxZIPEntryReadStream::Finish() {
  std::vector<uint8_t> scratch(kInflateBuffer);
  while (Read(scratch.data(), int64_t(scratch.size())) > 0) {
  }
}

// ---- compressed stream ------------------------------------------------------

struct TdxCompressedStream::Deflater {
  z_stream z{};
};

TdxCompressedStream::TdxCompressedStream(Level level, int64_t capacity) : deflater_(std::make_unique<Deflater>()) {
  int zlevel = level == Level::None ? 0 : level == Level::Fastest ? 1 : level == Level::Maximum ? 9 : Z_DEFAULT_COMPRESSION;
  // Positive MAX_WBITS produces a zlib stream with a 2-byte header and a 4-byte trailer;
  // AddDeflated() depends on exactly that wrapper.
  if (deflateInit2(&deflater_->z, zlevel, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EdxPackedStreamReader("");
  // The capacity is a hint and is clamped, so a large estimate does not reserve more than the
  // in-memory limit.
  if (capacity > 0) buffer_.reserve(static_cast<size_t>(std::min(capacity, limits::kMaxInMemoryBytes)));
}

TdxCompressedStream::~TdxCompressedStream() { deflateEnd(&deflater_->z); }

int64_t TdxCompressedStream::Read(void*, int64_t) { throw ENotSupportedException("TdxCompressedStream"); }
int64_t TdxCompressedStream::Seek(int64_t, TSeekOrigin) { throw ENotSupportedException("TdxCompressedStream"); }

// The CRC and size cover the uncompressed bytes. After Flush() the stream is finished, and further
// writes take nothing and return 0.
int64_t TdxCompressedStream::Write(const void* buffer, int64_t count) {
  if (flushed_ || count <= 0) return 0;
  CRC32 = dxCRC32Update(buffer, static_cast<size_t>(count), CRC32);
  UncompressedSize += static_cast<uint32_t>(count);
  z_stream& z = deflater_->z;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  z.avail_in = static_cast<uInt>(count);
  uint8_t out[65536];
  // Ends when the input is consumed; zlib may still hold output, which Flush() fetches.
  while (z.avail_in > 0) {
    z.next_out = out;
    z.avail_out = sizeof out;
    deflate(&z, Z_NO_FLUSH);
    buffer_.insert(buffer_.end(), out, out + (sizeof out - z.avail_out));
  }
  return count;
}

// Finishes the deflate stream for good, so it is not a flush to call between writes. The flag
// makes a second call harmless; without it the CRC would be inverted twice.
void TdxCompressedStream::Flush() {
  if (flushed_) return;
  z_stream& z = deflater_->z;
  uint8_t out[65536];
  int rc;
  do {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = deflate(&z, Z_FINISH);
    // Z_OK means that the output buffer was too small and more is to come; Z_STREAM_END ends the
    // loop.
    buffer_.insert(buffer_.end(), out, out + (sizeof out - z.avail_out));
  } while (rc == Z_OK);
  CRC32 = ~CRC32;
  flushed_ = true;
}

// ---- writer -------------------------------------------------------------------

TdxZIPStreamWriter::TdxZIPStreamWriter(TStream& stream) : stream_(stream) {}
TdxZIPStreamWriter::TdxZIPStreamWriter(std::unique_ptr<TStream> stream) : owned_(std::move(stream)), stream_(*owned_) {}

// A destructor must not throw, so a failure here is lost. Call Close() explicitly to learn of it.
TdxZIPStreamWriter::~TdxZIPStreamWriter() {
  try {
    Close();
  } catch (...) {
  }
}

// Writes local header and data at the stream's current position. Sizes and CRC must already be in
// the entry, as the header is not revisited. The name is normalised before its length is taken,
// since stripping a slash changes the length.
void TdxZIPStreamWriter::WriteEntry(TdxZIPFileEntry entry, const uint8_t* data, size_t size) {
  if (closed_) throw EFormatError("The archive is already closed");
  entry.Name = NormaliseName(entry.Name);
  if (entry.Name.size() > 0xFFFF) throw EInvalidArgument("Name");
  int64_t position = stream_.Position();
  // Keeps offsets within the signed 32-bit range that ReadDirectory() accepts for the directory.
  if (position > 0x7FFFFFFF) throw EWriteError();
  entry.NameLength = static_cast<uint16_t>(entry.Name.size());
  entry.RelativeOffset = static_cast<uint32_t>(position);
  entry.DateTime = DateTimeSource ? DateTimeSource() : DosDateTimeNow();
  ByteWriter header;
  header.U32LE(kLocalSignature);
  header.U16LE(entry.VersionToExtract);
  header.U16LE(entry.Flag);
  header.U16LE(entry.Method);
  header.U32LE(static_cast<uint32_t>(entry.DateTime));
  header.U32LE(static_cast<uint32_t>(entry.CRC32));
  header.U32LE(entry.PackedSize);
  header.U32LE(entry.OriginalSize);
  header.U16LE(entry.NameLength);
  header.U16LE(0);
  header.Append(entry.Name);
  stream_.WriteBuffer(header.Bytes().data(), static_cast<int64_t>(header.Size()));
  stream_.WriteBuffer(data, static_cast<int64_t>(size));
  // Added after both writes succeed, so the central directory does not list an entry whose write
  // threw.
  files_.push_back(std::move(entry));
}

// Takes a zlib stream and stores the raw deflate data inside it. Of 106 bytes, the first 2 and the
// last 4 are dropped and 100 are written. crc must be the final, inverted value over the original
// bytes.
void TdxZIPStreamWriter::AddDeflated(std::string_view name, const uint8_t* zlibStream, size_t size, uint32_t crc,
                                     uint32_t original) {
  TdxZIPFileEntry entry;
  entry.Name = std::string(name);
  if (original == 0) {
    // Empty entries are stored: an empty deflate stream is not zero bytes.
    WriteEntry(std::move(entry), nullptr, 0);
    return;
  }
  if (size < 6) throw EdxPackedStreamReader("");
  entry.Method = 8;
  entry.CRC32 = static_cast<int32_t>(crc);
  entry.OriginalSize = original;
  entry.PackedSize = static_cast<uint32_t>(size - 6);
  WriteEntry(std::move(entry), zlibStream + 2, size - 6);
}

void TdxZIPStreamWriter::AddFile(std::string_view name, const void* bytes, int64_t count) {
  if (count <= 0) {
    AddDeflated(name, nullptr, 0, 0, 0);
    return;
  }
  // The size fields of the headers have 32 bits.
  if (count > 0xFFFFFFFFll) throw EWriteError();
  // bound is the worst-case size going in and the actual length coming out of compress2(), so it,
  // not packed.size(), is passed on.
  uLongf bound = compressBound(static_cast<uLong>(count));
  std::vector<uint8_t> packed(bound);
  if (compress2(packed.data(), &bound, static_cast<const Bytef*>(bytes), static_cast<uLong>(count),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EdxPackedStreamReader("");
  AddDeflated(name, packed.data(), bound, dxCRC32(bytes, static_cast<size_t>(count)), static_cast<uint32_t>(count));
}

// An already compressed stream is taken over without recompressing, but it is finished by this and
// accepts no more writes. A memory stream is stored whole, whatever its position.
void TdxZIPStreamWriter::AddFile(std::string_view name, TStream& stream) {
  if (auto* compressed = dynamic_cast<TdxCompressedStream*>(&stream)) {
    compressed->Flush();
    AddDeflated(name, compressed->Buffer().data(), compressed->Buffer().size(), compressed->CRC32,
                compressed->UncompressedSize);
  } else if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    AddFile(name, memory->Memory(), memory->Size());
  } else {
    std::vector<uint8_t> bytes = stream.ReadAll();
    AddFile(name, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
}

void TdxZIPStreamWriter::AddDirectory(std::string_view name) {
  TdxZIPFileEntry entry;
  entry.Name = std::string(name);
  entry.IsDirectory = true;
  WriteEntry(std::move(entry), nullptr, 0);
}

// Appends the central directory and the end record, built in one buffer. closed_ is set first, so
// a Close() that throws is not tried again by the destructor.
void TdxZIPStreamWriter::Close() {
  if (closed_) return;
  closed_ = true;
  // The directory goes to the end of the stream, not to its current position.
  int64_t offset = stream_.Size();
  if (offset > 0x7FFFFFFF || files_.size() > 0xFFFF) throw EWriteError();
  stream_.SetPosition(offset);
  ByteWriter out;
  for (const auto& entry : files_) {
    out.U32LE(kCentralSignature);
    out.U16LE(20);
    out.U16LE(entry.VersionToExtract);
    out.U16LE(0);
    out.U16LE(entry.Method);
    out.U32LE(static_cast<uint32_t>(entry.DateTime));
    out.U32LE(static_cast<uint32_t>(entry.CRC32));
    out.U32LE(entry.PackedSize);
    out.U32LE(entry.OriginalSize);
    out.U16LE(entry.NameLength);
    // Four zeros for extra length, comment length, disk number and internal attributes; they keep
    // the fixed part at the 46 bytes the reader expects.
    out.U16LE(0);
    out.U16LE(0);
    out.U16LE(0);
    out.U16LE(0);
    out.U32LE(entry.IsDirectory ? 0x10 : 0);
    out.U32LE(entry.RelativeOffset);
    out.Append(entry.Name);
  }
  // Taken before the end record joins the same buffer. One entry with a 19-byte name gives 46 + 19
  // = 65.
  uint32_t directorySize = static_cast<uint32_t>(out.Size());
  out.U32LE(kEndSignature);
  out.U16LE(0);
  out.U16LE(0);
  out.U16LE(static_cast<uint16_t>(files_.size()));
  out.U16LE(static_cast<uint16_t>(files_.size()));
  out.U32LE(directorySize);
  out.U32LE(static_cast<uint32_t>(offset));
  out.U16LE(0);
  stream_.WriteBuffer(out.Bytes().data(), static_cast<int64_t>(out.Size()));
}

// ---- part paths ---------------------------------------------------------------

namespace {

// A target with a leading slash is absolute and drops the base; an empty target gives an empty
// result, not the base. Otherwise the two are simply joined, so the base must end in a slash:
// "xl/worksheets/" and "../media/a.png" give "xl/worksheets/../media/a.png", which still needs
// ExpandPath().
template <class S, class V>
S CombinePath(V base, V target) {
  if (!target.empty() && target[0] == '/') return S(target.substr(1));
  if (target.empty()) return S();
  return S(base) + S(target);
}

}  // namespace

std::string dxZIPCombinePath(std::string_view base, std::string_view target) {
  return CombinePath<std::string>(base, target);
}
std::u16string dxZIPCombinePath(std::u16string_view base, std::u16string_view target) {
  return CombinePath<std::u16string>(base, target);
}
std::string dxZIPPathToWindows(std::string_view p) { return Replace(std::string(p), '/', '\\'); }
std::u16string dxZIPPathToWindowsW(std::u16string_view p) { return Replace(std::u16string(p), u'/', u'\\'); }
std::string dxZIPPathFromWindows(std::string_view p) { return Replace(std::string(p), '\\', '/'); }
std::u16string dxZIPPathFromWindowsW(std::u16string_view p) { return Replace(std::u16string(p), u'\\', u'/'); }

std::string dxZIPRemoveLeadingSlashA(std::string_view p) {
  return std::string(!p.empty() && p[0] == '/' ? p.substr(1) : p);
}
std::u16string dxZIPRemoveLeadingSlash(std::u16string_view p) {
  return std::u16string(!p.empty() && p[0] == u'/' ? p.substr(1) : p);
}
std::u16string dxZIPRemoveTrailingSlash(std::u16string_view p) {
  return std::u16string(!p.empty() && p.back() == u'/' ? p.substr(0, p.size() - 1) : p);
}
std::string dxZIPExpandPathA(std::string_view p) { return ExpandPath(std::string(p)); }
// Works on the text itself: only "/" and "." matter, so no code-page round
// trip is needed (and none can lose characters).
std::u16string dxZIPExpandPath(std::u16string_view p) { return ExpandPath(std::u16string(p)); }

// Keeps the separator, so "xl/worksheets/sheet1.xml" gives "xl/worksheets/", ready as a base for
// dxZIPCombinePath(). Without a separator the result is empty.
std::u16string dxZIPExtractPath(std::u16string_view p) {
  size_t at = p.find_last_of(u"/:");
  return at == std::u16string_view::npos ? std::u16string() : std::u16string(p.substr(0, at + 1));
}

// Drops the folders both parts share, climbs out of the rest of the base and descends to the
// target. From "xl/worksheets/sheet1.xml" to "xl/media/a.png" one folder is shared and one is
// left, giving "../media/a.png".
std::u16string dxZIPRelativePath(std::u16string_view basePart, std::u16string_view targetPart) {
  auto split = [](std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string current;
    for (char16_t c : path) {
      if (c == u'\\' || c == u'/') {
        // Empty segments are dropped, so leading or doubled slashes do not count as folders.
        if (!current.empty()) parts.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
  };
  auto base = split(basePart);
  if (!base.empty()) base.pop_back();  // the base part's own name
  auto target = split(targetPart);
  size_t common = 0;
  // common + 1 keeps the target's last segment out of the comparison, so the result still names
  // the target even when a base folder has the same name.
  while (common < base.size() && common + 1 < target.size() &&
         SameIgnoringAsciiCase<char16_t>(base[common], target[common]))
    ++common;
  std::u16string out;
  for (size_t i = common; i < base.size(); ++i) out += u"../";
  for (size_t i = common; i < target.size(); ++i) {
    out += target[i];
    if (i + 1 < target.size()) out += u'/';
  }
  return out;
}
