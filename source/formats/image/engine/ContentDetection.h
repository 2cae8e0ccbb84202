// What image a stream or file holds, by its first bytes: a fixed chain of
// content tests, and for files the reconciliation with the extension.
#pragma once

#include <cstdint>
#include <string>

class TStream;

enum TIEFindFormatMethod : uint8_t { ffContentOnly, ffVerifyByExtension, ffFallbackToExtension };

// The file type at the stream's position, 0 when nothing matched; the
// position is unchanged.
int32_t FindStreamFormat(TStream& stream);
// 0 also when the file does not exist or cannot be read.
int32_t FindFileFormat(const std::string& fileName, TIEFindFormatMethod method);
int32_t FindFileFormat(const std::string& fileName, bool verifyExtension);
