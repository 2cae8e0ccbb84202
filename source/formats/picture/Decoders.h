// The decoders of the picture-class readers: run-length coding (Targa,
// PackBits, PCX, SGI, CUT, Paint Shop Pro, RLA), LZW (TIFF and GIF),
// ThunderScan 4-bit coding, deflate over zlib and the CCITT fax codings.
//
// Decode takes the packed bytes available at source and the room at dest
// and never reads or writes beyond either; damaged data gives damaged
// pixels. Decoders that advance source or dest say so.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "formats/common/Errors.h"

namespace ktv::picture {

class EGraphicCompression : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDecoder {
 public:
  virtual ~TDecoder() = default;
  // packedSize bytes at source; unpackedSize bytes wanted at dest (pixels
  // for the Targa decoder).
  virtual void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) = 0;
  virtual void DecodeEnd() {}
  virtual void DecodeInit() {}
  virtual void Encode(const uint8_t* source, uint8_t* dest, uint32_t count, uint32_t& bytesStored);
  virtual void EncodeInit() {}
  virtual void EncodeEnd() {}
};

// Advances source behind the last packet used.
class TTargaRLEDecoder : public TDecoder {
 public:
  explicit TTargaRLEDecoder(uint32_t colorDepth) : colorDepth_(colorDepth) {}
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
  // dest must hold count × (bytes per pixel + 1) bytes.
  void Encode(const uint8_t* source, uint8_t* dest, uint32_t count, uint32_t& bytesStored) override;

 private:
  uint32_t colorDepth_;
};

class TTIFFLZWDecoder : public TDecoder {
 public:
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

class TPackbitsRLEDecoder : public TDecoder {
 public:
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

class TPCXRLEDecoder : public TDecoder {
 public:
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

// Samples of 8 bits, or 16-bit elements stored most significant byte first.
class TSGIRLEDecoder : public TDecoder {
 public:
  explicit TSGIRLEDecoder(uint8_t sampleSize) : sampleSize_(sampleSize) {}
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;

 private:
  uint8_t sampleSize_;
};

// Skips the line's 2-byte count; advances source behind the closing 0.
class TCUTRLEDecoder : public TDecoder {
 public:
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

class TPSPRLEDecoder : public TDecoder {
 public:
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

class TGIFLZWDecoder : public TDecoder {
 public:
  explicit TGIFLZWDecoder(uint8_t initialCodeSize) : initialCodeSize_(initialCodeSize) {}
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;

 private:
  uint8_t initialCodeSize_;
};

class TRLADecoder : public TDecoder {
 public:
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

// 4-bit pixels, two a byte, the first in the high nibble; rows of width
// pixels take (width + 1) div 2 bytes.
class TThunderDecoder : public TDecoder {
 public:
  explicit TThunderDecoder(uint32_t width) : width_(width) {}
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;

 private:
  uint32_t width_;
};

// Deflate over zlib; advances source and dest to the stream's positions.
class TLZ77Decoder : public TDecoder {
 public:
  TLZ77Decoder(int32_t flushMode, bool autoReset);
  ~TLZ77Decoder() override;
  void DecodeInit() override;
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
  void DecodeEnd() override;

  uint32_t AvailableInput() const { return stream_.avail_in; }
  uint32_t AvailableOutput() const { return stream_.avail_out; }
  int32_t ZLibResult() const { return zlibResult_; }

 private:
  z_stream stream_{};
  bool initialized_ = false;
  int32_t zlibResult_ = Z_OK;
  int32_t flushMode_;
  bool autoReset_;
};

// The fax decoders: bilevel rows of width pixels, 1 = black, each starting
// on a byte. options is the TIFF T4Options or T6Options value; swapBits
// reads the packed bytes from their low bit (fill order 2) without changing
// them; wordAligned is the Modified Huffman variant whose packed rows start
// on 16-bit boundaries. Decoding ends at a row that takes no bits (every
// row of the codings takes at least one), so rows never outnumber the
// packed bits.
class TCCITTDecoder : public TDecoder {
 public:
  TCCITTDecoder(int32_t options, bool swapBits, bool wordAligned, uint32_t width);

 protected:
  int32_t options_;
  bool swapBits_;
  bool wordAligned_;
  uint32_t width_;
  void DecodeRows(int mode, const uint8_t* source, uint8_t* dest, int32_t packedSize, int32_t unpackedSize) const;
};

class TCCITTFax3Decoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

class TCCITTFax4Decoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

class TCCITTMHDecoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;
};

// The Huffman-coded corrections of the two highest PhotoCD resolutions.
// raw holds rawSize bytes of packed data; the three planes (luma, first and
// second chroma) hold planeBytes bytes each, samples of 16-bit units whose
// low byte is the value. Decode takes source as the address of the three
// plane pointers, packedSize as the luma row width in samples and
// unpackedSize as the row at which decoding stops; dest is not used. The
// data position carries over from one call to the next. A plane number of 1
// raises the silent EAbort.
class TPCDDecoder : public TDecoder {
 public:
  TPCDDecoder(const uint8_t* raw, size_t rawSize, const size_t (&planeBytes)[3]);
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;

 private:
  struct TEntry {
    uint8_t Length;
    uint16_t Code;
    int8_t Correction;
  };
  uint32_t Peek(int bits) const { return window_ >> (32 - bits); }
  void Shift(int bits);
  bool Exhausted() const { return consumed_ >= rawSize_ * 8 + 32; }
  void Synchronize();

  const uint8_t* data_;
  size_t rawSize_;
  size_t planeBytes_[3];
  uint64_t consumed_ = 0;  // bits of raw taken into the window
  uint32_t window_ = 0;
};

// The CRC-32 of PNG chunks: a running value, then the bytes.
uint32_t CRC32(uint32_t crc, const uint8_t* buffer, size_t length);

}  // namespace ktv::picture
