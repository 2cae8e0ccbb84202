// TJPEGDecoder: the JPEG strips and tiles of TIFF (compression 7) in the
// sequential Huffman-coded DCT process with 8-bit samples, written in the
// TIFF chunky layout: data units of H x V samples of each component in
// frame order (for subsampled YCbCr: the luma samples row by row, then Cb
// and Cr), which the colour manager converts.
//
// Tables come from the TIFF JPEGTables data and from the strips; several
// tables may share one DHT or DQT segment; restart intervals are honoured.
// Data units that fall outside the target are not written.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/picture/Decoders.h"
#include "formats/picture/PictureGraphic.h"

namespace ktv::picture {

class TJPEGDecoder : public TDecoder {
 public:
  // Defines the tables of the properties' JPEGTables stream, when any.
  explicit TJPEGDecoder(const TImageProperties* properties);
  // One JPEG stream (or a tables-only one) into dest; EInvalidGraphic on
  // damage, with what was decoded before it left in dest.
  void Decode(const uint8_t*& source, uint8_t*& dest, int32_t packedSize, int32_t unpackedSize) override;

 private:
  static constexpr int kFastBits = 9;
  struct THuffmanTable {
    bool Defined = false;
    std::vector<uint8_t> HuffVal;
    std::array<int32_t, 18> MinCode{}, MaxCode{}, ValPtr{};
    // The codes of up to kFastBits bits by their bits: length << 8 | value,
    // 0 for longer codes.
    std::array<uint16_t, 1 << kFastBits> Fast{};
  };
  struct TComponent {
    uint8_t ID = 0, H = 1, V = 1, QuantID = 0;
    int32_t SampleOffset = 0;
  };
  struct TScanComponent {
    int Component = 0;
    uint8_t Td = 0, Ta = 0;
  };

  uint8_t ReadByte();
  uint16_t ReadWord();
  void Skip(int64_t count);
  void ReadQuantTables();
  void ReadHuffmanTables();
  void ReadRestartInterval();
  void DecodeFrame(uint16_t marker);
  void DecodeScan();
  // The entropy-coded bits: the buffer holds whole bytes behind the rest of
  // the current one; filling stops at a marker or the end of the data, which
  // fails only once a bit beyond them is wanted.
  void FillBits();
  void NeedBits(int count);
  [[noreturn]] void FailBits() const;
  uint32_t PeekBits(int count) const;
  int32_t ReceiveExtend(int bits);
  uint8_t DecodeSymbol(const THuffmanTable& table);
  // One data unit decoded, dequantised and transformed into 8 x 8 samples.
  void DecodeBlock(const TScanComponent& scan, uint8_t* samples, int stride);
  void Restart();

  std::array<std::array<double, 64>, 4> quantTables_{};
  std::array<THuffmanTable, 8> huffmanTables_{};  // 0..3 AC, 4..7 DC
  const uint8_t* source_ = nullptr;
  int64_t packedSize_ = 0;
  uint8_t* dest_ = nullptr;
  int64_t unpackedSize_ = 0;
  uint64_t bitBuffer_ = 0;
  int bitsLeft_ = 0;
  int stopMarker_ = -1;  // the marker that stopped filling; kEndOfData; -1
  static constexpr int kEndOfData = 256;
  uint16_t frameType_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t interleavedBlockSize_ = 0, rowSize_ = 0, blocksPerRow_ = 0, blocksPerCol_ = 0;
  uint8_t hMax_ = 1, vMax_ = 1;
  std::vector<TComponent> components_;
  std::vector<TScanComponent> scan_;
  std::array<int32_t, 4> pred_{};
  uint16_t restartInterval_ = 0;
};

}  // namespace ktv::picture
