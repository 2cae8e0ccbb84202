/*
 * Reads registry text into a tree of keys and writes such a tree back as text. HiveParser::Parse
 * checks the whole text and builds the keys, leaving in them the byte ranges of their value lines;
 * Key::LoadValues runs a second parser over those ranges when the values are first needed. Values
 * and sub-keys sit in vectors that keep their order, with hash tables of positions beside them for
 * lookup by folded name, so a change to a vector must be matched in its table. FormatHive walks
 * the tree parent first and picks for each value a form that ParseValue can read back.
 */
#include "platform/hive/HiveFile.h"

#include "platform/hive/Text.h"

#include "formats/common/ByteReader.h"
#include "formats/common/SplitText.h"

#include <algorithm>

namespace ktv::hive {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

ByteReader DataReader(std::string_view data) {
  return ByteReader(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}
constexpr size_t kHexBytesPerLine = 25;

// Widens byte by byte without decoding, so it suits ASCII text such as the header and the root
// names.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// A name a section line can hold: no separator, no control character, no
// lone surrogate.
bool IsStorableKeyName(std::u16string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'\\' || IsControl(c)) return false;
    if (IsHigh(c)) {
      if (i + 1 >= name.size() || !IsLow(name[i + 1])) return false;
      // Steps over the low half of the pair; the next round would otherwise refuse it as a lone
      // one.
      ++i;
    } else if (IsLow(c)) {
      return false;
    }
  }
  return true;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

const char kLowerHex[] = "0123456789abcdef";

// The reverse of ParseQuoted. Line breaks and other control characters are escaped so that a value
// stays on one line.
std::u16string Quote(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'\\': out += u"\\\\"; continue;
      case u'"': out += u"\\\""; continue;
      case u'\n': out += u"\\n"; continue;
      case u'\r': out += u"\\r"; continue;
      case u'\t': out += u"\\t"; continue;
      default: break;
    }
    // A low surrogate met at this point has no high one before it, because a whole pair is
    // consumed together below.
    bool escape = IsControl(c) || IsLow(c);
    if (IsHigh(c)) {
      if (i + 1 < text.size() && IsLow(text[i + 1])) {
        out += c;
        out += text[++i];
        continue;
      }
      // Half a pair has no UTF-8 form, so it goes out as an escape, which ParseQuoted reads back
      // unit by unit.
      escape = true;
    }
    if (escape) {
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += char16_t(kLowerHex[(c >> shift) & 15]);
    } else {
      out += c;
    }
  }
  out += u'"';
  return out;
}

// Lowers the text but not the prefix, so the prefix must be given in lower case.
bool StartsWithAsciiNoCase(std::u16string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    if (c != char16_t(prefix[i])) return false;
  }
  return true;
}

// Checks a whole file and builds its keys; the values are only checked and
// their lines noted in their key.  ParseValues later reads one key's lines.
class HiveParser {
 public:
  HiveParser(std::shared_ptr<const std::string> text, Root root, const std::string& fileName)
      : source_(std::move(text)), text_(*source_), end_(text_.size()), rootName_(Ascii(RootName(root))),
        fileName_(fileName) {}

  // Values are parsed with a null key, which checks them without storing anything. A text with
  // nothing but blank lines and comments gives an empty hive, as the header is asked of the first
  // other line.
  std::unique_ptr<Key> Parse() {
    auto hive = std::make_unique<Key>();
    Key* current = nullptr;
    size_t valuesBegin = 0;
    bool anyValue = false;
    const auto endSection = [&](size_t at) {
      // Keeps a range only if the section held a value. The range may include blank and comment
      // lines, which ParseValues skips. A key whose section appears twice gets two ranges, and on
      // equal names the later one wins.
      if (current && anyValue) current->AddValueLines(source_, valuesBegin, at);
      anyValue = false;
    };
    bool headerSeen = false;
    std::u16string line;
    while (NextLine(&line)) {
      const std::u16string_view trimmed = Trimmed(line);
      if (trimmed.empty() || trimmed[0] == u';') continue;
      if (!headerSeen) {
        if (trimmed != Ascii(kHeader)) Fail(std::string("the file does not start with \"") + kHeader + "\"");
        headerSeen = true;
      } else if (trimmed[0] == u'[') {
        // The old section ends where this key line starts; the new one begins at pos_, which
        // NextLine has already moved past the line.
        endSection(lineStart_);
        current = ParseSection(trimmed, hive.get());
        valuesBegin = pos_;
      } else if (trimmed[0] == u'"' || trimmed[0] == u'@') {
        if (!current) Fail("a value comes before the first key");
        ParseValue(trimmed, nullptr);
        anyValue = true;
      } else {
        Fail("the line is neither a key nor a value");
      }
    }
    endSection(text_.size());
    return hive;
  }

