// The exception of the DOC reader and writer and its fixed messages.
#pragma once

#include "formats/containers/richtext/RichEditErrors.h"

class EdxDocException : public EdxRichEditException {
 public:
  using EdxRichEditException::EdxRichEditException;
};

inline constexpr const char* kInvalidDocFileMessage = "Invalid Doc file";
inline constexpr const char* kOldDocVersionMessage = "Only MS Word 97 and later versions are supported";
inline constexpr const char* kEncryptedDocMessage = "Encrypted files are not currently supported";

[[noreturn]] inline void ThrowInvalidDocFile() { throw EdxDocException(kInvalidDocFileMessage); }
