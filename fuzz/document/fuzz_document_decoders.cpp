// What the document writers read: the ASCII85 decoder on any bytes (checked
// against a fresh encoding of what it decoded) and the PDF date parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/image/document/PdfBuilder.h"
#include "formats/image/document/PostScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  std::vector<uint8_t> decoded;
  IEASCII85DecodeBlock(p, size, decoded);
  if (p < data || p > data + size) std::abort();

  // What was decoded encodes and decodes back to itself.
  std::vector<uint8_t> encoded;
  const uint8_t* in = decoded.data();
  int64_t characters = 0;
  IEASCII85EncodeBlock(in, decoded.size(), encoded, characters);
  const uint8_t* q = encoded.data();
  std::vector<uint8_t> again;
  if (!IEASCII85DecodeBlock(q, encoded.size(), again) || again != decoded) std::abort();

  PdfDateToDateTime(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
