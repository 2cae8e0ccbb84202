#include "viewers/text/ATStreamSearch.h"

#include <QFile>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Extra bytes read before a block (left neighbour, decoder sync) and after
// it (the rest of a hit that starts in the block, right neighbour).
constexpr int kLead = 16;

bool IsWordDelimiter(uint32_t c) {
  return c <= 47 || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
         (c >= 123 && c <= 127);
}

uint32_t Fold(uint32_t c, bool caseSensitive) {
  return caseSensitive ? c : QChar::toCaseFolded(static_cast<char16_t>(c));
}

}  // namespace

// The text prepared for one encoding and set of options.  Single-byte
// encodings compare byte classes (bytes whose characters are equal, after
// folding, share a class); every other encoding decodes each block to UTF-16
// with the byte offset of every unit.
struct TATStreamSearch::Matcher {
  bool caseSensitive = false;
  bool wholeWords = false;
  bool singleByte = false;
  bool impossible = false;  // a character of the text has no form in the encoding
  TATEncoding encoding = 0;
  int charSize = 1;
  int patternBytesMax = 0;

  // Single-byte path.
  std::array<uint32_t, 256> byteClass{};
  std::array<bool, 256> byteDelimiter{};
  std::vector<uint32_t> pattern;  // classes, or folded UTF-16 units
  std::array<int, 256> skipForward{};
  std::array<int, 256> skipBackward{};
  // Single-byte path: the bytes of the first and the last character, when
  // each has at most two (0 otherwise), for the vector scan.
  int firstCount = 0, lastCount = 0;
  std::array<uint8_t, 2> firstBytes{}, lastBytes{};

  void Prepare(const QString& text, TATEncoding enc, TATStreamSearchOptions options) {
    caseSensitive = options & asoCaseSens;
    wholeWords = options & asoWholeWords;
    encoding = enc;
    charSize = enc < 0 ? 2 : 1;
    singleByte = enc >= 0 && IsSingleByteEncoding(enc);
    pattern.clear();
    if (singleByte) {
      char bytes[256];
      for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
      std::vector<int> offsets;
      const QString decoded = CodepageToUnicode(bytes, 256, enc, offsets);
      // The character of every byte; a byte that gives no single BMP
      // character keeps the replacement character.
      std::array<uint32_t, 256> character;
      character.fill(0xFFFD);
      std::array<int, 256> units{};
      for (int i = 0; i < decoded.size() && i < static_cast<int>(offsets.size()); ++i) {
        const int b = offsets[i];
        if (b < 0 || b > 255) continue;
        if (units[b]++ == 0) character[b] = decoded[i].unicode();
      }
      for (int b = 0; b < 256; ++b) {
        const uint32_t c = units[b] == 1 ? character[b] : 0xFFFD;
        byteDelimiter[b] = IsWordDelimiter(c);
        // Bytes with no character never equal anything but themselves.
        byteClass[b] = c == 0xFFFD ? 0x10000u + b : Fold(c, caseSensitive);
      }
      for (QChar ch : text) {
        const uint32_t c = Fold(ch.unicode(), caseSensitive);
        const bool present = std::any_of(byteClass.begin(), byteClass.end(),
                                         [&](uint32_t k) { return k == c; });
        if (!present) impossible = true;
        pattern.push_back(c);
      }
      patternBytesMax = static_cast<int>(pattern.size());
      if (!pattern.empty()) {
        firstCount = BytesOfClass(pattern.front(), firstBytes);
        lastCount = BytesOfClass(pattern.back(), lastBytes);
      }
    } else {
      for (QChar ch : text) pattern.push_back(Fold(ch.unicode(), caseSensitive));
      // A character takes at most 8 bytes in the table's multi-byte encodings
      // (UTF-7 and the ISO-2022 escapes included).
      patternBytesMax = static_cast<int>(pattern.size()) * (enc < 0 ? 2 : 8);
    }
    BuildSkips();
  }

