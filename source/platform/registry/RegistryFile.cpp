/*
 * Turns the text of a registry hive into a tree of keys and back, and keeps the name lookups
 * inside that tree. ParseHive runs a HiveParser over the text line by line; it hangs keys and
 * values on the tree through AddSubKey and SetValue, so repeated sections merge and the last of
 * two equal names wins. FormatHive walks the finished tree parents first, which lets a later parse
 * rebuild the same order. StringToData and DataToString translate between text and stored bytes on
 * both ways. Each Key pairs its ordered lists with a NameIndex of positions, and every change has
 * to update both together.
 */
#include "platform/registry/RegistryFile.h"

#include <QStringDecoder>

#include <algorithm>

namespace registry {

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";
constexpr int kHexBytesPerLine = 25;

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// A name a section line can hold: no separator, no control character, no
// lone surrogate (UTF-8 cannot keep it).
bool IsStorableKeyName(const QString& name) {
  // An empty name would stand for two separators in a row, which could not be told apart from a
  // mistyped path, so it is refused when parsing sections and when splitting paths.
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    if (c == u'\\' || IsControl(c)) return false;
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 >= name.size() || !name[i + 1].isLowSurrogate()) return false;
      // Steps over the low half of a valid pair; without this the next round would meet it alone
      // and refuse the name.
      ++i;
    } else if (QChar::isLowSurrogate(c)) {
      return false;
    }
  }
  return true;
}

int HexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

QString Quote(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    switch (c) {
      case u'\\': out += u"\\\\"; continue;
      case u'"': out += u"\\\""; continue;
      case u'\n': out += u"\\n"; continue;
      case u'\r': out += u"\\r"; continue;
      case u'\t': out += u"\\t"; continue;
      default: break;
    }
    bool escape = IsControl(c) || QChar::isLowSurrogate(c);
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        out += text[i];
        out += text[++i];
        continue;
      }
      escape = true;
    }
    if (escape)
      out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QChar(u'0'));
    else
      out += text[i];
  }
  out += u'"';
  return out;
}

// Reads a hive in one forward pass. The text is held by reference, so it must outlive the parser;
// position and line number only move forward through NextLine, which hex continuations also call
// in the middle of a value.
class HiveParser {
 public:
  HiveParser(const QByteArray& text, TRootKey root, const QString& fileName)
      : text_(text), rootName_(RootKeyName(root)), fileName_(fileName) {}

  // Builds the tree under a nameless root key. The first line that is neither blank nor a comment
  // must be the header, and values go to the key of the latest section. A text with no such line
  // yields an empty hive. Comment lines are skipped without being stored, so a tree written out
  // again has none.
  std::unique_ptr<Key> Parse() {
    auto hive = std::make_unique<Key>();
    Key* current = nullptr;
    bool headerSeen = false;
    QString line;
    while (NextLine(&line)) {
      const QString trimmed = line.trimmed();
      if (trimmed.isEmpty() || trimmed.startsWith(u';')) continue;
      if (!headerSeen) {
        if (trimmed != QLatin1String(kHeader)) Fail(QStringLiteral("the file does not start with \"%1\"").arg(kHeader));
        headerSeen = true;
      } else if (trimmed.startsWith(u'[')) {
        // The pointer stays good while later sections add keys, because each key lives in its own
        // allocation and growing a list moves only the owning pointers.
        current = ParseSection(trimmed, hive.get());
      } else if (trimmed.startsWith(u'"') || trimmed.startsWith(u'@')) {
        if (!current) Fail(QStringLiteral("a value comes before the first key"));
        ParseValue(trimmed, current);
      } else {
        Fail(QStringLiteral("the line is neither a key nor a value"));
      }
    }
    return hive;
  }

 private:
  // Leaves the parse by throwing, so callers need no check afterwards and the partly built tree is
  // destroyed instead of being returned.
  [[noreturn]] void Fail(const QString& reason) const {
    throw ERegistryException(
        QStringLiteral("Registry file \"%1\" is damaged at line %2: %3").arg(fileName_).arg(lineNumber_).arg(reason));
  }

