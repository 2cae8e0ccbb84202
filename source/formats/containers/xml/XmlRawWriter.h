// The raw layer under the well-formed writer: escaping per context, the
// new-line policy, invalid characters and buffered output. Internal to the
// XML writer; callers hold a TdxXmlWriter.
#pragma once

#include <memory>
#include <vector>

#include "formats/containers/xml/Base64.h"
#include "formats/containers/xml/XmlWriter.h"

struct UConverter;

namespace ktv {

// Translates between prefixes and namespace names for the raw writer that holds it. The string
// views passed in are borrowed for the call, while results come back as separate strings.
class IdxXmlNamespaceResolver {
 public:
  virtual ~IdxXmlNamespaceResolver() = default;
  virtual void GetNamespacesInScope() = 0;  // not implemented by the writer's resolver
  virtual std::u16string LookupNamespace(std::u16string_view prefix) = 0;
  virtual std::u16string LookupPrefix(std::u16string_view ns) = 0;
};

class TdxXmlRawWriter;

// Lets the inherited base64 encoding send its characters to a raw writer. It keeps a plain
// reference, so the writer must outlive the encoder; TdxXmlRawWriter meets this by owning its
// encoder as a member.
class TdxXmlRawWriterBase64Encoder : public TdxBase64Encoder {
 public:
  explicit TdxXmlRawWriterBase64Encoder(TdxXmlRawWriter& rawWriter) : rawWriter_(rawWriter) {}

 protected:
  void WriteChars(const char16_t* chars, int index, int count) override;

 private:
  TdxXmlRawWriter& rawWriter_;
};

// Base for writers that turn calls into markup without checking that the document is well formed.
// A subclass supplies the pure virtual operations, which take prefix, local name and namespace
// explicitly because no element stack is kept here. The using declarations keep the inherited
// overloads visible, since declaring an override hides the other overloads of that name.
class TdxXmlRawWriter : public TdxXmlWriter {
 public:
  using TdxXmlWriter::WriteRaw;
  using TdxXmlWriter::WriteStartAttribute;
  using TdxXmlWriter::WriteStartElement;
  ~TdxXmlRawWriter() override;
  // A raw writer does not track the document.
  TdxXmlWriteState GetWriteState() const override;
  TdxXmlSpace GetXmlSpace() const override;
  std::u16string GetXmlLang() const override;
  void WriteStartDocument() override;
  void WriteStartDocument(bool standalone) override;
  void WriteEndDocument() override;
  void WriteEndElement() override;
  void WriteFullEndElement() override;
  std::u16string LookupPrefix(std::u16string_view ns) override;
  void WriteQualifiedName(std::u16string_view localName, std::u16string_view ns) override;

  // These four defaults go through the virtual WriteString, so a subclass that overrides just
  // WriteString changes them too. A subclass that needs unescaped or specially delimited output
  // has to override the method concerned, as the text writer does for WriteCData, WriteWhitespace
  // and WriteRaw but not for WriteValue.
  void WriteCData(std::u16string_view text) override { WriteString(text); }
  void WriteWhitespace(std::u16string_view ws) override { WriteString(ws); }
  void WriteValue(std::u16string_view value) override { WriteString(value); }
  void WriteRaw(std::u16string_view data) override { WriteString(data); }
  void WriteBase64(std::span<const uint8_t> buffer, int index, int count) override;

  IdxXmlNamespaceResolver* GetNamespaceResolver() const { return resolver_.get(); }
  // Takes ownership and destroys the resolver held before, so pointers obtained earlier from
  // GetNamespaceResolver become invalid.
  void SetNamespaceResolver(std::unique_ptr<IdxXmlNamespaceResolver> value) { resolver_ = std::move(value); }
  // Tells a caller whether a namespace declaration may be written as start, value pieces and end.
  // With false, the whole declaration has to go through WriteNamespaceDeclaration.
  virtual bool GetSupportsNamespaceDeclarationInChunks() const { return false; }
  virtual void WriteXmlDeclaration(TdxXmlStandalone standalone) = 0;
  virtual void WriteXmlDeclaration(std::u16string_view xmldecl) {}
  virtual void StartElementContent() = 0;
  virtual void OnRootElement(TdxXmlConformanceLevel) {}
  virtual void WriteEndElement(std::u16string_view prefix, std::u16string_view localName,
                               std::u16string_view ns) = 0;
  // Falls back to the ordinary end tag. A writer whose WriteEndElement can shorten an empty
  // element must override this as well, or the caller's request for a full end tag is lost.
  virtual void WriteFullEndElement(std::u16string_view prefix, std::u16string_view localName,
                                   std::u16string_view ns) {
    WriteEndElement(prefix, localName, ns);
  }
  virtual void WriteQualifiedName(std::u16string_view prefix, std::u16string_view localName,
                                  std::u16string_view ns);
  virtual void WriteNamespaceDeclaration(std::u16string_view prefix, std::u16string_view ns) = 0;
  virtual void WriteStartNamespaceDeclaration(std::u16string_view prefix);
  virtual void WriteEndNamespaceDeclaration();
  virtual void WriteEndBase64();

