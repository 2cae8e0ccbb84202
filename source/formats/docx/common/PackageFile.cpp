/*
 * Gives a package part a memory copy of its data, which later requests share. The part keeps a
 * plain pointer to the copy while the caller's list owns it, so the list has to outlive every use
 * of that pointer.
 */
#include "formats/docx/common/PackageFile.h"

#include "formats/common/Limits.h"
#include "formats/common/Utf8.h"

#include <algorithm>

namespace {
constexpr int64_t kCopyBufferSize = 1 << 20;
}

TdxPackageFile::TdxPackageFile(std::u16string fileName, std::unique_ptr<TStream> stream, int64_t streamLength)
    : FFileName(std::move(fileName)), FStream(std::move(stream)), FStreamLength(streamLength) {}

TMemoryStream& TdxPackageFile::GetMemoryStream(std::vector<std::unique_ptr<TStream>>& ownerStreamList) {
  if (FMemoryStream) return *FMemoryStream;
  const int64_t available = FStream ? FStream->Size() - FStream->Position() : 0;
  if (FStreamLength < 0 || FStreamLength > limits::kMaxInMemoryBytes || FStreamLength > available)
    throw EFormatError("The package part \"" + dxUtf16ToUtf8(FFileName) + "\" has an invalid size");
  auto memory = std::make_unique<TMemoryStream>();
  memory->SetSize(FStreamLength);
  uint8_t* data = memory->Bytes().data();
  for (int64_t done = 0; done < FStreamLength;) {
    const int64_t chunk = std::min(kCopyBufferSize, FStreamLength - done);
    FStream->ReadBuffer(data + done, chunk);
    done += chunk;
  }
  memory->SetPosition(0);
  // Set after the read loop, so a ReadBuffer that throws leaves no half-filled copy for a later
  // call to return.
  FMemoryStream = memory.get();
  ownerStreamList.push_back(std::move(memory));
  return *FMemoryStream;
}
