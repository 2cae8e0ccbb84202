// Forward-only XML writer: settings, the abstract writer interface and the
// factory that builds the well-formed layer over the raw text layer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "formats/containers/xml/XmlErrors.h"
#include "formats/containers/xml/XmlReader.h"
#include "formats/common/Stream.h"

namespace ktv {

enum class TdxXmlNewLineHandling : uint8_t { Replace, Entitize, None };
enum class TdxXmlNamespaceHandling : uint8_t { Default, OmitDuplicates };
enum class TdxXmlOutputMethod : uint8_t { Xml, Html, Text, AutoDetect };
enum class TdxXmlStandalone : uint8_t { Omit, Yes, No };
enum class TdxXmlWriteState : uint8_t { Start, Prolog, Element, Attribute, Content, Closed, Error };

// Plain value bag with public fields. The member initialisers run first and the constructor then
// calls Reset(), so a value that Reset() assigns wins over the default written beside the field.
class TdxXmlWriterSettings {
 public:
  TdxXmlWriterSettings() { Reset(); }
  // Callable at any time to reuse an object. A default has two homes, here and in the field's
  // initialiser; change both together, or the constructor's call to Reset() may put the old value
  // back.
  void Reset();

  // Output encoding by converter name ("utf-8" is built in, others go through
  // ICU); empty means no encoding object, so the declaration names none.
  std::string Encoding;
  bool OmitXmlDeclaration = false;
  TdxXmlNewLineHandling NewLineHandling = TdxXmlNewLineHandling::Replace;
  // Has no initialiser of its own, so it is empty until Reset() or the caller assigns it.
  std::u16string NewLineChars;
  bool Indent = true;  // read by nothing: output is never indented
  std::u16string IndentChars;
  bool NewLineOnAttributes = false;
  TdxXmlNamespaceHandling NamespaceHandling = TdxXmlNamespaceHandling::Default;
  TdxXmlConformanceLevel ConformanceLevel = TdxXmlConformanceLevel::Document;
  bool EncodeInvalidXmlCharAsUCS2 = false;
  bool CheckCharacters = true;
  bool WriteEndDocumentOnClose = true;
  TdxXmlOutputMethod OutputMethod = TdxXmlOutputMethod::Xml;
  bool MergeCDataSections = false;
  TdxXmlStandalone Standalone = TdxXmlStandalone::Omit;
  bool AutoXmlDeclaration = false;
};

// Abstract interface that callers hold through the pointer returned by Create(). The pure virtual
// methods are the part an implementation must supply; the short overloads and typed helpers are
// non-virtual, so they behave alike for each implementation. An override of WriteStartElement or
// WriteStartAttribute in a derived class hides the shorter overloads there unless it adds a
// using-declaration; calls through TdxXmlWriter still find them.
class TdxXmlWriter {
 public:
  // The well-formed writer over an encoding raw writer on the stream (not owned).
  static std::unique_ptr<TdxXmlWriter> Create(TStream* stream, const TdxXmlWriterSettings* settings = nullptr);
  // The same appending the characters to a string (not owned) instead.
  static std::unique_ptr<TdxXmlWriter> Create(std::u16string* sb, const TdxXmlWriterSettings* settings = nullptr);

  // Virtual so that deleting through the pointer from Create() runs the implementation's
  // destructor. This base destructor does not call Close().
  virtual ~TdxXmlWriter() = default;