  // Reads the value lines begin..end (checked by Parse) into the key.
  void ParseValues(size_t begin, size_t end, Key* key) {
    pos_ = begin;
    end_ = end;
    lineNumber_ = 1;
    std::u16string line;
    while (NextLine(&line)) {
      const std::u16string_view trimmed = Trimmed(line);
      if (!trimmed.empty() && trimmed[0] != u';') ParseValue(trimmed, key);
    }
  }

 private:
  // Names the line that NextLine read last. For a bad byte in hex data that spans several lines,
  // that is the last line of the data.
  [[noreturn]] void Fail(const std::string& reason) const {
    throw HiveError("Registry file \"" + fileName_ + "\" is damaged at line " + std::to_string(lineNumber_) + ": " +
                    reason);
  }

  bool NextLine(std::u16string* line) {
    if (pos_ >= end_) return false;
    lineStart_ = pos_;
    size_t end = text_.find('\n', pos_);
    // Covers a last line without a line break, and keeps a range given to ParseValues from running
    // on.
    if (end == std::string_view::npos || end > end_) end = end_;
    size_t stop = end;
    if (stop > pos_ && text_[stop - 1] == '\r') --stop;
    size_t start = pos_;
    if (lineNumber_ == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") start += 3;
    // May end up one past end_ when the last line has no line break, which is why the test at the
    // top uses >= and not ==.
    pos_ = end + 1;
    ++lineNumber_;
    const std::string_view bytes = text_.substr(start, stop > start ? stop - start : 0);
    // Most lines are plain ASCII, which needs no decoding.
    line->resize(bytes.size());
    unsigned high = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      high |= byte;
      (*line)[i] = char16_t(byte);
    }
    // The OR of all bytes reaches 0x80 only if some byte is not ASCII; in that case the widened
    // bytes are wrong and the line is decoded afresh from the text.
    if (high >= 0x80 && !DecodeUtf8Strict(bytes, line)) Fail("the text is not valid UTF-8");
    return true;
  }

  // Splits "[HKEY_CURRENT_USER\Software\App]" into the root, which must match in any case, and the
  // names Software and App, then walks down from the hive. The root alone names the hive itself.
  Key* ParseSection(std::u16string_view line, Key* hive) {
    if (line.back() != u']') Fail("the key line does not end with \"]\"");
    const std::u16string_view path = line.substr(1, line.size() >= 2 ? line.size() - 2 : 0);
    if (!path.empty() && path[0] == u'-') Fail("deleting keys is not supported in a store file");
    const size_t slash = path.find(u'\\');
    const std::u16string_view root = slash == std::u16string_view::npos ? path : path.substr(0, slash);
    if (!SameName(root, rootName_)) Fail("the key is not under " + Utf16ToUtf8(rootName_));
    Key* key = hive;
    if (slash == std::u16string_view::npos) return key;
    const std::vector<std::u16string_view> names = SplitAt(path.substr(slash + 1), u'\\');
    // Copying, comparing, writing and freeing a tree recurse once per level, so this limit also
    // bounds the stack that a parsed tree can need.
    if (names.size() > kMaxKeyDepth) Fail("the key is nested too deeply");
    for (std::u16string_view name : names) {
      if (!IsStorableKeyName(name)) Fail("the key path holds an empty or invalid name");
      // Returns the key already there if there is one, so a section may be repeated, and parents
      // that have no section of their own are made on the way.
      key = key->AddSubKey(name);
    }
    return key;
  }

