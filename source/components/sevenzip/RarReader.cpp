/*
 * Walks a RAR archive forward, one member at a time, through functions resolved from libarchive at
 * run time. Each Next moves to a member and clears the read state of the one before, after which
 * Read hands out that member's data in pieces or Skip passes over it. Holes between data blocks
 * come back as zeros, so a caller sees one continuous run of bytes.
 */
#include "components/sevenzip/RarReader.h"

#include "formats/common/SystemLibrary.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include <locale.h>

namespace sevenzip {

namespace {
constexpr std::size_t kReadBlock = 1 << 16;
const char kZeros[4096] = {};

// libarchive converts names into the current locale's character set; in a
// UTF-8 locale on this thread every name converts.
class Utf8Names {
 public:
  // The locale is created once and kept for later calls. If it cannot be created, previous_ stays
  // null and the thread keeps the locale it had.
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = locale_t(nullptr);
};

// libarchive, loaded when the first RAR archive is read (it brings libxml2,
// nettle and more that a start of the program does not need).
struct LibArchive {
  // Taking the types from the headers keeps each pointer's signature in step with the declaration
  // it stands for.
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_support_format_rar) support_format_rar;
  decltype(&archive_read_support_format_rar5) support_format_rar5;
  decltype(&archive_read_open_filename) open_filename;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_next_header) next_header;
  decltype(&archive_read_data_block) data_block;
  decltype(&archive_read_data_skip) data_skip;
  decltype(&archive_entry_pathname_utf8) pathname_utf8;
  decltype(&archive_entry_pathname) pathname;
  decltype(&archive_entry_filetype) filetype;
  decltype(&archive_entry_symlink_utf8) symlink_utf8;
  decltype(&archive_entry_symlink) symlink;
  decltype(&archive_entry_is_data_encrypted) is_data_encrypted;
};

// Null when the library does not load or lacks one of the functions.
const LibArchive* Archive() {
  return ktv::system_library::Functions<LibArchive>(KTV_SONAME_LIBARCHIVE, [](LibArchive& table, auto resolve) {
    resolve("archive_read_new", table.read_new);
    resolve("archive_read_support_format_rar", table.support_format_rar);
    resolve("archive_read_support_format_rar5", table.support_format_rar5);
    resolve("archive_read_open_filename", table.open_filename);
    resolve("archive_read_free", table.read_free);
    resolve("archive_read_next_header", table.next_header);
    resolve("archive_read_data_block", table.data_block);
    resolve("archive_read_data_skip", table.data_skip);
    resolve("archive_entry_pathname_utf8", table.pathname_utf8);
    resolve("archive_entry_pathname", table.pathname);
    resolve("archive_entry_filetype", table.filetype);
    resolve("archive_entry_symlink_utf8", table.symlink_utf8);
    resolve("archive_entry_symlink", table.symlink);
    resolve("archive_entry_is_data_encrypted", table.is_data_encrypted);
  });
}

}  // namespace

// archive_ is set only once the file has opened, so every failure leaves it null and IsOpen false.
RarReader::RarReader(const QString& path) {
  const LibArchive* library = Archive();
  if (!library) return;
  archive* a = library->read_new();
  if (!a) return;
  library->support_format_rar(a);
  library->support_format_rar5(a);
  if (library->open_filename(a, QFile::encodeName(path).constData(), kReadBlock) != ARCHIVE_OK) {
    // The destructor frees only archive_, which is still unset here.
    library->read_free(a);
    return;
  }
  archive_ = a;
}

RarReader::~RarReader() {
  if (archive_) Archive()->read_free(archive_);
}

RarReader::Step RarReader::Next(RarEntry& entry) {
  if (!archive_) return Step::Failed;
  // Must precede the header read and live until the names below are fetched, since the conversions
  // depend on it.
  Utf8Names names;
  const LibArchive& library = *Archive();
  archive_entry* e = nullptr;
  const int r = library.next_header(archive_, &e);
  if (r == ARCHIVE_EOF) return Step::End;
  // A warning still yields a usable entry; only results below it count as failure.
  if (r < ARCHIVE_WARN || !e) return Step::Failed;
  position_ = 0;
  pendingZeros_ = 0;
  pendingSize_ = 0;
  entry = RarEntry();
  const char* utf8 = library.pathname_utf8(e);
  entry.name = utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(library.pathname(e));
  entry.name.replace('/', '\\');
  while (entry.name.endsWith('\\')) entry.name.chop(1);
  const mode_t type = library.filetype(e);
  entry.isDir = type == AE_IFDIR;
  entry.isLink = type == AE_IFLNK;
  if (entry.isLink) {
    const char* target = library.symlink_utf8(e);
    if (!target) target = library.symlink(e);
    if (target) entry.linkTarget = QByteArray(target);
  }
  entry.encrypted = library.is_data_encrypted(e) > 0;
  return Step::Entry;
}

// Serves a pending hole first, then the block held back behind it, then asks libarchive for more.
// With position_ 0 and a 500-byte block at offset 10000, successive calls give 4096, 4096 and 1808
// zeros, then the 500 bytes, leaving position_ at 10500.
bool RarReader::Read(const void*& data, std::size_t& size) {
  // A block that starts past the end of the last one has zeros before it.
  if (pendingZeros_ > 0) {
    size = static_cast<std::size_t>(std::min<std::int64_t>(pendingZeros_, sizeof kZeros));
    data = kZeros;
    pendingZeros_ -= static_cast<std::int64_t>(size);
    position_ += static_cast<std::int64_t>(size);
    return true;
  }
  if (pendingSize_ > 0) {
    // The pointer still belongs to libarchive; it stays valid because no further block was
    // requested while the zeros were served.
    data = pendingData_;
    size = pendingSize_;
    position_ += static_cast<std::int64_t>(size);
    pendingSize_ = 0;
    return true;
  }
  if (!archive_) return false;
  for (;;) {
    const void* block = nullptr;
    size_t blockSize = 0;
    la_int64_t offset = 0;
    const int r = Archive()->data_block(archive_, &block, &blockSize, &offset);
    if (r == ARCHIVE_EOF) {
      size = 0;
      return true;
    }
    // Output cannot go backwards, so a block starting before position_ is treated as damage.
    if (r < ARCHIVE_WARN || offset < position_) return false;
    if (offset > position_) {
      pendingZeros_ = offset - position_;
      pendingData_ = block;
      pendingSize_ = blockSize;
      // Recurses one level only, as pendingZeros_ is now above zero.
      return Read(data, size);
    }
    // An empty block must not reach the caller, who takes size 0 as the member's end.
    if (blockSize == 0) continue;
    data = block;
    size = blockSize;
    position_ += static_cast<std::int64_t>(blockSize);
    return true;
  }
}

// Leaves position_ and the pending fields alone; the next successful Next resets them.
void RarReader::Skip() {
  if (archive_) Archive()->data_skip(archive_);
}

}  // namespace sevenzip
