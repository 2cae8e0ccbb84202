// The strip codecs of TIFF, also used by the PostScript and PDF writers:
// CCITT fax (modified Huffman, Group 3 one- and two-dimensional, Group 4),
// TIFF LZW, PackBits and deflate.
//
// Bilevel rows are packed 8 pixels a byte, first pixel in the high bit,
// 1 = black (the sample values of a WhiteIsZero fax page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/common/Errors.h"

enum class TIEFaxMode : uint8_t {
  MH,     // TIFF compression 2: one-dimensional, every row byte-aligned, no EOL
  G3_1D,  // compression 3: EOL before every row
  G3_2D,  // compression 3 with T4Options bit 0: EOL and a tag bit before every row
  G4,     // compression 4: two-dimensional against the previous row, no EOLs
  MHWordAligned,  // compression 32771: MH rows starting on 16-bit boundaries
};

// Decodes the rows of one strip or tile. Decoding never fails: bits that give
// no code are skipped, and a row whose data ran out is left white from there.
class TIEFaxDecoder {
 public:
  // fillOrder 2 reads the bits of each byte from the low one up.
  TIEFaxDecoder(TIEFaxMode mode, const uint8_t* data, size_t size, int32_t width, int fillOrder);
  // Decodes the next row into row (ceil(width / 8) bytes).
  void DecodeRow(uint8_t* row);
  // Bit position after the rows decoded.
  uint64_t BitPosition() const { return bit_; }
  // A two-dimensional row met an extension (uncompressed-mode) code, where
  // the row was ended.
  bool MetExtension() const { return metExtension_; }

 private:
  uint32_t Peek32() const;
  bool AtEnd() const { return bit_ >= uint64_t(size_) * 8; }
  int32_t ReadRun(int colour);
  int DecodeMode();
  void Decode1D(uint8_t* row, std::vector<int32_t>& changes);
  void Decode2D(uint8_t* row, std::vector<int32_t>& changes);
  bool SkipEol();

  TIEFaxMode mode_;
  std::vector<uint8_t> data_;
  size_t size_;
  int32_t width_;
  uint64_t bit_ = 0;
  std::vector<int32_t> reference_;  // changing elements of the previous row
  std::vector<int32_t> current_;
  bool metExtension_ = false;
};

// Encodes the rows of one strip into out; Finish ends the strip (EOFB for
// G4, the trailing EOLs of G3) and pads to a byte.
class TIEFaxEncoder {
 public:
  TIEFaxEncoder(TIEFaxMode mode, int32_t width, int fillOrder, std::vector<uint8_t>& out);
  void EncodeRow(const uint8_t* row);
  void Finish();

 private:
  void PutBits(uint32_t code, int length);
  void PutRun(int32_t run, int colour);
  void PadToByte();
  void Encode1D(const std::vector<int32_t>& changes);
  void Encode2D(const std::vector<int32_t>& changes);

  TIEFaxMode mode_;
  int32_t width_;
  int fillOrder_;
  std::vector<uint8_t>& out_;
  size_t start_;
  uint32_t pending_ = 0;
  int pendingBits_ = 0;
  bool firstRow_ = true;
  std::vector<int32_t> reference_;
};

// Changing elements of a bilevel row (1 = black): the positions where the
// colour differs from the pixel before (the first pixel compared with white),
// followed by width twice.
void FaxChangingElements(const uint8_t* row, int32_t width, std::vector<int32_t>& out);

// What the LZW decoder does with a code it cannot decode (one beyond the
// table, a string code first after a clear, a code once the table is full):
// Stop ends the strip there, Skip reads on with the next code.
enum class TLZWDamage : uint8_t { Stop, Skip };

// TIFF LZW (codes 9 to 12 bits, most significant bit first, early change)
// into dest, at most capacity bytes; answers the bytes written. damaged, when
// given, tells whether Stop ended the strip on a damaged code stream (a code
// beyond the table stops it as its end).
size_t TIFFLZWDecodeInto(const uint8_t* data, size_t size, uint8_t* dest, size_t capacity, TLZWDamage onDamage,
                         bool* damaged = nullptr);

// Decodes a strip into out (at most expected bytes; shorter when the codes
// end early). False on a damaged code stream; out keeps what was decoded.
// A strip starting 00 01 is the old LSB-first variant and is decoded as such.
bool TIFFLZWDecode(const uint8_t* data, size_t size, size_t expected, int fillOrder, std::vector<uint8_t>& out);

// The hashed LZW encoder; one instance per strip, fed in pieces.
class TIETiffLZWEncoder {
 public:
  explicit TIETiffLZWEncoder(std::vector<uint8_t>& out);
  void Encode(const uint8_t* data, size_t count);
  void Finish();

 private:
  void PutCode(int code);
  void ClearTable();

  std::vector<uint8_t>& out_;
  std::vector<int32_t> hashKeys_;
  std::vector<uint16_t> hashCodes_;
  int prefix_ = -1;
  int nextCode_ = 258;
  int width_ = 9;
  uint32_t acc_ = 0;
  int accBits_ = 0;
};

// PackBits: decodes runs into out until it holds expected bytes or the data
// ends; answers the input bytes used.
size_t PackBitsDecode(const uint8_t* data, size_t size, uint8_t* out, size_t expected);
// Encodes one row (runs of 4 or more as repeats, the rest as literals).
void PackBitsEncode(const uint8_t* data, size_t count, std::vector<uint8_t>& out);

class EZDecompressionError : public EFormatError {
 public:
  EZDecompressionError() : EFormatError("Error") {}
};

// Inflates a zlib stream; a truncated or damaged stream yields what was
// inflated before the damage. At most limit bytes are produced. Raises
// EZDecompressionError when zlib cannot start.
std::vector<uint8_t> IEZDecompress(const uint8_t* data, size_t size, size_t estimate, size_t limit);
// Inflates into dest, at most capacity bytes; answers the bytes produced.
size_t IEZDecompressInto(const uint8_t* data, size_t size, uint8_t* dest, size_t capacity);
// Decodes an xz stream (TIFF LZMA) into dest, at most capacity bytes; a
// damaged or short stream yields what was decoded before the damage.
size_t TiffLzmaDecompressInto(const uint8_t* data, size_t size, uint8_t* dest, size_t capacity);
// Deflates with zlib framing at a level: 0 fastest, 1 default, 2 maximum.
std::vector<uint8_t> IEZCompress(const uint8_t* data, size_t size, int levelChoice);

// Reverses the bits of every byte.
void TiffReverseBits(uint8_t* data, size_t size);