  // A quoted text starting at line[*at] (the opening quote), into *out
  // unless out is null (a check only); *at ends after the closing quote.
  void ParseQuoted(std::u16string_view line, size_t* at, std::u16string* out) {
    if (out) out->clear();
    size_t i = *at + 1;
    for (;;) {
      size_t plain = i;
      while (plain < line.size() && line[plain] != u'"' && line[plain] != u'\\') ++plain;
      if (plain >= line.size()) Fail("a quoted text has no closing quote");
      if (out) out->append(line.substr(i, plain - i));
      i = plain;
      // The scan stopped at a quote or a backslash. Either is stepped over; a quote ends the text,
      // a backslash leaves i at the escape letter.
      if (line[i++] == u'"') break;
      if (i >= line.size()) Fail("a quoted text has no closing quote");
      const char16_t e = line[i++];
      char16_t c = 0;
      switch (e) {
        case u'\\': c = u'\\'; break;
        case u'"': c = u'"'; break;
        case u'n': c = u'\n'; break;
        case u'r': c = u'\r'; break;
        case u't': c = u'\t'; break;
        case u'u': {
          unsigned unit = 0;
          for (int k = 0; k < 4; ++k) {
            const int digit = i < line.size() ? HexDigit(line[i]) : -1;
            if (digit < 0) Fail("\\u needs four hex digits");
            unit = unit * 16 + unsigned(digit);
            ++i;
          }
          c = char16_t(unit);
          break;
        }
        default: Fail("unknown escape \"\\" + Utf16ToUtf8(std::u16string_view(&e, 1)) + "\"");
      }
      if (out) *out += c;
    }
    *at = i;
  }

  // Hex bytes "01,ff,..." with ",\" continuations onto the next lines.
  std::string ParseHexBytes(std::u16string_view first) {
    // Joins the continued lines first and splits at the commas afterwards: "01,02,\" followed by "
    // ff" becomes "01,02,ff".
    std::u16string all;
    std::u16string next;
    std::u16string_view rest = first;
    for (;;) {
      rest = Trimmed(rest);
      if (rest.empty() || rest.back() != u'\\') {
        all += rest;
        break;
      }
      // The text is copied before NextLine runs, since rest may be a view of the buffer that
      // NextLine overwrites.
      all += rest.substr(0, rest.size() - 1);
      if (!NextLine(&next)) Fail("the hex data continues past the end of the file");
      rest = next;
    }
    std::string bytes;
    // Data of no bytes is valid: "hex:" with nothing after it gives an empty value.
    if (Trimmed(all).empty()) return bytes;
    for (std::u16string_view part : SplitAt(all, u',')) {
      const std::u16string_view digits = Trimmed(part);
      const std::string shown = Utf16ToUtf8(digits);
      // One digit is enough: "a" is 10, while "ff" is 15 * 16 + 15 = 255.
      if (digits.empty() || digits.size() > 2) Fail("\"" + shown + "\" is not a hex byte");
      int byte = 0;
      for (char16_t c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) Fail("\"" + shown + "\" is not a hex byte");
        byte = byte * 16 + digit;
      }
      bytes.push_back(char(byte));
    }
    return bytes;
  }

  // The limit of eight digits keeps the number within 32 bits, so the multiplication below cannot
  // overflow.
  uint32_t ParseHexNumber(std::u16string_view digits, const char* what) {
    if (digits.empty() || digits.size() > 8) Fail(std::string(what) + " needs one to eight hex digits");
    uint32_t number = 0;
    for (char16_t c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) Fail(std::string(what) + " needs one to eight hex digits");
      number = number * 16 + uint32_t(digit);
    }
    return number;
  }

  // Checks a value line; with a key, also sets the value there.
  void ParseValue(std::u16string_view line, Key* key) {
    std::u16string& name = nameBuffer_;
    // An "@" line leaves the name empty, which stands for the default value; without the clearing
    // it would take the name of the value before it.
    name.clear();
    size_t at = 0;
    if (line[0] == u'@')
      at = 1;
    else
      ParseQuoted(line, &at, key ? &name : nullptr);
    while (at < line.size() && IsSpace(line[at])) ++at;
    if (at >= line.size() || line[at] != u'=') Fail("the value name is not followed by \"=\"");
    ++at;
    while (at < line.size() && IsSpace(line[at])) ++at;
    const std::u16string_view rest = line.substr(at);
    if (!rest.empty() && rest[0] == u'"') {
      size_t end = 0;
      ParseQuoted(rest, &end, key ? &textBuffer_ : nullptr);
      if (!Trimmed(rest.substr(end)).empty()) Fail("text follows the closing quote");
      if (key) key->SetValue(name, kTypeSz, StringToData(textBuffer_));
    } else if (StartsWithAsciiNoCase(rest, "dword:")) {
      const uint32_t number = ParseHexNumber(Trimmed(rest.substr(6)), "dword");
      std::string data(4, '\0');
      // Lowest byte first: 0x00000102 is stored as 02 01 00 00.
      for (int k = 0; k < 4; ++k) data[k] = char((number >> (8 * k)) & 0xFF);
      if (key) key->SetValue(name, kTypeDword, std::move(data));
    } else if (StartsWithAsciiNoCase(rest, "hex:")) {
      // Has to run even for a null key, because it also consumes the continuation lines; Parse
      // would otherwise meet them as lines of their own and refuse them.
      std::string data = ParseHexBytes(rest.substr(4));
      if (key) key->SetValue(name, kTypeBinary, std::move(data));
    } else if (StartsWithAsciiNoCase(rest, "hex(")) {
      const size_t close = rest.find(u"):");
      if (close == std::u16string_view::npos) Fail("hex( is not closed by \"):\"");
      // In "hex(2):41,00" the bracket closes at 5, so the type is the one character at 4 and the
      // data starts at 7. The type may be any 32-bit number, not just a known one.
      const uint32_t type = ParseHexNumber(rest.substr(4, close >= 4 ? close - 4 : 0), "hex(type)");
      std::string data = ParseHexBytes(rest.substr(close + 2));
      if (key) key->SetValue(name, type, std::move(data));
    } else if (!rest.empty() && rest[0] == u'-') {
      Fail("deleting values is not supported in a store file");
    } else {
      Fail("the value data has an unknown form");
    }
  }

  // Declared ahead of text_ and end_, which are initialised from it in declaration order. It also
  // keeps the bytes alive that text_ views.
  std::shared_ptr<const std::string> source_;
  std::string_view text_;
  // The whole text for Parse, the end of one range for ParseValues.
  size_t end_;
  const std::u16string rootName_;
  const std::string fileName_;
  std::u16string nameBuffer_;  // reused for every value name
  std::u16string textBuffer_;  // and every quoted value
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  int lineNumber_ = 0;
};

