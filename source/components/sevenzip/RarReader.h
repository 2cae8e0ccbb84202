// Reads the members of a RAR 4 or RAR 5 archive in their order through
// libarchive, whose decoders the 7-Zip library of this system lacks.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct archive;

namespace sevenzip {

struct RarEntry {
  QString name;  // with "\" as the folder delimiter
  bool isDir = false;
  bool isLink = false;
  bool encrypted = false;
  QByteArray linkTarget;
};

class RarReader {
 public:
  explicit RarReader(const QString& path);
  ~RarReader();
  RarReader(const RarReader&) = delete;
  RarReader& operator=(const RarReader&) = delete;

  bool IsOpen() const { return archive_ != nullptr; }

  enum class Step { Entry, End, Failed };
  Step Next(RarEntry& entry);

  // The next piece of the current member's data: its bytes in data/size
  // (size 0 at the member's end).  False on damaged data.
  bool Read(const void*& data, std::size_t& size);
  void Skip();

 private:
  archive* archive_ = nullptr;
  std::int64_t position_ = 0;  // in the current member
  std::int64_t pendingZeros_ = 0;  // a hole before the next block
  const void* pendingData_ = nullptr;
  std::size_t pendingSize_ = 0;
};

}  // namespace sevenzip
