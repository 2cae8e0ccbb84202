// The exceptions of the rich-text format registry and of the document
// readers and writers built on it.
#pragma once

#include "formats/common/Errors.h"

#include <string>

class EdxRichEditException : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EdxRichEditArgumentException : public EdxRichEditException {
 public:
  using EdxRichEditException::EdxRichEditException;
};

class EArgumentNilException : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EInvalidOperation : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EListError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

inline constexpr const char* kUnsupportedFormatMessage = "File format is not supported";