  // The next line as text, without its line end; false at the end.
  bool NextLine(QString* line) {
    if (pos_ >= text_.size()) return false;
    qsizetype end = text_.indexOf('\n', pos_);
    // The last line may lack a line feed; it then runs to the end of the text. A text that does
    // end in a line feed gives no extra empty line, since the position is then already at the end.
    if (end < 0) end = text_.size();
    qsizetype stop = end;
    if (stop > pos_ && text_[stop - 1] == '\r') --stop;
    qsizetype start = pos_;
    // Skips a UTF-8 byte order mark, which is looked for on the first line only; left in place it
    // would make the header comparison fail.
    if (lineNumber_ == 0 && text_.startsWith("\xEF\xBB\xBF")) start += 3;
    pos_ = end + 1;
    // Counted before decoding, so that an encoding error already names the line being read,
    // starting from 1.
    ++lineNumber_;
    const QByteArrayView bytes(text_.constData() + start, std::max<qsizetype>(0, stop - start));
    // Most lines are plain ASCII, which needs no decoding.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      *line = QString::fromLatin1(bytes);
      return true;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *line = decoder.decode(bytes);
    if (decoder.hasError()) Fail(QStringLiteral("the text is not valid UTF-8"));
    return true;
  }

  Key* ParseSection(const QString& line, Key* hive) {
    if (!line.endsWith(u']')) Fail(QStringLiteral("the key line does not end with \"]\""));
    // Cuts only the first and the last bracket, so a key name may itself contain "]".
    const QString path = line.mid(1, line.size() - 2);
    if (path.startsWith(u'-')) Fail(QStringLiteral("deleting keys is not supported in a store file"));
    const qsizetype slash = path.indexOf(u'\\');
    const QString root = slash < 0 ? path : path.left(slash);
    if (!SameName(root, rootName_)) Fail(QStringLiteral("the key is not under %1").arg(rootName_));
    Key* key = hive;
    // A section naming just the root returns the hive itself, and the values below it become the
    // root's own.
    if (slash < 0) return key;
    const QStringList names = path.mid(slash + 1).split(u'\\');
    if (names.size() > kMaxKeyDepth) Fail(QStringLiteral("the key is nested too deeply"));
    for (const QString& name : names) {
      if (!IsStorableKeyName(name)) Fail(QStringLiteral("the key path holds an empty or invalid name"));
      // AddSubKey returns a key that is already there, so parents without a section of their own
      // are created on the way and a second section for the same key adds to the first.
      key = key->AddSubKey(name);
    }
    return key;
  }

  // Reads a quoted text starting at line[*at] (the opening quote); *at ends
  // after the closing quote.
  QString ParseQuoted(QStringView line, qsizetype* at) {
    QString out;
    out.reserve(line.size() - *at);
    qsizetype i = *at + 1;
    for (;;) {
      if (i >= line.size()) Fail(QStringLiteral("a quoted text has no closing quote"));
      const QChar c = line[i++];
      if (c == u'"') break;
      if (c != u'\\') {
        out += c;
        continue;
      }
      if (i >= line.size()) Fail(QStringLiteral("a quoted text has no closing quote"));
      const QChar e = line[i++];
      switch (e.unicode()) {
        case u'\\': out += u'\\'; break;
        case u'"': out += u'"'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'u': {
          unsigned unit = 0;
          for (int k = 0; k < 4; ++k) {
            const int digit = i < line.size() ? HexDigit(line[i]) : -1;
            if (digit < 0) Fail(QStringLiteral("\\u needs four hex digits"));
            unit = unit * 16 + unsigned(digit);
            ++i;
          }
          // Each escape adds a single UTF-16 unit, with no pairing check, so lone surrogates
          // written by Quote survive the round trip.
          out += QChar(char16_t(unit));
          break;
        }
        default: Fail(QStringLiteral("unknown escape \"\\%1\"").arg(e));
      }
    }
    *at = i;
    return out;
  }