  void BuildSkips() {
    const int m = static_cast<int>(pattern.size());
    skipForward.fill(m);
    skipBackward.fill(m);
    for (int key = 0; key < 256; ++key) {
      for (int j = 0; j + 1 < m; ++j)
        if (KeyMatches(key, pattern[j])) skipForward[key] = m - 1 - j;
      for (int j = m - 1; j >= 1; --j)
        if (KeyMatches(key, pattern[j])) skipBackward[key] = j;
    }
  }

  // The bytes of a class, when there are one or two; else 0.
  int BytesOfClass(uint32_t c, std::array<uint8_t, 2>& bytes) const {
    int count = 0;
    for (int b = 0; b < 256; ++b) {
      if (byteClass[b] != c) continue;
      if (count == 2) return 0;
      bytes[count++] = static_cast<uint8_t>(b);
    }
    if (count == 1) bytes[1] = bytes[0];
    return count;
  }

  // For bytes the key is the byte itself; for UTF-16 units their low byte,
  // which can only make a skip shorter.
  bool KeyMatches(int key, uint32_t p) const {
    return singleByte ? byteClass[key] == p : static_cast<int>(p & 0xFF) == key;
  }
};

namespace {

// Finds, in units [from, to) of a sequence, the first (forward) or last
// (backward) start where the pattern matches and accept() agrees.
template <typename Unit, typename Key, typename Accept>
int64_t Horspool(const std::vector<uint32_t>& pattern, const std::array<int, 256>& skipForward,
                 const std::array<int, 256>& skipBackward, Unit unit, Key key, int64_t size,
                 int64_t from, int64_t to, bool backward, Accept accept) {
  const int64_t m = static_cast<int64_t>(pattern.size());
  if (m == 0) return -1;
  to = std::min(to, size - m + 1);
  if (from >= to) return -1;
  auto matchesAt = [&](int64_t i) {
    for (int64_t j = 0; j < m; ++j)
      if (unit(i + j) != pattern[j]) return false;
    return true;
  };
  if (!backward) {
    for (int64_t i = from; i < to;) {
      if (unit(i + m - 1) == pattern[m - 1] && matchesAt(i) && accept(i)) return i;
      i += skipForward[key(i + m - 1)];
    }
  } else {
    for (int64_t i = to - 1; i >= from;) {
      if (unit(i) == pattern[0] && matchesAt(i) && accept(i)) return i;
      i -= skipBackward[key(i)];
    }
  }
  return -1;
}

// Forward over bytes [from, to): the first start whose first and last bytes
// are among the given ones (16 starts at a time), where the pattern matches
// and accept() agrees.  The caller has checked that the pattern fits.
template <typename Matches, typename Accept>
int64_t ScanForward(const uint8_t* bytes, int64_t m, const std::array<uint8_t, 2>& first,
                    const std::array<uint8_t, 2>& last, int64_t from, int64_t to, Matches matches,
                    Accept accept) {
  int64_t i = from;
#if defined(__SSE2__)
  const __m128i f0 = _mm_set1_epi8(static_cast<char>(first[0]));
  const __m128i f1 = _mm_set1_epi8(static_cast<char>(first[1]));
  const __m128i l0 = _mm_set1_epi8(static_cast<char>(last[0]));
  const __m128i l1 = _mm_set1_epi8(static_cast<char>(last[1]));
  for (; i + 16 <= to; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + m - 1));
    const __m128i hitFirst = _mm_or_si128(_mm_cmpeq_epi8(a, f0), _mm_cmpeq_epi8(a, f1));
    const __m128i hitLast = _mm_or_si128(_mm_cmpeq_epi8(b, l0), _mm_cmpeq_epi8(b, l1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hitFirst, hitLast)));
    while (mask) {
      const int64_t at = i + __builtin_ctz(mask);
      if (matches(at) && accept(at)) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < to; ++i) {
    const uint8_t a = bytes[i], b = bytes[i + m - 1];
    if ((a == first[0] || a == first[1]) && (b == last[0] || b == last[1]) && matches(i) && accept(i))
      return i;
  }
  return -1;
}

}  // namespace

