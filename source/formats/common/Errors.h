// The exception base of every format reader and writer.  Each format raises
// its own class with its own fixed message; callers compare the message or
// catch the class.  EAbort is the silent abort (a cancelled prompt).
#pragma once

#include <stdexcept>
#include <string>

class EFormatError : public std::runtime_error {
 public:
  explicit EFormatError(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Reading past the end of the data a reader has (truncated or lying input).
class EEndOfData : public EFormatError {
 public:
  EEndOfData() : EFormatError("Unexpected end of data") {}
};

class EReadError : public EFormatError {
 public:
  EReadError() : EFormatError("Stream read error") {}
};

class EWriteError : public EFormatError {
 public:
  EWriteError() : EFormatError("Stream write error") {}
  // A file's write that failed: the message names the file and the reason.
  explicit EWriteError(const std::string& message) : EFormatError(message.empty() ? "Stream write error" : message) {}
};

class ENotSupportedException : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EInvalidArgument : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class ERangeError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

// A required object was not given.
class EArgumentNilException : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EInvalidOperation : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

// A list refused an index or an item (out of bounds, a duplicate).
class EListError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

class EAbort : public EFormatError {
 public:
  EAbort() : EFormatError("Operation aborted") {}
};