  // Hex bytes "01,ff,..." with ",\" continuations onto the next lines.
  QByteArray ParseHexBytes(QString rest) {
    QString all;
    for (;;) {
      rest = rest.trimmed();
      if (!rest.endsWith(u'\\')) {
        all += rest;
        break;
      }
      rest.chop(1);
      all += rest;
      if (!NextLine(&rest)) Fail(QStringLiteral("the hex data continues past the end of the file"));
    }
    QByteArray bytes;
    if (all.trimmed().isEmpty()) return bytes;
    const QStringList parts = all.split(u',');
    bytes.reserve(parts.size());
    for (const QString& part : parts) {
      const QString digits = part.trimmed();
      if (digits.isEmpty() || digits.size() > 2) Fail(QStringLiteral("\"%1\" is not a hex byte").arg(digits));
      int byte = 0;
      for (QChar c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) Fail(QStringLiteral("\"%1\" is not a hex byte").arg(digits));
        byte = byte * 16 + digit;
      }
      bytes.append(char(byte));
    }
    return bytes;
  }

  uint32_t ParseHexNumber(QStringView digits, const char* what) {
    // Eight digits fill 32 bits exactly, so the limit keeps the sum below from overflowing.
    if (digits.isEmpty() || digits.size() > 8) Fail(QStringLiteral("%1 needs one to eight hex digits").arg(what));
    uint32_t number = 0;
    for (QChar c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) Fail(QStringLiteral("%1 needs one to eight hex digits").arg(what));
      number = number * 16 + uint32_t(digit);
    }
    return number;
  }

  void ParseValue(const QString& line, Key* key) {
    QString name;
    qsizetype at = 0;
    if (line[0] == u'@') {
      at = 1;
    } else {
      // A name quoted as "" is empty too and therefore means the default value, just like @.
      name = ParseQuoted(line, &at);
    }
    while (at < line.size() && line[at].isSpace()) ++at;
    if (at >= line.size() || line[at] != u'=') Fail(QStringLiteral("the value name is not followed by \"=\""));
    ++at;
    while (at < line.size() && line[at].isSpace()) ++at;
    const QStringView rest = QStringView(line).mid(at);
    if (rest.startsWith(u'"')) {
      qsizetype end = 0;
      const QString text = ParseQuoted(rest, &end);
      if (!rest.mid(end).trimmed().isEmpty()) Fail(QStringLiteral("text follows the closing quote"));
      key->SetValue(name, kTypeSz, StringToData(text));
    } else if (rest.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
      const uint32_t number = ParseHexNumber(rest.mid(6).trimmed(), "dword");
      QByteArray data(4, '\0');
      // Stores the number low byte first: dword:00000102 becomes the bytes 02 01 00 00.
      // AppendValue reverses this.
      for (int k = 0; k < 4; ++k) data[k] = char((number >> (8 * k)) & 0xFF);
      key->SetValue(name, kTypeDword, data);
    } else if (rest.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
      key->SetValue(name, kTypeBinary, ParseHexBytes(rest.mid(4).toString()));
    } else if (rest.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
      const qsizetype close = rest.indexOf(QLatin1String("):"));
      if (close < 0) Fail(QStringLiteral("hex( is not closed by \"):\""));
      // The type number is hexadecimal, as AppendValue writes it, so hex(10) means type 16.
      const uint32_t type = ParseHexNumber(rest.mid(4, close - 4), "hex(type)");
      key->SetValue(name, type, ParseHexBytes(rest.mid(close + 2).toString()));
    } else if (rest.startsWith(u'-')) {
      Fail(QStringLiteral("deleting values is not supported in a store file"));
    } else {
      Fail(QStringLiteral("the value data has an unknown form"));
    }
  }

  const QByteArray& text_;
  const QString rootName_;
  const QString fileName_;
  qsizetype pos_ = 0;
  int lineNumber_ = 0;
};

void AppendHex(QByteArray* out, const QByteArray& data) {
  static const char digits[] = "0123456789abcdef";
  for (qsizetype i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out->append(',');
      // Breaks after the comma, before the bytes with index 25, 50 and so on. The line then ends
      // in ",\", which ParseHexBytes takes as a continuation, and it trims the two spaces of
      // indent.
      if (i % kHexBytesPerLine == 0) out->append("\\\n  ");
    }
    const auto byte = static_cast<unsigned char>(data[i]);
    out->append(digits[byte >> 4]);
    out->append(digits[byte & 15]);
  }
}

// A REG_SZ whose data a quoted text gives back exactly.
bool IsPlainString(const QByteArray& data) {
  // DataToString drops one final NUL and StringToData adds one, so only data with whole units and
  // a closing NUL survives being quoted. Data such as 41 00 would come back as 41 00 00 00, so it
  // is written as hex(1): instead.
  return data.size() >= 2 && data.size() % 2 == 0 && data.endsWith(QByteArray(2, '\0'));
}

