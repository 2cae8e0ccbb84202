// Small helpers of the DOC tests: hex byte strings, grpprl parsing with a
// model of its own, and the streams of a compound file taken apart, changed
// and packed again.
#pragma once

#include "formats/common/Stream.h"
#include "formats/containers/ole/OleDocument.h"
#include "formats/doc/Sprms.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace doc_test {

// "35 08 01" -> bytes.
inline std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  // Steps over single spaces and otherwise takes two digits at a time, so "3508 01" gives the same
  // bytes as "35 08 01". Digits must come in pairs.
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The reverse of Bytes: 0x35, 0x08 becomes "35 08", and no bytes give an empty string.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

struct Codec {
  richedit::DocumentModel model;
  // Built from the model, so it must stay declared after it.
  TdxDocCommandFactory factory{model};
  std::unique_ptr<TdxDocPropertyContainer> Apply(const std::vector<uint8_t>& grpprl, ByteReader* data = nullptr) {
    return CreateDocPropertyContainerFromGrpprl(grpprl, factory, data);
  }
};

using Streams = std::map<std::u16string, std::vector<uint8_t>>;

// Keyed by name alone, without the storage: of two streams with one name the later entry stays.
inline Streams ReadStreams(const std::vector<uint8_t>& file) {
  TMemoryStream stream(file);
  TdxOLEDocument ole(stream, TdxOLEDocumentMode::dmReading);
  Streams streams;
  for (int i = 0; i < ole.Count(); ++i)
    if (ole.Items(i)->EntryType() == ET_STREAM) streams[ole.Items(i)->Name()] = ole.Items(i)->Data().ReadAll();
  return streams;
}

// Puts every stream directly under the root, which has to exist first. The bytes are taken only
// after Commit.
inline std::vector<uint8_t> Pack(const Streams& streams) {
  TMemoryStream out;
  TdxOLEDocument ole(out, TdxOLEDocumentMode::dmWriting);
  ole.CreateDirEntry(u"Root Entry", ET_ROOT, false, nullptr);
  for (const auto& [name, bytes] : streams) ole.CreateStream(ole.Root(), name).WriteBuffer(bytes.data(), int64_t(bytes.size()));
  ole.Commit();
  return out.Bytes();
}

// Little-endian, over bytes already there: 0x1234 becomes 34 12. The vector must reach past the
// last byte written, as nothing is checked or grown.
inline void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t v) { bytes[at] = uint8_t(v), bytes[at + 1] = uint8_t(v >> 8); }
inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  // Widened before shifting, since a byte of 0x80 or more moved up 24 bits would not fit a signed
  // int.
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}

// White space runs as one space, none at the ends.
inline std::string Collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    // Drops leading blanks and repeats, so at most one blank is left at the end to remove: " a \t
    // b " becomes "a b".
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Non-empty lines with their white space collapsed.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // getline splits at the line feed only; the carriage return of a CRLF file goes as white space
  // in Collapsed.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (std::string collapsed = Collapsed(line); !collapsed.empty()) lines.push_back(collapsed);
  return lines;
}

}  // namespace doc_test