TATStreamSearch::TATStreamSearch() = default;
TATStreamSearch::~TATStreamSearch() = default;

void TATStreamSearch::ClearSaved() {
  savedText_.clear();
  savedEncoding_ = 0;
  savedOptions_ = 0;
  foundStart_ = -1;
  foundLength_ = 0;
}

bool TATStreamSearch::SetFileName(const QString& fileName) {
  DropBlock();
  owned_.reset();
  stream_ = nullptr;
  fileName_.clear();
  if (fileName.isEmpty()) return true;
  ClearSaved();
  auto file = std::make_unique<QFile>(fileName);
  if (!file->open(QIODevice::ReadOnly)) return false;
  fileName_ = fileName;
  owned_ = std::move(file);
  stream_ = owned_.get();
  return true;
}

void TATStreamSearch::SetStream(QIODevice* stream) {
  DropBlock();
  owned_.reset();
  fileName_.clear();
  ClearSaved();
  stream_ = stream;
}

void TATStreamSearch::SaveOptions() {
  second_ = {foundStart_, foundLength_, savedEncoding_, savedText_, savedOptions_};
}

void TATStreamSearch::RestoreOptions() {
  if (second_.text.isEmpty()) return;
  foundStart_ = second_.start;
  foundLength_ = second_.length;
  savedEncoding_ = second_.encoding;
  savedText_ = second_.text;
  savedOptions_ = second_.options;
}

int64_t TATStreamSearch::ReadAt(int64_t offset, int64_t size, std::vector<char>& into) {
  into.resize(static_cast<size_t>(size));
  if (size <= 0) return 0;
  if (!stream_->seek(offset)) throw ESearchReadError(QString("Read error at offset %1").arg(offset).toStdString());
  int64_t total = 0;
  while (total < size) {
    const int64_t got = stream_->read(into.data() + total, size - total);
    if (got < 0)
      throw ESearchReadError(QString("Read error at offset %1").arg(offset).toStdString());
    if (got == 0) break;
    total += got;
  }
  into.resize(static_cast<size_t>(total));
  return total;
}

