// The decoders of 8-bit RTF text: bytes are collected until a flush point
// and decoded in one call with the group's code page, so that the pairs of a
// double-byte character decode together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TEncoding;
class TdxRtfImporter;

class TdxCharacterDecoder {
 public:
  // An unknown code page raises EInvalidArgument "CodePage".
  explicit TdxCharacterDecoder(uint32_t codePage);
  virtual ~TdxCharacterDecoder() = default;
  const TEncoding* Encoding() const { return FEncoding; }

 protected:
  const TEncoding* FEncoding;
};

class TdxCodePageCharacterDecoder : public TdxCharacterDecoder {
 public:
  explicit TdxCodePageCharacterDecoder(uint32_t codePage);
  virtual void ProcessChar(TdxRtfImporter& importer, uint8_t ch);
  virtual void ProcessChars(TdxRtfImporter& importer, const uint8_t* bytes, size_t count);
  // How many of count bytes the decoder takes before it must be flushed.
  size_t Room(size_t count) const;
  // False for the decoder that drops the bytes of a skipped group.
  virtual bool KeepsText() const { return true; }
  // Hands the decoded bytes to the importer's current destination.
  virtual void Flush(TdxRtfImporter& importer);
  bool HasBytes() const { return !FBytes.empty(); }
  // A full block is decoded before the next byte is taken.
  bool IsFull() const;

 protected:
  std::u16string Decode() const;

 private:
  static constexpr size_t kBlockSize = 4096;
  std::vector<uint8_t> FBytes;
  mutable int8_t FAsciiTransparent = -1;  // not known yet
};

// Each byte goes on at once as the character of the same code (picture data).
class TdxEmptyCharacterDecoder : public TdxCodePageCharacterDecoder {
 public:
  TdxEmptyCharacterDecoder();
  void ProcessChar(TdxRtfImporter& importer, uint8_t ch) override;
  void ProcessChars(TdxRtfImporter& importer, const uint8_t* bytes, size_t count) override;
  void Flush(TdxRtfImporter&) override {}
};

// Drops every byte (skipped groups).  It holds nothing, so one serves all.
class TdxSkipCharacterDecoder : public TdxCodePageCharacterDecoder {
 public:
  TdxSkipCharacterDecoder();
  static const std::shared_ptr<TdxSkipCharacterDecoder>& Instance();
  void ProcessChar(TdxRtfImporter&, uint8_t) override {}
  void ProcessChars(TdxRtfImporter&, const uint8_t*, size_t) override {}
  void Flush(TdxRtfImporter&) override {}
  bool KeepsText() const override { return false; }
};
