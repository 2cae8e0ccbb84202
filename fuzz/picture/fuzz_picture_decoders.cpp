// The picture-class decoders on any bytes: the first byte picks the decoder
// and its parameter, the next two the size of the target; the rest is the
// packed data. Targets are sized exactly, so ASan sees any write beyond.
#include <cstdint>
#include <memory>
#include <vector>

#include <zlib.h>

#include "formats/picture/Decoders.h"
#include "formats/picture/JPEGDecoder.h"

namespace {

std::unique_ptr<ktv::picture::TDecoder> Pick(uint8_t selector, uint32_t width) {
  using namespace ktv::picture;
  static constexpr uint32_t kTargaDepths[] = {8, 15, 16, 24, 32, 7};
  switch (selector & 15) {
    case 0: return std::make_unique<TTargaRLEDecoder>(kTargaDepths[(selector >> 4) % 6]);
    case 1: return std::make_unique<TTIFFLZWDecoder>();
    case 2: return std::make_unique<TPackbitsRLEDecoder>();
    case 3: return std::make_unique<TPCXRLEDecoder>();
    case 4: return std::make_unique<TSGIRLEDecoder>((selector & 16) ? 16 : 8);
    case 5: return std::make_unique<TCUTRLEDecoder>();
    case 6: return std::make_unique<TPSPRLEDecoder>();
    case 7: return std::make_unique<TGIFLZWDecoder>(uint8_t(selector >> 4));
    case 8: return std::make_unique<TRLADecoder>();
    case 9: return std::make_unique<TThunderDecoder>(width);
    case 10: return std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, (selector & 16) != 0);
    case 11: return std::make_unique<TCCITTFax3Decoder>(selector >> 4 & 1, selector & 32, false, width);
    case 12: return std::make_unique<TCCITTFax4Decoder>(0, selector & 32, false, width);
    case 13: return std::make_unique<TCCITTMHDecoder>(0, selector & 32, selector & 16, width);
    case 14: return std::make_unique<TJPEGDecoder>(nullptr);
    default: return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  const uint32_t unpacked = uint32_t(data[1]) << 4 | data[2] >> 4;  // up to 4095
  const uint32_t width = 1 + (data[2] & 15) * 13;
  if ((selector & 15) == 15) {
    // PhotoCD corrections: three planes of 16-bit samples, rows of width
    // samples, stopping at row unpacked.
    std::vector<uint8_t> packed(data + 3, data + size), luma(size_t(width) * 2 * 16), chroma(size_t(width) * 8);
    const size_t sizes[3] = {luma.size(), chroma.size(), chroma.size()};
    uint8_t* planes[3] = {luma.data(), chroma.data(), chroma.data()};
    ktv::picture::TPCDDecoder pcd(packed.data(), packed.size(), sizes);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(planes);
    uint8_t* dest = nullptr;
    try {
      pcd.Decode(source, dest, int32_t(width), int32_t(unpacked & 31));
    } catch (const EAbort&) {
    }
    return 0;
  }
  std::unique_ptr<ktv::picture::TDecoder> decoder = Pick(selector, width);
  // The Targa decoder counts pixels of up to 4 bytes.
  const bool targa = (selector & 15) == 0;
  std::vector<uint8_t> packed(data + 3, data + size), target(targa ? size_t(unpacked) * 4 : unpacked);
  try {
    decoder->DecodeInit();
    const uint8_t* source = packed.data();
    uint8_t* dest = target.data();
    decoder->Decode(source, dest, int32_t(packed.size()), int32_t(unpacked));
    decoder->DecodeEnd();
  } catch (const ktv::picture::EInvalidGraphic&) {
  } catch (const ktv::picture::EGraphicCompression&) {
  }
  return 0;
}
