/*
 * Expands and builds RTF packed with an LZ77 scheme whose 4,096-byte ring starts out with a fixed
 * prefix. DecompressRtf reads the header, then copies stored data or passes packed data to Expand.
 * CompressRtf emits the tokens Expand reads and fills in the header last, once size and CRC are
 * known. Both sides must start from the same prefix and count ring positions alike, or references
 * would point at the wrong text. A control byte announces up to eight tokens, lowest bit first:
 * clear for a literal byte, set for a two-byte reference.
 */
#include "formats/mail/CompressedRtf.h"

#include "formats/common/ByteReader.h"
#include "formats/containers/crypto/Checksums.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char kInitialDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kInitialDictionarySize = sizeof(kInitialDictionary) - 1;
// The first output byte goes to ring position 207, so a prefix of another length would shift the
// positions that references name.
static_assert(kInitialDictionarySize == 207);
constexpr size_t kDictionarySize = 4096;

// A generous first reservation; the output grows past it as needed.
size_t FirstReservation(uint32_t rawSize, size_t available) {
  // Capped by the input, so a false raw size can't reserve much: 1,000 bytes that claim 4 billion
  // reserve 4,000.
  return std::min<size_t>(rawSize, available * 4);
}

std::vector<uint8_t> Expand(const uint8_t* data, size_t end, uint32_t rawSize) {
  std::array<uint8_t, kDictionarySize> dictionary{};
  std::memcpy(dictionary.data(), kInitialDictionary, kInitialDictionarySize);
  size_t write = kInitialDictionarySize;
  std::vector<uint8_t> out;
  out.reserve(FirstReservation(rawSize, end));
  ByteReader in(data, end);
  in.Seek(kRtfHeaderSize);
  // Bytes go to the ring as well as the output, since later references read from the ring; the
  // position wraps from 4095 to 0.
  auto put = [&](uint8_t byte) {
    dictionary[write] = byte;
    write = (write + 1) % kDictionarySize;
    out.push_back(byte);
  };
  while (!in.AtEnd() && out.size() < rawSize) {
    const uint8_t control = in.U8();
    for (int bit = 0; bit < 8 && !in.AtEnd() && out.size() < rawSize; ++bit) {
      if (!(control & (1 << bit))) {
        put(in.U8());
        continue;
      }
      if (!in.Has(2)) return out;
      const unsigned reference = in.U16BE();
      // The high 12 bits are a ring position, the low 4 the length less 2. At the start 0x0063
      // means position 6 and length 5, which is "\ansi" in the prefix.
      const size_t offset = reference >> 4;
      const size_t length = (reference & 0xF) + 2;
      // A reference to the write position is the end mark, not a match.
      if (offset == write) return out;
      // Copied byte by byte because the source may overlap the bytes being written: a reference
      // one position back with length 5 repeats the last byte five times.
      for (size_t k = 0; k < length && out.size() < rawSize; ++k) put(dictionary[(offset + k) % kDictionarySize]);
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> DecompressRtf(const uint8_t* data, size_t size, TCompressedRtfHeader* header) {
  if (size <= kRtfHeaderSize) return {};
  ByteReader reader(data, size);
  TCompressedRtfHeader h;
  h.compressedSize = reader.U32LE();
  h.rawSize = reader.U32LE();
  h.compressionType = reader.U32LE();
  h.crc = reader.U32LE();
  if (header) *header = h;
  if (h.rawSize == 0) return {};
  // The compressed size counts the bytes after its own field.
  const size_t end = size_t(std::min<uint64_t>(size, uint64_t(h.compressedSize) + 4));
  if (end <= kRtfHeaderSize) return {};
  if (h.compressionType == kRtfUncompressedMagic) {
    const size_t count = std::min<size_t>(h.rawSize, size - kRtfHeaderSize);
    return std::vector<uint8_t>(data + kRtfHeaderSize, data + kRtfHeaderSize + count);
  }
  return Expand(data, end, h.rawSize);
}

// The reflected CRC-32 of ZIP, started at 0 and not inverted at the end.
uint32_t CompressedRtfCrc(const uint8_t* data, size_t size) { return dxCRC32Update(data, size, 0); }

// Greedy LZ77 over the text that follows the fixed prefix: chains of
// earlier positions with the same two bytes, the longest match of 2 to 17
// bytes within the last 4,095 taken, and a reference to the write position
// as the end mark.
std::vector<uint8_t> CompressRtf(const uint8_t* data, size_t size) {
  // With the prefix in front, an index into text modulo 4,096 is the ring position Expand uses for
  // the same byte.
  std::vector<uint8_t> text(kInitialDictionary, kInitialDictionary + kInitialDictionarySize);
  text.insert(text.end(), data, data + size);
  // 17 is the longest length 4 bits can hold, 15 + 2. A distance of 4,096 would name the write
  // position itself and read as the end mark, so the window stops one short.
  constexpr size_t kMaxMatch = 17, kWindow = kDictionarySize - 1;
  // Bounds the search on repetitive text, where a chain can grow very long; a longer match further
  // down may be missed.
  constexpr int kChainDepth = 64;
  std::vector<int32_t> head(65536, -1), previous(text.size(), -1);
  auto key = [&](size_t p) { return size_t(text[p]) << 8 | text[p + 1]; };
  auto remember = [&](size_t p) {
    // The last byte starts no pair, so key would read past the end.
    if (p + 1 >= text.size()) return;
    previous[p] = head[key(p)];
    head[key(p)] = int32_t(p);
  };
  for (size_t p = 0; p + 1 < kInitialDictionarySize; ++p) remember(p);

  std::vector<uint8_t> out(kRtfHeaderSize);
  size_t pos = kInitialDictionarySize;
  bool ended = false;
  while (!ended) {
    const size_t controlAt = out.size();
    out.push_back(0);
    for (int bit = 0; bit < 8; ++bit) {
      // Tested before each token, so the mark gets a new control byte when the last one is full.
      // Empty input gives 0x01 0x0C 0xF0: position 207 shifted left by 4 is 0x0CF0.
      if (pos >= text.size()) {
        const unsigned reference = unsigned(pos % kDictionarySize) << 4;
        out[controlAt] |= uint8_t(1 << bit);
        out.push_back(uint8_t(reference >> 8));
        out.push_back(uint8_t(reference));
        ended = true;
        break;
      }
      size_t bestLength = 0, bestAt = 0;
      if (pos + 1 < text.size()) {
        const size_t limit = std::min(kMaxMatch, text.size() - pos);
        int depth = kChainDepth;
        for (int32_t c = head[key(pos)]; c >= 0 && depth-- > 0 && pos - size_t(c) <= kWindow; c = previous[size_t(c)]) {
          size_t n = 0;
          while (n < limit && text[size_t(c) + n] == text[pos + n]) ++n;
          if (n > bestLength) {
            bestLength = n;
            bestAt = size_t(c);
            if (n == limit) break;
          }
        }
      }
      if (bestLength >= 2) {
        const unsigned reference = unsigned(bestAt % kDictionarySize) << 4 | unsigned(bestLength - 2);
        out[controlAt] |= uint8_t(1 << bit);
        out.push_back(uint8_t(reference >> 8));
        out.push_back(uint8_t(reference));
        // Positions inside the match are remembered too, so later matches can start there.
        for (size_t k = 0; k < bestLength; ++k) remember(pos + k);
        pos += bestLength;
      } else {
        out.push_back(text[pos]);
        remember(pos);
        ++pos;
      }
    }
  }
  const uint32_t compressedSize = uint32_t(out.size() - 4);
  const uint32_t crc = CompressedRtfCrc(out.data() + kRtfHeaderSize, out.size() - kRtfHeaderSize);
  const uint32_t fields[4] = {compressedSize, uint32_t(size), kRtfCompressedMagic, crc};
  // Little-endian, as DecompressRtf reads them; these 16 bytes were zero until now and are not
  // part of the CRC.
  for (int f = 0; f < 4; ++f)
    for (int b = 0; b < 4; ++b) out[size_t(f * 4 + b)] = uint8_t(fields[f] >> (8 * b));
  return out;
}
