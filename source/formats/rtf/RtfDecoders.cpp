/*
 * Turns the 8-bit text of an RTF group into UTF-16 and hands it to the importer's current
 * destination. The buffering decoder gathers bytes through ProcessChar and ProcessChars; callers
 * consult Room and IsFull to see when a block must be flushed, and Flush decodes and empties it.
 * Two variants bypass the buffer: one forwards each byte immediately, the other discards it.
 */
#include "formats/rtf/RtfDecoders.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/rtf/RtfImporter.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

// Whether the encoding decodes every byte below 128 as the same code, so
// that ASCII text needs no converter.
bool IsAsciiTransparent(const TEncoding* encoding) {
  // The answer is cached per encoding object by address, under a lock because the map is shared by
  // all decoders.
  static std::mutex lock;
  static std::unordered_map<const TEncoding*, bool> known;
  std::lock_guard<std::mutex> guard(lock);
  auto it = known.find(encoding);
  if (it != known.end()) return it->second;
  uint8_t bytes[128];
  for (int i = 0; i < 128; ++i) bytes[i] = uint8_t(i);
  const std::u16string text = encoding->GetString(bytes, 128);
  // The length test comes first and keeps the indexing below in bounds. An EBCDIC page fails the
  // comparison: its byte 0x40 decodes to a space, not to '@'.
  bool transparent = text.size() == 128;
  for (size_t i = 0; transparent && i < 128; ++i) transparent = text[i] == char16_t(i);
  known.emplace(encoding, transparent);
  return transparent;
}

}  // namespace

TdxCharacterDecoder::TdxCharacterDecoder(uint32_t codePage) : FEncoding(TdxEncoding::GetEncoding(codePage)) {}

TdxCodePageCharacterDecoder::TdxCodePageCharacterDecoder(uint32_t codePage) : TdxCharacterDecoder(codePage) {}

void TdxCodePageCharacterDecoder::ProcessChar(TdxRtfImporter&, uint8_t ch) { FBytes.push_back(ch); }

void TdxCodePageCharacterDecoder::ProcessChars(TdxRtfImporter&, const uint8_t* bytes, size_t count) {
  FBytes.insert(FBytes.end(), bytes, bytes + count);
}

// With a single-byte page and 4000 bytes held, a request for 200 yields 96; a full block yields 0.
// ProcessChars itself doesn't check this limit.
size_t TdxCodePageCharacterDecoder::Room(size_t count) const {
  if (!FEncoding->IsSingleByte()) return count;
  return std::min(count, FBytes.size() < kBlockSize ? kBlockSize - FBytes.size() : size_t(0));
}

bool TdxCodePageCharacterDecoder::IsFull() const {
  // A double-byte code page grows the block instead, so that no character is cut in two.
  return FBytes.size() >= kBlockSize && FEncoding->IsSingleByte();
}

std::u16string TdxCodePageCharacterDecoder::Decode() const {
  // Remembered per decoder, so the locked lookup runs at most once for each.
  if (FAsciiTransparent < 0) FAsciiTransparent = IsAsciiTransparent(FEncoding);
  if (FAsciiTransparent && std::all_of(FBytes.begin(), FBytes.end(), [](uint8_t b) { return b < 0x80; }))
    return std::u16string(FBytes.begin(), FBytes.end());
  return FEncoding->GetString(FBytes.data(), FBytes.size());
}

void TdxCodePageCharacterDecoder::Flush(TdxRtfImporter& importer) {
  if (FBytes.empty()) return;
  const std::u16string text = Decode();
  // Emptied before the hand-over, so a flush started by the destination finds nothing and can't
  // deliver the text twice.
  FBytes.clear();
  // Nothing of this decoder is used below: a destination may replace it.
  TdxRichEditRtfDestinationBase& destination = importer.Destination();
  if (destination.CanAppendText() && text.size() > 1) {
    destination.ProcessText(text);
    return;
  }
  for (char16_t c : text) destination.ProcessChar(c);
}

TdxEmptyCharacterDecoder::TdxEmptyCharacterDecoder() : TdxCodePageCharacterDecoder(dxRtfDefaultAnsiCodePage()) {}

void TdxEmptyCharacterDecoder::ProcessChar(TdxRtfImporter& importer, uint8_t ch) { importer.Destination().ProcessChar(ch); }

void TdxEmptyCharacterDecoder::ProcessChars(TdxRtfImporter& importer, const uint8_t* bytes, size_t count) {
  // The destination is fetched anew for each byte, so a replacement made midway receives the rest.
  for (size_t i = 0; i < count; ++i) ProcessChar(importer, bytes[i]);
}

TdxSkipCharacterDecoder::TdxSkipCharacterDecoder() : TdxCodePageCharacterDecoder(dxRtfDefaultAnsiCodePage()) {}

const std::shared_ptr<TdxSkipCharacterDecoder>& TdxSkipCharacterDecoder::Instance() {
  static const std::shared_ptr<TdxSkipCharacterDecoder> instance = std::make_shared<TdxSkipCharacterDecoder>();
  return instance;
}
