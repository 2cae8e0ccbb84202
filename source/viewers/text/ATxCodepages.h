// The encoding table of the text viewer and 8-bit to UTF-16 conversion by
// Windows code-page number (through ICU, and the C library's iconv for the
// code pages ICU lacks or gets wrong).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

using TATEncoding = int32_t;

constexpr TATEncoding kEncodingUtf16LE = -1;
constexpr TATEncoding kEncodingUtf16BE = -2;
constexpr int kEncodingCount = 132;

struct TATEncodingRow {
  const char16_t* group;  // empty for the three ungrouped rows
  const char16_t* name;
  int codePage;
};

const TATEncodingRow& EncodingRow(TATEncoding index);

// Code page of a table row; 0, 1 and 2 stand for the ANSI (1252), OEM (437)
// and Macintosh (10000) code pages.
int CodepageID(TATEncoding index);
QString CodepageName(TATEncoding index);
bool IsCodepageSupported(TATEncoding index);

// Decodes 8-bit text; malformed input becomes U+FFFD.  An unsupported code
// page gives "?".
QString CodepageToUnicode(const QByteArray& bytes, TATEncoding index);
QString CodepageToUnicode(const char* bytes, int length, TATEncoding index);
// The same, also giving for every UTF-16 unit of the result the offset of the
// byte that began it.
QString CodepageToUnicode(const char* bytes, int length, TATEncoding index,
                          std::vector<int>& offsets);

// Encodes to the system ANSI code page (1252); characters it lacks become "?".
QByteArray UnicodeToAnsi(const QString& text);
QByteArray UnicodeToOem(const QString& text);

// True when every byte of a single-byte encoding stands for one character.
bool IsSingleByteEncoding(TATEncoding index);
// True for encodings whose escapes or shifts (ESC, SO, SI) carry state: their
// bytes must reach the converter unchanged.
bool IsStatefulEncoding(TATEncoding index);
// The length of the longest prefix of the bytes that ends on a character
// boundary (all of them for single-byte encodings).
int CodepageCompleteLength(const char* bytes, int length, TATEncoding index);

// The bytes that stand for CR and LF in an 8-bit encoding: 0D and 25 in
// EBCDIC, 0D and 0A elsewhere.
struct TATLineBreakBytes {
  uint8_t cr = 13, lf = 10;
};
TATLineBreakBytes LineBreakBytes(TATEncoding index);

bool CheckUTF8Sequences(const char* bytes, size_t length, bool allowIncompleteEnd);