int64_t TATStreamSearch::FindString(const QString& text, TATEncoding encoding,
                                    TATStreamSearchOptions options, int64_t start,
                                    int64_t* length) {
  if (length) *length = 0;
  if (text.isEmpty()) return -1;
  if (!stream_) throw std::logic_error("Stream object not initialized");
  const Matcher& matcher = PreparedMatcher(text, encoding, options);
  charSize_ = matcher.charSize;
  const int cs = charSize_;
  const int64_t size = stream_->size();
  if (size < cs) return -1;
  const int64_t last = std::max<int64_t>(size / cs * cs - cs, 0);
  const bool backward = options & asoBackward;
  start = start / cs * cs;
  if (!backward) {
    if (start > last) return -1;
    start = std::max<int64_t>(start, 0);
  } else {
    if (start < 0) return -1;
    start = std::min(start, last);
  }
  if (OnProgress && !OnProgress(start, size)) return -1;
  if (matcher.impossible) return -1;

  // Hits must lie wholly within [0, limitEnd) going backward.
  const int64_t limitEnd = backward ? start + cs : size;
  const int64_t tail = matcher.patternBytesMax + kLead;
  std::vector<char>& data = block_;
  int64_t ownFrom = backward ? std::max<int64_t>(limitEnd - kBlockSize, 0) : start;
  int64_t ownTo = backward ? limitEnd : std::min(start + kBlockSize, size);
  for (;;) {
    const int64_t lead = std::min<int64_t>(ownFrom, kLead) / cs * cs;
    int64_t readFrom = ownFrom - lead;
    // Going on forward inside the block read last: its bytes serve up to
    // where a hit would run past them.
    const int64_t blockEnd = blockFrom_ + static_cast<int64_t>(block_.size());
    const int64_t blockOwnTo = blockEnd >= size ? size : blockEnd - tail;
    if (!backward && matcher.singleByte && blockFrom_ >= 0 && blockFrom_ <= readFrom &&
        blockOwnTo > ownFrom) {
      readFrom = blockFrom_;
      ownTo = std::min(ownTo, blockOwnTo);
    } else {
      DropBlock();
      const int64_t readTo = std::min(size, ownTo + tail);
      ReadAt(readFrom, readTo - readFrom, data);
      blockFrom_ = readFrom;
    }
    const int64_t got = static_cast<int64_t>(data.size());
    const bool atFileStart = readFrom == 0;
    const bool atFileEnd = readFrom + got >= size;
    int64_t hit = -1, hitLength = 0;

    if (matcher.singleByte) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
      const int64_t m = static_cast<int64_t>(matcher.pattern.size());
      auto unit = [&](int64_t i) { return matcher.byteClass[bytes[i]]; };
      auto key = [&](int64_t i) { return bytes[i]; };
      auto accept = [&](int64_t i) {
        if (backward && readFrom + i + m > limitEnd) return false;
        if (!matcher.wholeWords) return true;
        const bool leftOk = (i == 0 && atFileStart) || (i > 0 && matcher.byteDelimiter[bytes[i - 1]]);
        const bool rightOk =
            (i + m == got && atFileEnd) || (i + m < got && matcher.byteDelimiter[bytes[i + m]]);
        return leftOk && rightOk;
      };
      auto matches = [&](int64_t i) {
        for (int64_t j = 0; j < m; ++j)
          if (matcher.byteClass[bytes[i + j]] != matcher.pattern[size_t(j)]) return false;
        return true;
      };
      int64_t found = -1;
      if (!backward && matcher.firstCount > 0 && matcher.lastCount > 0) {
        const int64_t to = std::min(ownTo - readFrom, got - m + 1);
        if (ownFrom - readFrom < to)
          found = ScanForward(bytes, m, matcher.firstBytes, matcher.lastBytes, ownFrom - readFrom, to,
                              matches, accept);
      } else {
        found = Horspool(matcher.pattern, matcher.skipForward, matcher.skipBackward, unit, key, got,
                         ownFrom - readFrom, ownTo - readFrom, backward, accept);
      }
      if (found >= 0) {
        hit = readFrom + found;
        hitLength = m;
      }
    } else {
      // Decode to folded UTF-16 with the byte offset of every unit.
      std::vector<uint32_t> units;
      std::vector<int> offsets;
      if (encoding < 0) {
        const int64_t n = got / 2;
        units.resize(static_cast<size_t>(n));
        offsets.resize(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
          const uint8_t a = static_cast<uint8_t>(data[2 * i]);
          const uint8_t b = static_cast<uint8_t>(data[2 * i + 1]);
          const uint16_t c = encoding == kEncodingUtf16BE ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
          units[i] = Fold(c, matcher.caseSensitive);
          offsets[i] = static_cast<int>(2 * i);
        }
      } else {
        const QString decoded = CodepageToUnicode(data.data(), static_cast<int>(got), encoding, offsets);
        units.resize(decoded.size());
        for (int i = 0; i < decoded.size(); ++i)
          units[i] = Fold(decoded[i].unicode(), matcher.caseSensitive);
        offsets.resize(decoded.size());
      }
      const int64_t n = static_cast<int64_t>(units.size());
      const int64_t m = static_cast<int64_t>(matcher.pattern.size());
      auto byteAt = [&](int64_t i) { return i < n ? int64_t(offsets[i]) : got; };
      // Units owned by this block: those starting in [ownFrom, ownTo).
      int64_t from = 0, to = n;
      while (from < n && readFrom + offsets[from] < ownFrom) ++from;
      to = from;
      while (to < n && readFrom + offsets[to] < ownTo) ++to;
      auto unit = [&](int64_t i) { return units[i]; };
      auto key = [&](int64_t i) { return static_cast<int>(units[i] & 0xFF); };
      auto accept = [&](int64_t i) {
        // The hit must be decoded whole: within the data read, not at a
        // cut end unless that is the end of the stream.
        if (i + m == n && !atFileEnd) return false;
        if (backward && readFrom + byteAt(i + m) > limitEnd) return false;
        if (!matcher.wholeWords) return true;
        const bool leftOk = (i == 0 && atFileStart) || (i > 0 && IsWordDelimiter(units[i - 1]));
        const bool rightOk = (i + m == n && atFileEnd) || (i + m < n && IsWordDelimiter(units[i + m]));
        return leftOk && rightOk;
      };
      const int64_t found = Horspool(matcher.pattern, matcher.skipForward, matcher.skipBackward,
                                     unit, key, n, from, to, backward, accept);
      if (found >= 0) {
        hit = readFrom + offsets[found];
        hitLength = byteAt(found + m) - offsets[found];
      }
    }

    if (hit >= 0) {
      if (length) *length = hitLength;
      return hit;
    }
    const int64_t position = backward ? ownFrom : ownTo;
    if (OnProgress && !OnProgress(position, size)) return -1;
    if (backward) {
      if (ownFrom <= 0) return -1;
      ownTo = ownFrom;
      ownFrom = std::max<int64_t>(ownTo - kBlockSize, 0);
    } else {
      if (ownTo >= size) return -1;
      ownFrom = ownTo;
      ownTo = std::min(ownFrom + kBlockSize, size);
    }
  }
}