// Breaks the line before bytes 25, 50 and so on, always after a comma, so a continuation is
// followed by at least one more byte. ParseHexBytes trims the two spaces of indentation.
void AppendHex(std::string* out, std::string_view data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out->push_back(',');
      if (i % kHexBytesPerLine == 0) out->append("\\\n  ");
    }
    const auto byte = static_cast<unsigned char>(data[i]);
    out->push_back(kLowerHex[byte >> 4]);
    out->push_back(kLowerHex[byte & 15]);
  }
}

std::string LowerHexNumber(uint32_t number) {
  std::string digits;
  // The body runs at least once so that zero gives "0". For 26 it puts down "a" and then "1" in
  // front of it, giving "1a".
  do {
    digits.insert(digits.begin(), kLowerHex[number & 15]);
    number >>= 4;
  } while (number != 0);
  return digits;
}

// A REG_SZ whose data a quoted text gives back exactly.
bool IsPlainString(std::string_view data) {
  return data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0';
}

void AppendValue(std::string* out, const Value& value) {
  if (value.name.empty())
    out->push_back('@');
  else
    out->append(Utf16ToUtf8(Quote(value.name)));
  out->push_back('=');
  // The short forms are used only where they give the same bytes back. Other data keeps its type
  // in hex: a dword of two bytes becomes "hex(4):" and a string without its NUL "hex(1):".
  if (value.type == kTypeSz && IsPlainString(value.data)) {
    out->append(Utf16ToUtf8(Quote(DataToString(value.data))));
  } else if (value.type == kTypeDword && value.data.size() == 4) {
    const uint32_t number = DataReader(value.data).U32LE();
    const std::string digits = LowerHexNumber(number);
    out->append("dword:");
    // Pads to eight digits: 26 is "1a", so six zeros go in front. A 32-bit number never has more
    // than eight, so the subtraction cannot wrap.
    out->append(8 - digits.size(), '0');
    out->append(digits);
  } else {
    if (value.type == kTypeBinary)
      out->append("hex:");
    else
      out->append("hex(" + LowerHexNumber(value.type) + "):");
    AppendHex(out, value.data);
  }
  out->push_back('\n');
}