void AppendValue(QByteArray* out, const Value& value) {
  if (value.name.isEmpty())
    out->append('@');
  else
    out->append(Quote(value.name).toUtf8());
  out->append('=');
  if (value.type == kTypeSz && IsPlainString(value.data)) {
    out->append(Quote(DataToString(value.data)).toUtf8());
  } else if (value.type == kTypeDword && value.data.size() == 4) {
    uint32_t number = 0;
    for (int k = 3; k >= 0; --k) number = number << 8 | static_cast<unsigned char>(value.data[k]);
    out->append("dword:");
    out->append(QByteArray::number(number, 16).rightJustified(8, '0'));
  } else {
    if (value.type == kTypeBinary)
      out->append("hex:");
    else
      out->append("hex(" + QByteArray::number(value.type, 16) + "):");
    AppendHex(out, value.data);
  }
  out->append('\n');
}

void AppendKey(QByteArray* out, const Key& key, const QString& path, bool isRoot) {
  // The root gets a section only when it has values of its own. Every other key gets one even when
  // empty, since an empty key without sub-keys would otherwise vanish on the next read.
  if (!isRoot || !key.Values().empty()) {
    out->append("\n[" + path.toUtf8() + "]\n");
    for (const Value& value : key.Values()) AppendValue(out, value);
  }
  for (const auto& sub : key.SubKeys()) AppendKey(out, *sub, path + u'\\' + sub->name, false);
}

}  // namespace

namespace {

// Case folding with a fast path for the plain ASCII names that the store
// mostly holds.
QString FoldName(const QString& name) {
  QString folded = name;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    // The first non-ASCII character discards the partial result and folds the whole name. Both
    // ways turn ASCII letters into the same lower case, so a name gets one form whichever way it
    // takes.
    if (c >= 0x80) return name.toCaseFolded();
    if (c >= u'A' && c <= u'Z') folded[i] = QChar(char16_t(c + 32));
  }
  return folded;
}

}  // namespace

// The result points into the hash, so it must be used or copied before the index changes.
const size_t* NameIndex::Find(const QString& name) const {
  const auto it = positions_.constFind(FoldName(name));
  return it == positions_.constEnd() ? nullptr : &it.value();
}

// Replaces the position of a name that is already there, so callers look the name up first.
void NameIndex::Add(const QString& name, size_t position) { positions_.insert(FoldName(name), position); }

// Closes the gap that the erased list entry leaves: with a=0, b=1, c=2, removing b turns c into 1.
// This visits every entry, so a removal costs time in proportion to the list's length.
void NameIndex::Remove(const QString& name, size_t position) {
  positions_.remove(FoldName(name));
  for (auto it = positions_.begin(); it != positions_.end(); ++it)
    if (it.value() > position) --it.value();
}

// The pointer leads into the vector of values, so adding or removing a value can invalidate it.
// Pointers from FindSubKey last until that key or one above it is removed.
Value* Key::FindValue(const QString& valueName) {
  const size_t* position = valueIndex_.Find(valueName);
  return position ? &values_[*position] : nullptr;
}

const Value* Key::FindValue(const QString& valueName) const {
  return const_cast<Key*>(this)->FindValue(valueName);
}

Key* Key::FindSubKey(const QString& keyName) {
  const size_t* position = subKeyIndex_.Find(keyName);
  return position ? subKeys_[*position].get() : nullptr;
}

const Key* Key::FindSubKey(const QString& keyName) const {
  return const_cast<Key*>(this)->FindSubKey(keyName);
}

Key::Key(const Key& other)
    : name(other.name),
      values_(other.values_),
      valueIndex_(other.valueIndex_),
      subKeyIndex_(other.subKeyIndex_) {
  subKeys_.reserve(other.subKeys_.size());
  for (const auto& subKey : other.subKeys_) subKeys_.push_back(std::make_unique<Key>(*subKey));
}

Key* Key::AddSubKey(const QString& keyName) {
  if (Key* existing = FindSubKey(keyName)) return existing;
  // Uses the list's size before the push, which is the position the new key is about to take.
  subKeyIndex_.Add(keyName, subKeys_.size());
  subKeys_.push_back(std::make_unique<Key>());
  subKeys_.back()->name = keyName;
  return subKeys_.back().get();
}