const TATStreamSearch::Matcher& TATStreamSearch::PreparedMatcher(const QString& text, TATEncoding encoding,
                                                                  TATStreamSearchOptions options) {
  // Both directions' skips are built, so the direction does not matter.
  const TATStreamSearchOptions relevant = options & (asoCaseSens | asoWholeWords);
  if (!matcher_ || matcherText_ != text || matcherEncoding_ != encoding || matcherOptions_ != relevant) {
    DropBlock();
    auto matcher = std::make_unique<Matcher>();
    matcher->Prepare(text, encoding, options);
    matcher_ = std::move(matcher);
    matcherText_ = text;
    matcherEncoding_ = encoding;
    matcherOptions_ = relevant;
  }
  return *matcher_;
}

bool TATStreamSearch::FindFirst(const QString& text, int64_t startPos, TATEncoding encoding,
                                TATStreamSearchOptions options) {
  ClearSaved();
  DropBlock();  // a new search reads the stream afresh
  savedText_ = text;
  savedEncoding_ = encoding;
  savedOptions_ = options;
  if ((options & asoBackward) && startPos == 0) startPos = std::numeric_limits<int64_t>::max() / 2;
  int64_t length = 0;
  foundStart_ = FindString(text, encoding, options, startPos, &length);
  foundLength_ = foundStart_ >= 0 ? length : 0;
  return foundStart_ >= 0;
}

bool TATStreamSearch::FindNext(bool findPrevious) {
  if (savedText_.isEmpty()) throw std::logic_error("Search text is empty");
  TATStreamSearchOptions options = savedOptions_;
  if (findPrevious) options ^= asoBackward;
  const int cs = savedEncoding_ < 0 ? 2 : 1;
  const bool savedBackward = savedOptions_ & asoBackward;
  // The saved length is in bytes, so the step back is "hit end - 2 units".
  const int64_t textBytes = foundLength_ > 0 ? foundLength_ : int64_t(savedText_.size()) * cs;
  const int64_t start = findPrevious == savedBackward ? foundStart_ + cs
                                                      : foundStart_ + textBytes - 2 * cs;
  int64_t length = 0;
  foundStart_ = FindString(savedText_, savedEncoding_, options, start, &length);
  foundLength_ = foundStart_ >= 0 ? length : 0;
  return foundStart_ >= 0;
}