// Writes a key before its sub-keys, in stored order, so that parsing adds them in the same order
// again. The path is one shared string that grows for a sub-key and is cut back after it.
void AppendKey(std::string* out, const Key& key, std::string& path, bool isRoot) {
  // A root without values needs no section, but any other key gets its line even when empty, or it
  // would be lost from the file.
  if (!isRoot || !key.Values().empty()) {
    out->append("\n[");
    out->append(path);
    out->append("]\n");
    for (const Value& value : key.Values()) AppendValue(out, value);
  }
  for (const auto& sub : key.SubKeys()) {
    const size_t length = path.size();
    path.push_back('\\');
    path.append(Utf16ToUtf8(sub->name));
    AppendKey(out, *sub, path, false);
    path.resize(length);
  }
}

}  // namespace

Key::Key(const Key& other) : name(other.name), subKeyIndex_(other.subKeyIndex_) {
  // Must come before the copying, as the other key may not have read its value lines yet. The copy
  // then has its values and no ranges left to load.
  other.LoadValues();
  values_ = other.values_;
  // The tables can be copied as they are because they hold positions, not pointers, and the copied
  // vectors have the same order.
  valueIndex_ = other.valueIndex_;
  subKeys_.reserve(other.subKeys_.size());
  for (const auto& subKey : other.subKeys_) subKeys_.push_back(std::make_unique<Key>(*subKey));
}

namespace {

// The characters of a name, folded, one at a time; a lone surrogate stays
// as it is.
class FoldedCharacters {
 public:
  explicit FoldedCharacters(std::u16string_view name) : name_(name) {}
  bool Next(uint32_t* c) {
    if (at_ >= name_.size()) return false;
    uint32_t unit = name_[at_++];
    if (unit < 0x80) {
      *c = unit >= 'A' && unit <= 'Z' ? unit + 32 : unit;
      return true;
    }
    // Joins a pair into one code point before folding: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (IsHigh(char16_t(unit)) && at_ < name_.size() && IsLow(name_[at_]))
      unit = 0x10000 + ((unit - 0xD800) << 10) + (name_[at_++] - 0xDC00u);
    *c = unit >= 0xD800 && unit < 0xE000 ? unit : FoldCodePoint(unit);
    return true;
  }

 private:
  std::u16string_view name_;
  size_t at_ = 0;
};

// Uses the same folding as SameName, so names that are equal in any case get the same hash.
// FindSlot depends on this: it compares names only where the hashes agree.
uint32_t FoldedHash(std::u16string_view name) {
  uint32_t hash = 2166136261u;
  FoldedCharacters characters(name);
  for (uint32_t c = 0; characters.Next(&c);) hash = (hash ^ c) * 16777619u;
  return hash;
}

constexpr size_t kNotFound = size_t(-1);

// Probes slot after slot from the one the hash picks, wrapping at the end: with 8 slots, hash 15
// starts at 7 and goes on to 0. The mask needs a power of two as the size, and the search ends
// because AddSlot keeps at least half of the slots free.
template <typename NameAt>
size_t FindSlot(const std::vector<Key::Slot>& table, std::u16string_view name, uint32_t hash, NameAt nameAt) {
  if (table.empty()) return kNotFound;
  const size_t mask = table.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Key::Slot& slot = table[i];
    if (slot.position == 0) return kNotFound;
    if (slot.hash == hash && SameName(nameAt(slot.position - 1), name)) return slot.position - 1;
  }
}

// Does not look for an equal name, so callers must have ruled that out, and needs a free slot,
// without which the loop would not end.
void PlaceSlot(std::vector<Key::Slot>& table, Key::Slot slot) {
  const size_t mask = table.size() - 1;
  size_t i = slot.hash & mask;
  while (table[i].position != 0) i = (i + 1) & mask;
  table[i] = slot;
}

// Adds the entry at `position` (the count is now position + 1), growing the
// table to keep it at most half full.
void AddSlot(std::vector<Key::Slot>& table, size_t position, uint32_t hash) {
  // The first entry makes 8 slots, which hold four entries; the fifth needs 5 * 2 = 10 and doubles
  // them to 16.
  if ((position + 1) * 2 > table.size()) {
    std::vector<Key::Slot> grown(std::max<size_t>(8, table.size() * 2), Key::Slot{0, 0});
    // The starting slot depends on the table size, so the slots are placed anew and not copied
    // across. Their stored hashes spare folding the names again.
    for (const Key::Slot& slot : table)
      if (slot.position != 0) PlaceSlot(grown, slot);
    table.swap(grown);
  }
  PlaceSlot(table, Key::Slot{uint32_t(position + 1), hash});
}

