// One part of a DOCX package that the reader has found in the archive: its
// name, the stream on its data and its length, with a memory copy made on
// first request.
#pragma once

#include "formats/common/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TdxPackageFile {
 public:
  TdxPackageFile(std::u16string fileName, std::unique_ptr<TStream> stream, int64_t streamLength);

  const std::u16string& FileName() const { return FFileName; }
  TStream& Stream() const { return *FStream; }
  int64_t StreamLength() const { return FStreamLength; }

  // On the first call copies StreamLength bytes from the stream's position
  // into a new memory stream at position 0, which the list then owns; later
  // calls return that stream as it is.  A length that is negative, larger
  // than limits::kMaxInMemoryBytes or than the bytes the stream still holds
  // raises EFormatError before anything is allocated.
  TMemoryStream& GetMemoryStream(std::vector<std::unique_ptr<TStream>>& ownerStreamList);

 private:
  std::u16string FFileName;
  std::unique_ptr<TStream> FStream;
  int64_t FStreamLength;
  TMemoryStream* FMemoryStream = nullptr;
};