 private:
  std::unique_ptr<IdxXmlNamespaceResolver> resolver_;
  std::unique_ptr<TdxXmlRawWriterBase64Encoder> base64Encoder_;
};

// Writes markup as text: the methods put characters into buf_, and FlushCharBuffer empties that
// buffer when it fills or on Flush. Characters leave through the virtual WriteOutputChars, so a
// subclass can change the destination and keep all the formatting.
class TdxXmlEncodedRawTextWriter : public TdxXmlRawWriter {
 public:
  TdxXmlEncodedRawTextWriter(TStream* stream, const TdxXmlWriterSettings& settings);
  ~TdxXmlEncodedRawTextWriter() override;

  const TdxXmlWriterSettings* GetSettings() const override { return &settings_; }
  TdxXmlWriterSettings& MutableSettings() { return settings_; }
  void WriteStartElement(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns) override;
  void WriteStartAttribute(std::u16string_view prefix, std::u16string_view localName,
                           std::u16string_view ns) override;
  void WriteEndAttribute() override;
  void WriteCData(std::u16string_view text) override;
  void WriteComment(std::u16string_view text) override;
  void WriteProcessingInstruction(std::u16string_view name, std::u16string_view text) override;
  void WriteEntityRef(std::u16string_view name) override;
  void WriteCharEntity(char16_t ch) override;
  void WriteWhitespace(std::u16string_view ws) override;
  void WriteString(std::u16string_view text) override;
  void WriteSurrogateCharEntity(char16_t lowChar, char16_t highChar) override;
  void WriteChars(std::u16string_view buffer, int index, int count) override;
  void WriteRaw(std::u16string_view buffer, int index, int count) override;
  void WriteRaw(std::u16string_view data) override;
  void Close() override;
  // Empties the character buffer; it makes no call on the stream itself here.
  void Flush() override { FlushCharBuffer(); }

  bool GetSupportsNamespaceDeclarationInChunks() const override { return true; }
  void WriteXmlDeclaration(TdxXmlStandalone standalone) override;
  void WriteXmlDeclaration(std::u16string_view xmldecl) override;
  void StartElementContent() override;
  void WriteEndElement(std::u16string_view prefix, std::u16string_view localName, std::u16string_view ns) override;
  void WriteFullEndElement(std::u16string_view prefix, std::u16string_view localName,
                           std::u16string_view ns) override;
  void WriteNamespaceDeclaration(std::u16string_view prefix, std::u16string_view ns) override;
  void WriteStartNamespaceDeclaration(std::u16string_view prefix) override;
  void WriteEndNamespaceDeclaration() override;
  using TdxXmlRawWriter::WriteRaw;
  using TdxXmlRawWriter::WriteEndElement;
  using TdxXmlRawWriter::WriteFullEndElement;
  using TdxXmlRawWriter::WriteQualifiedName;

 protected:
  // The hook through which buffered characters reach their destination. An override receives a
  // pointer and a count, so it must not expect a terminating null.
  virtual void WriteOutputChars(const char16_t* chars, size_t count);
  void FlushCharBuffer();

 private:
  enum class Context : uint8_t { ElementText, AttributeValue, Raw, Comment, PI, CData };
  // Stores at bufPos_ without testing for room. The caller must make sure the text fits, calling
  // CheckFlush between pieces.
  void Put(char16_t c) { buf_[bufPos_++] = c; }
  void Put(std::u16string_view s) {
    for (char16_t c : s) buf_[bufPos_++] = c;
  }
  // Flushes once the position has reached kBufLen. The test looks at what is already stored, not
  // at what comes next, so it belongs between writes of bounded length.
  void CheckFlush() {
    if (bufPos_ >= kBufLen) FlushCharBuffer();
  }
  void WriteEscaped(const char16_t* s, size_t n, Context context);
  void RawCopy(std::u16string_view s);
  void WriteNewLine();
  // handles a surrogate at s; returns the number of code units consumed
  size_t WriteSurrogate(const char16_t* s, const char16_t* end);
  void WriteInvalidChar(char16_t c, bool entitize);
  void CheckNewLineChars() const;

  static constexpr int kBufLen = 65536;
  TStream* stream_;
  TdxXmlWriterSettings settings_;
  std::vector<char16_t> buf_;
  // Index of the next free slot in buf_; Put stores there and then advances it.
  int bufPos_ = 1;
  int contentPos_ = 0;
  int cdataPos_ = 0;
  int attrEndPos_ = 0;
  bool writeToNull_ = false;
  bool hadDoubleBracket_ = false;
  bool inAttributeValue_ = false;
  bool autoXmlDeclaration_ = false;
  std::vector<uint8_t> bytes_;
  UConverter* icu_ = nullptr;
};

// Sends the output to a string instead of a stream, which is why the base gets a null stream. The
// text waits in the base buffer until a flush, so flush or close the writer before reading the
// string. By the rules of C++, a virtual call made from the base destructor would not reach the
// override below.
class TdxXmlStringWriter : public TdxXmlEncodedRawTextWriter {
 public:
  TdxXmlStringWriter(std::u16string* sb, const TdxXmlWriterSettings& settings)
      : TdxXmlEncodedRawTextWriter(nullptr, settings), sb_(sb) {}

 protected:
  void WriteOutputChars(const char16_t* chars, size_t count) override { sb_->append(chars, count); }

 private:
  // Borrowed and appended to, so text already in the string stays. It must outlive the writer.
  std::u16string* sb_;
};

}  // namespace ktv
