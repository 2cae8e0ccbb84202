// Exception classes of the XML layer and the few general ones its callers see.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "formats/common/Errors.h"

namespace ktv {

// Base of the XML layer's exceptions: a fixed message kept as UTF-16 (what()
// gives it as UTF-8), caught with every other format error as EFormatError.
class Exception : public EFormatError {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& Message() const { return message_; }

 private:
  std::u16string message_;
};

#define KTV_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {              \
   public:                                \
    using Base::Base;                     \
  };

KTV_DECLARE_EXCEPTION(EdxException, Exception)
KTV_DECLARE_EXCEPTION(EArgumentException, Exception)
KTV_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
KTV_DECLARE_EXCEPTION(EConvertError, Exception)
KTV_DECLARE_EXCEPTION(EInvalidOperation, Exception)
KTV_DECLARE_EXCEPTION(EInvalidArgument, Exception)
KTV_DECLARE_EXCEPTION(EListError, Exception)
KTV_DECLARE_EXCEPTION(EOutOfMemory, Exception)
KTV_DECLARE_EXCEPTION(EdxBase64FormatException, EdxException)
KTV_DECLARE_EXCEPTION(EdxXMLUnexpectedToken, EdxException)

// An XML error, optionally with the line and position it was found at.
class EdxXmlException : public EdxException {
 public:
  EdxXmlException(std::u16string_view res, std::initializer_list<std::u16string_view> args = {},
                  int lineNumber = 0, int linePosition = 0);
  // The message form: an empty message becomes the general XML error text.
  static EdxXmlException FromMessage(std::u16string_view message, int lineNumber, int linePosition);

  const std::u16string& Res() const { return res_; }
  int LineNumber() const { return lineNumber_; }
  int LinePosition() const { return linePosition_; }

  // Character arguments of messages: the character itself and "0x%2x" of it.
  static std::u16string BuildCharArg(char16_t invChar, char16_t nextChar);
  static std::u16string BuildCharHex(char16_t invChar, char16_t nextChar);

 protected:
  struct Raw {};
  EdxXmlException(Raw, std::u16string message, std::u16string res, int line, int pos);

 private:
  std::u16string res_;
  int lineNumber_ = 0;
  int linePosition_ = 0;
};

#define KTV_DECLARE_XML_EXCEPTION(Name)   \
  class Name : public EdxXmlException {   \
   public:                                \
    using EdxXmlException::EdxXmlException; \
  };

KTV_DECLARE_XML_EXCEPTION(EdxXmlArgumentException)
KTV_DECLARE_XML_EXCEPTION(EdxXmlArgumentNullException)
KTV_DECLARE_XML_EXCEPTION(EdxXmlArgumentOutOfRangeException)
KTV_DECLARE_XML_EXCEPTION(EdxXmlInvalidOperationException)

// Format with %s and %d (arguments already as text) and %%; a malformed
// format gives an empty text.
std::u16string dxFormat(std::u16string_view format, std::initializer_list<std::u16string_view> args);
std::u16string dxIntToStr(long long value);
// "0x%.4x": four upper-case hexadecimal digits.
std::u16string dxXmlFormatCodeUnit(char16_t code);
EdxXmlArgumentException dxXmlCreateInvalidSurrogatePairException(char16_t lowChar, char16_t highChar);

std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace ktv
