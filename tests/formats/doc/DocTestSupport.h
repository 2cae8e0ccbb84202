// Small helpers of the DOC tests: hex byte strings and grpprl parsing with a
// model of its own.
#pragma once

#include "formats/doc/Sprms.h"

#include <cstdint>
#include <string>
#include <vector>

namespace doc_test {

// "35 08 01" -> bytes.
inline std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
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
  TdxDocCommandFactory factory{model};
  std::unique_ptr<TdxDocPropertyContainer> Apply(const std::vector<uint8_t>& grpprl, ByteReader* data = nullptr) {
    return CreateDocPropertyContainerFromGrpprl(grpprl, factory, data);
  }
};

}  // namespace doc_test
