// Base64 (RFC 4648 alphabet, "=" padding): whole-buffer conversions and a
// streaming encoder base class.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ktv {

std::u16string dxBase64EncodeBytes(std::span<const uint8_t> data);
std::u16string dxBase64EncodeBytesRange(std::span<const uint8_t> data, int offset, int length);
std::u16string dxBase64EncodeToString(std::span<const uint8_t> data, int offset, int length, bool insertLineBreaks);
int dxBase64EncodeToChars(std::span<const uint8_t> data, int offsetIn, int length, std::span<char16_t> outChars,
                          int offsetOut, bool insertLineBreaks = false);
int dxBase64EncodedLength(int length, bool insertLineBreaks);

std::vector<uint8_t> dxBase64DecodeString(std::u16string_view s);
std::vector<uint8_t> dxBase64DecodeChars(const char16_t* chars, int count);
int dxBase64DecodedLength(const char16_t* chars, int count);
// Number of bytes written, or -1 when dest is too small.
int dxBase64DecodeBuffer(const char16_t* chars, int count, uint8_t* dest, int destLength);

class TdxBase64Encoder {
 public:
  TdxBase64Encoder() : charsLine_(76) {}
  virtual ~TdxBase64Encoder() = default;
  void Encode(std::span<const uint8_t> buffer, int index, int count);
  void Flush();

 protected:
  // Receives each run of encoded characters; the array is reused afterwards.
  virtual void WriteChars(const char16_t* chars, int index, int count) = 0;

 private:
  std::vector<char16_t> charsLine_;
  uint8_t leftOverBytes_[3] = {};
  int leftOverBytesCount_ = 0;
};

}  // namespace ktv