  virtual TdxXmlWriteState GetWriteState() const = 0;
  // The base answer is null, so callers must test the pointer before reading a setting through it.
  virtual const TdxXmlWriterSettings* GetSettings() const { return nullptr; }
  virtual TdxXmlSpace GetXmlSpace() const { return TdxXmlSpace::Default; }
  virtual std::u16string GetXmlLang() const { return {}; }
  virtual void WriteStartDocument() = 0;
  virtual void WriteStartDocument(bool standalone) = 0;
  virtual void WriteEndDocument() = 0;
  virtual void WriteStartElement(std::u16string_view prefix, std::u16string_view localName,
                                 std::u16string_view ns) = 0;
  virtual void WriteEndElement() = 0;
  virtual void WriteFullEndElement() = 0;
  virtual void WriteStartAttribute(std::u16string_view prefix, std::u16string_view localName,
                                   std::u16string_view ns) = 0;
  virtual void WriteEndAttribute() = 0;
  virtual void WriteCData(std::u16string_view text) = 0;
  virtual void WriteComment(std::u16string_view text) = 0;
  virtual void WriteProcessingInstruction(std::u16string_view name, std::u16string_view text) = 0;
  virtual void WriteEntityRef(std::u16string_view name) = 0;
  virtual void WriteCharEntity(char16_t ch) = 0;
  virtual void WriteWhitespace(std::u16string_view ws) = 0;
  virtual void WriteString(std::u16string_view text) = 0;
  // 8-bit text in the system ANSI code page (Windows-1252).
  void WriteStringAnsi(std::string_view text);
  // The low surrogate comes first, the reverse of its order in UTF-16 text. For U+1F600, stored as
  // D83D DE00, the call is (0xDE00, 0xD83D).
  virtual void WriteSurrogateCharEntity(char16_t lowChar, char16_t highChar) = 0;
  // A buffer whose data() is null counts as missing.
  virtual void WriteChars(std::u16string_view buffer, int index, int count) = 0;
  virtual void WriteRaw(std::u16string_view buffer, int index, int count) = 0;
  virtual void WriteRaw(std::u16string_view data) = 0;
  virtual void WriteBase64(std::span<const uint8_t> buffer, int index, int count) = 0;
  // Not pure, unlike WriteBase64: the base class carries a body, which an implementation may
  // replace.
  virtual void WriteBinHex(std::span<const uint8_t> buffer, int index, int count);
  // Does nothing here, as does Flush(). An implementation that buffers output or has end tags
  // pending must override both, or a call through this interface is silently lost.
  virtual void Close() {}
  virtual void Flush() {}
  virtual std::u16string LookupPrefix(std::u16string_view ns) = 0;
  virtual void WriteQualifiedName(std::u16string_view localName, std::u16string_view ns);
  virtual void WriteValue(std::u16string_view value);

  // Typed helpers.
  void WriteStartElement(std::u16string_view localName) { WriteStartElement({}, localName, {}); }
  void WriteStartElement(std::u16string_view localName, std::u16string_view ns) {
    WriteStartElement({}, localName, ns);
  }
  // Prefix and namespace go on as default-constructed views, whose data() is null. An
  // implementation can therefore tell an argument that was not given from an empty literal, whose
  // data() is not null.
  void WriteStartAttribute(std::u16string_view localName) { WriteStartAttribute({}, localName, {}); }
  void WriteStartAttribute(std::u16string_view localName, std::u16string_view ns) {
    WriteStartAttribute({}, localName, ns);
  }
  // The meaning of the first argument depends on how many are passed. With two or three it is the
  // local name, with four it is the prefix: (a, b, c) means name a, namespace b, value c.
  void WriteAttributeString(std::u16string_view localName, std::u16string_view value);
  void WriteAttributeString(std::u16string_view localName, std::u16string_view ns, std::u16string_view value);
  void WriteAttributeString(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns,
                            std::u16string_view value);
  // The value type is part of the name because a bool overload of WriteAttributeString would
  // capture u"..." literals: pointer to bool is a standard conversion and beats the conversion to
  // string_view.
  void WriteAttributeBoolean(std::u16string_view localName, bool value);
  void WriteAttributeBoolean(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns,
                             bool value);
  void WriteAttributeInteger(std::u16string_view localName, int32_t value);
  void WriteAttributeInteger(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns,
                             int32_t value);
  void WriteAttributeInt64(std::u16string_view localName, int64_t value);
  void WriteAttributeInt64(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns,
                           int64_t value);
  // Widening a float to 15 digits shows its binary rounding: 0.1f reads 0.100000001490116.
  void WriteAttributeFloat(std::u16string_view localName, float value);
  void WriteAttributeFloat(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns,
                           float value);
  void WriteElementString(std::u16string_view localName, std::u16string_view value);
  void WriteElementString(std::u16string_view localName, std::u16string_view ns, std::u16string_view value);
  void WriteElementString(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns,
                          std::u16string_view value);

  // Non-virtual alias, so implementations override GetWriteState() alone and both names agree.
  TdxXmlWriteState WriteState() const { return GetWriteState(); }
};

// Float text of the writer: single precision widened, general format, 15 digits.
std::u16string dxXmlFloatToText(float value);

}  // namespace ktv
