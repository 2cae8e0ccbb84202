// CRC-32 of the ZIP package code and the small hashes that key in-memory
// tables: the case-insensitive keyword hash, the DOM's shift hash, a
// MurmurHash2 variant and lookup3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TStream;

// Reflected CRC-32 (ISO 3309, the ZIP and PNG checksum).
uint32_t dxCRC32(const void* buffer, size_t length);
// The running value after the bytes, without the final inversion; start
// from 0xFFFFFFFF and invert at the end.
uint32_t dxCRC32Update(const void* buffer, size_t length, uint32_t running);
// CRC-32 of count bytes from start; the stream position is restored.
uint32_t dxCRC32OfStream(TStream& stream, int64_t count, int64_t start);

// Upper-cases the text, then the ELF hash over its UTF-16 units; 0 for "".
uint32_t dxElfHashIgnoreCase(std::u16string_view text, uint32_t locale = 0);
uint32_t dxElfHashIgnoreCaseBuffer(const char16_t* chars, size_t count, uint32_t locale = 0);
uint32_t dxShiftHash(const uint8_t* bytes, size_t length);
uint32_t dxMurmurHashText(std::u16string_view text, uint32_t seed);
uint32_t dxBufferHash(const void* buffer, size_t length, uint32_t seed);
uint32_t dxTextHash(std::u16string_view text);