// Used after a removal, which shifts later entries down by one and makes their stored positions
// stale. Freeing just one slot would also cut the probe runs that pass through it.
template <typename NameAt>
void RebuildSlots(std::vector<Key::Slot>& table, size_t count, NameAt nameAt) {
  table.clear();
  for (size_t i = 0; i < count; ++i) AddSlot(table, i, FoldedHash(nameAt(uint32_t(i))));
}

}  // namespace

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  FoldedCharacters left(a);
  FoldedCharacters right(b);
  for (;;) {
    uint32_t x = 0;
    uint32_t y = 0;
    const bool more = left.Next(&x);
    // If one name ends first, they differ.
    if (more != right.Next(&y)) return false;
    if (!more) return true;
    if (x != y) return false;
  }
}

// Has to be called before the first use of the values, since LoadValues does its work once. All
// ranges of a key must refer to the same text, because only the last text given is kept.
void Key::AddValueLines(const std::shared_ptr<const std::string>& text, size_t begin, size_t end) {
  source_ = text;
  pending_.push_back(Lines{begin, end});
}

void Key::LoadValues() const {
  std::call_once(loaded_, [this] {
    if (pending_.empty()) return;
    // SetValue calls LoadValues itself, so filling this key directly would enter its own once_flag
    // again. The separate key has its own flag, and if parsing throws, this key is left as it was.
    Key loaded;  // only the parser has touched this key: it has no values yet
    // The root and the file name do not matter, as the ranges hold no key lines and have passed
    // the checks of Parse.
    HiveParser parser(source_, Root::CurrentUser, "");
    for (const Lines& lines : pending_) parser.ParseValues(lines.begin, lines.end, &loaded);
    values_ = std::move(loaded.values_);
    valueIndex_ = std::move(loaded.valueIndex_);
    pending_.clear();
    source_.reset();
  });
}

const std::vector<Value>& Key::Values() const {
  LoadValues();
  return values_;
}

// The pointer leads into the vector, so it holds only until a value is added or removed.
const Value* Key::FindValue(std::u16string_view valueName) const {
  LoadValues();
  const size_t at = FindSlot(valueIndex_, valueName, FoldedHash(valueName),
                             [this](uint32_t i) -> std::u16string_view { return values_[i].name; });
  return at == kNotFound ? nullptr : &values_[at];
}

const Key* Key::FindSubKey(std::u16string_view keyName) const { return const_cast<Key*>(this)->FindSubKey(keyName); }

// Keys are held by pointer, so the result stays valid when more sub-keys are added, until this one
// is removed.
Key* Key::FindSubKey(std::u16string_view keyName) {
  const size_t at = FindSlot(subKeyIndex_, keyName, FoldedHash(keyName),
                             [this](uint32_t i) -> std::u16string_view { return subKeys_[i]->name; });
  return at == kNotFound ? nullptr : subKeys_[at].get();
}

// An existing key keeps the case of its name. The name is not checked here; ParseSection does that
// before calling.
Key* Key::AddSubKey(std::u16string_view keyName) {
  const uint32_t hash = FoldedHash(keyName);
  const size_t at = FindSlot(subKeyIndex_, keyName, hash,
                             [this](uint32_t i) -> std::u16string_view { return subKeys_[i]->name; });
  if (at != kNotFound) return subKeys_[at].get();
  subKeys_.push_back(std::make_unique<Key>());
  subKeys_.back()->name = std::u16string(keyName);
  AddSlot(subKeyIndex_, subKeys_.size() - 1, hash);
  return subKeys_.back().get();
}

// The key must not be null. It is taken over in either case, so on a null result it has been
// destroyed along with its sub-keys.
Key* Key::InsertSubKey(std::unique_ptr<Key> key) {
  const uint32_t hash = FoldedHash(key->name);
  if (FindSlot(subKeyIndex_, key->name, hash,
               [this](uint32_t i) -> std::u16string_view { return subKeys_[i]->name; }) != kNotFound)
    return nullptr;
  subKeys_.push_back(std::move(key));
  AddSlot(subKeyIndex_, subKeys_.size() - 1, hash);
  return subKeys_.back().get();
}

