// The PDF object model: each object writes itself in PDF syntax. Containers
// own their items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/common/Stream.h"

class TIEPDFObject {
 public:
  virtual ~TIEPDFObject() = default;
  // Writes the object at the stream's position and records that position.
  virtual void Write(TStream& stream);
  // Appends the object's text (what Write writes) to out.
  virtual void AppendTo(std::string& out) const = 0;

  int32_t Index = 0;     // object number once indirect, else 0
  int64_t Position = 0;  // where Write began last
};
using TIEPDFObjectPtr = std::unique_ptr<TIEPDFObject>;

// "n g R"
class TIEPDFRefObject : public TIEPDFObject {
 public:
  explicit TIEPDFRefObject(int32_t objectNumber, int32_t generationNumber = 0)
      : ObjectNumber(objectNumber), GenerationNumber(generationNumber) {}
  void AppendTo(std::string& out) const override;
  int32_t ObjectNumber, GenerationNumber;
};

class TIEPDFIntegerObject : public TIEPDFObject {
 public:
  explicit TIEPDFIntegerObject(int32_t value) : Value(value) {}
  void AppendTo(std::string& out) const override;
  int32_t Value;
};

// A whole value as an integer, else fixed-point with two decimals.
class TIEPDFRealObject : public TIEPDFObject {
 public:
  explicit TIEPDFRealObject(double value) : Value(value) {}
  void AppendTo(std::string& out) const override;
  double Value;
};

class TIEPDFBooleanObject : public TIEPDFObject {
 public:
  explicit TIEPDFBooleanObject(bool value) : Value(value) {}
  void AppendTo(std::string& out) const override;
  bool Value;
};

// A literal string of bytes: backspace, tab, line feed, form feed and
// carriage return as escapes, "(", ")" and "\" after a backslash.
class TIEPDFStringObject : public TIEPDFObject {
 public:
  explicit TIEPDFStringObject(std::string value) : Value(std::move(value)) {}
  void AppendTo(std::string& out) const override;
  std::string Value;
};

// "/" and the bytes; bytes outside "!".."~", "#" and the delimiters are
// written as "#" and two upper-case hexadecimal digits.
class TIEPDFNameObject : public TIEPDFObject {
 public:
  explicit TIEPDFNameObject(std::string value) : Value(std::move(value)) {}
  void AppendTo(std::string& out) const override;
  std::string Value;
};

// "[", every item followed by a blank, "]".
class TIEPDFArrayObject : public TIEPDFObject {
 public:
  TIEPDFArrayObject() = default;
  void AppendTo(std::string& out) const override;
  TIEPDFObject* Add(TIEPDFObjectPtr item);
  std::vector<TIEPDFObjectPtr> Items;
};

// "<< ", then "/key value" and a line feed for every entry in insertion
// order, then ">>". Keys are written as they are and need not be unique.
class TIEPDFDictionaryObject : public TIEPDFObject {
 public:
  TIEPDFDictionaryObject() = default;
  void AppendTo(std::string& out) const override;
  TIEPDFObject* Add(const std::string& key, TIEPDFObjectPtr value);
  // The first entry of the key, or null.
  TIEPDFObject* Find(const std::string& key) const;
  // Replaces the value of the key's first entry, or adds one.
  void Set(const std::string& key, TIEPDFObjectPtr value);
  void Clear() { Entries.clear(); }
  size_t Count() const { return Entries.size(); }
  std::vector<std::pair<std::string, TIEPDFObjectPtr>> Entries;
};

// A stream: its dictionary (created holding "Length" 0) and its data, kept
// in memory or moved to a temporary file by FlushToCache.
class TIEPDFStreamObject : public TIEPDFObject {
 public:
  TIEPDFStreamObject();
  TIEPDFStreamObject(const void* data, size_t length);
  void Write(TStream& stream) override;
  void AppendTo(std::string& out) const override;

  void AddContent(const void* data, size_t length);
  void AddContent(const std::string& text) { AddContent(text.data(), text.size()); }
  // Appends the data held in memory to the temporary file (made on the
  // first call) and empties it; without a temporary folder the data stays
  // in memory. Raises on a failed write.
  void FlushToCache();
  int64_t DataLength() const { return cacheLength + int64_t(databuf.size()); }
  bool Cached() const { return cache != nullptr; }

  TIEPDFDictionaryObject dict;
  std::vector<uint8_t> databuf;
  std::unique_ptr<TStream> cache;
  int64_t cacheLength = 0;

 private:
  void AppendHead(std::string& out) const;
};