Key* Key::InsertSubKey(std::unique_ptr<Key> key) {
  // Since the key is taken by value, a name clash destroys it together with everything below it;
  // the caller does not get it back.
  if (FindSubKey(key->name)) return nullptr;
  subKeyIndex_.Add(key->name, subKeys_.size());
  subKeys_.push_back(std::move(key));
  return subKeys_.back().get();
}

namespace {

// Takes the named entry out of a list and its index; false when absent.
template <typename List>
bool RemoveNamed(NameIndex& index, List& items, const QString& name) {
  const size_t* found = index.Find(name);
  if (!found) return false;
  // Copied out before Remove, which deletes the hash entry that found points to.
  const size_t position = *found;
  index.Remove(name, position);
  items.erase(items.begin() + std::ptrdiff_t(position));
  return true;
}

}  // namespace

bool Key::RemoveValue(const QString& valueName) { return RemoveNamed(valueIndex_, values_, valueName); }

bool Key::RemoveSubKey(const QString& keyName) { return RemoveNamed(subKeyIndex_, subKeys_, keyName); }

void Key::SetValue(const QString& valueName, uint32_t type, const QByteArray& data) {
  if (Value* existing = FindValue(valueName)) {
    existing->type = type;
    existing->data = data;
    return;
  }
  valueIndex_.Add(valueName, values_.size());
  values_.push_back(Value{valueName, type, data});
}

// Stricter than lookup: names must match in case, and values and sub-keys must stand in the same
// order.
bool Key::operator==(const Key& other) const {
  if (name != other.name || values_.size() != other.values_.size() || subKeys_.size() != other.subKeys_.size())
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

QString RootKeyName(TRootKey root) {
  switch (root) {
    case TRootKey::HKEY_CURRENT_USER: return QStringLiteral("HKEY_CURRENT_USER");
    case TRootKey::HKEY_CLASSES_ROOT: return QStringLiteral("HKEY_CLASSES_ROOT");
    case TRootKey::HKEY_LOCAL_MACHINE: return QStringLiteral("HKEY_LOCAL_MACHINE");
  }
  return QString();
}

// An empty path or a single "\" succeeds with no names, which stands for the root. "A\\B" with a
// doubled separator fails on the empty part. After a failure the list may still hold the names
// before the bad one.
bool SplitKeyPath(const QString& path, std::vector<QString>* names) {
  names->clear();
  QString trimmed = path;
  if (trimmed.startsWith(u'\\')) trimmed.remove(0, 1);
  if (trimmed.endsWith(u'\\')) trimmed.chop(1);
  if (trimmed.isEmpty()) return true;
  const QStringList parts = trimmed.split(u'\\');
  if (parts.size() > kMaxKeyDepth) return false;
  for (const QString& part : parts) {
    if (!IsStorableKeyName(part)) return false;
    names->push_back(part);
  }
  return true;
}

std::unique_ptr<Key> ParseHive(const QByteArray& text, TRootKey root, const QString& fileName) {
  return HiveParser(text, root, fileName).Parse();
}

QByteArray FormatHive(const Key& hive, TRootKey root) {
  QByteArray out(kHeader);
  out.append('\n');
  AppendKey(&out, hive, RootKeyName(root), true);
  return out;
}

// Writes each UTF-16 unit low byte first and then a NUL unit: "A" becomes 41 00 00 00, and an
// empty text becomes two zero bytes.
QByteArray StringToData(const QString& text) {
  QByteArray data;
  data.reserve((text.size() + 1) * 2);
  for (QChar c : text) {
    data.append(char(c.unicode() & 0xFF));
    data.append(char(c.unicode() >> 8));
  }
  data.append(2, '\0');
  return data;
}

// Ignores an odd last byte and removes at most one closing NUL, so both 41 00 and 41 00 00 00 give
// "A". NULs further inside stay in the text.
QString DataToString(const QByteArray& data) {
  qsizetype units = data.size() / 2;
  if (units > 0 && data[2 * units - 2] == '\0' && data[2 * units - 1] == '\0') --units;
  QString text(units, Qt::Uninitialized);
  for (qsizetype i = 0; i < units; ++i)
    text[i] = QChar(char16_t(static_cast<unsigned char>(data[2 * i]) | static_cast<unsigned char>(data[2 * i + 1]) << 8));
  return text;
}

}  // namespace registry