bool Key::operator==(const Key& other) const {
  // Calling Values() on both sides loads them, which lets the loop below read values_ directly.
  if (name != other.name || Values().size() != other.Values().size() || subKeys_.size() != other.subKeys_.size())
    return false;
  for (size_t i = 0; i < values_.size(); ++i) {
    const Value& a = values_[i];
    const Value& b = other.values_[i];
    if (a.name != b.name || a.type != b.type || a.data != b.data) return false;
  }
  for (size_t i = 0; i < subKeys_.size(); ++i)
    if (!(*subKeys_[i] == *other.subKeys_[i])) return false;
  return true;
}

void Key::SetValue(std::u16string valueName, uint32_t type, std::string data) {
  LoadValues();
  // Hashed before the name is moved into the vector.
  const uint32_t hash = FoldedHash(valueName);
  const size_t at = FindSlot(valueIndex_, valueName, hash,
                             [this](uint32_t i) -> std::u16string_view { return values_[i].name; });
  if (at != kNotFound) {
    values_[at].type = type;
    values_[at].data = std::move(data);
    return;
  }
  values_.push_back(Value{std::move(valueName), type, std::move(data)});
  AddSlot(valueIndex_, values_.size() - 1, hash);
}

bool Key::RemoveValue(std::u16string_view valueName) {
  LoadValues();
  const auto nameAt = [this](uint32_t i) -> std::u16string_view { return values_[i].name; };
  const size_t at = FindSlot(valueIndex_, valueName, FoldedHash(valueName), nameAt);
  if (at == kNotFound) return false;
  values_.erase(values_.begin() + std::ptrdiff_t(at));
  // The lambda reads values_ at the time of each call, so it serves for the lookup before the
  // removal and for the new table after it.
  RebuildSlots(valueIndex_, values_.size(), nameAt);
  return true;
}

bool Key::RemoveSubKey(std::u16string_view keyName) {
  const auto nameAt = [this](uint32_t i) -> std::u16string_view { return subKeys_[i]->name; };
  const size_t at = FindSlot(subKeyIndex_, keyName, FoldedHash(keyName), nameAt);
  if (at == kNotFound) return false;
  // Destroys the whole subtree, and pointers into it with it.
  subKeys_.erase(subKeys_.begin() + std::ptrdiff_t(at));
  RebuildSlots(subKeyIndex_, subKeys_.size(), nameAt);
  return true;
}

const char* RootName(Root root) {
  switch (root) {
    case Root::CurrentUser: return "HKEY_CURRENT_USER";
    case Root::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case Root::LocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>* names) {
  names->clear();
  // A lone "\" becomes empty and, like an empty path, succeeds with no names, which means the root
  // key.
  if (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  const std::vector<std::u16string_view> parts = SplitAt(path, u'\\');
  if (parts.size() > kMaxKeyDepth) return false;
  for (std::u16string_view part : parts) {
    // On failure, names keeps the parts before the bad one, so callers should use it only after
    // true.
    if (!IsStorableKeyName(part)) return false;
    names->emplace_back(part);
  }
  return true;
}

std::unique_ptr<Key> ParseHive(std::shared_ptr<const std::string> text, Root root, const std::string& fileName) {
  // The parser dereferences the pointer at once, so null is replaced by an empty text.
  if (!text) text = std::make_shared<const std::string>();
  return HiveParser(std::move(text), root, fileName).Parse();
}

std::string FormatHive(const Key& hive, Root root) {
  std::string out(kHeader);
  out.push_back('\n');
  std::string path = RootName(root);
  AppendKey(&out, hive, path, true);
  return out;
}

std::string StringToData(std::u16string_view text) {
  // One unit more than the text leaves the closing NUL in place: "A" becomes 41 00 00 00.
  std::string data((text.size() + 1) * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    data[2 * i] = char(text[i] & 0xFF);
    data[2 * i + 1] = char(text[i] >> 8);
  }
  return data;
}

std::u16string DataToString(std::string_view data) {
  size_t units = data.size() / 2;
  // Drops a single closing NUL if there is one: 41 00 00 00 is two units and gives "A". An odd
  // byte at the end is ignored by the division above.
  if (units > 0 && data[2 * units - 2] == '\0' && data[2 * units - 1] == '\0') --units;
  std::u16string text(units, u'\0');
  ByteReader reader = DataReader(data);
  for (char16_t& c : text) c = reader.U16LE();
  return text;
}

}  // namespace ktv::hive
