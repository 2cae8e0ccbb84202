/*
 * Keeps a tree of DICOM tags, edits it, and turns it into a binary stream and back. The setters
 * ask the installed dictionary for a representation, encode the value to raw bytes and hand the
 * tag to SetTag, which decides its place and the fate of duplicates. Reading finds a tag by linear
 * search and decodes its bytes by the stored representation, text also by the character set in tag
 * 0008,0005. Edits of that tag must drop the cached character set. Nested lists are copied, saved
 * and loaded by recursion.
 */
#include "formats/image/metadata/DicomTags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "components/imaging/IEException.h"
#include "formats/common/Limits.h"
#include "formats/image/metadata/TextCodecs.h"

namespace {

// Indexed by the enum value, so the order must match TIEDicomTagType. "SS" stands twice, at 19 for
// dvSS and at 28 for dvUSorSS.
const char* const kCodes[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OF", "OW",
                              "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "UN", "UR", "US", "UT", "SS", "??"};

bool IsText(TIEDicomTagType t) {
  switch (t) {
    case dvAE: case dvAS: case dvCS: case dvDA: case dvDS: case dvDT: case dvIS: case dvLO:
    case dvLT: case dvPN: case dvSH: case dvST: case dvTM: case dvUI: case dvUT: return true;
    default: return false;
  }
}

bool IsNumeric(TIEDicomTagType t) {
  switch (t) {
    case dvFD: case dvFL: case dvSL: case dvSS: case dvUL: case dvUS: case dvUSorSS: return true;
    default: return false;
  }
}

// Tags the parameter block and the engine write themselves.
bool BuiltInDictionary(uint16_t group, uint16_t element, TIEDicomTagType& type) {
  struct Row {
    uint16_t g, e;
    TIEDicomTagType t;
  };
  // Rows with dvUSorSS leave the sign open; SetTagNumeric settles it from the value it is given.
  static const Row rows[] = {
      {0x0002, 0x0010, dvUI}, {0x0008, 0x0005, dvCS}, {0x0008, 0x0020, dvDA}, {0x0008, 0x2144, dvIS},
      {0x0010, 0x0010, dvPN}, {0x0010, 0x0020, dvLO}, {0x0018, 0x0040, dvIS}, {0x0018, 0x1063, dvDS},
      {0x0028, 0x0002, dvUS}, {0x0028, 0x0010, dvUS}, {0x0028, 0x0011, dvUS}, {0x0028, 0x0100, dvUS},
      {0x0028, 0x0106, dvUSorSS}, {0x0028, 0x0107, dvUSorSS}, {0x7FE0, 0x0010, dvOB},
  };
  for (const Row& r : rows)
    if (r.g == group && r.e == element) {
      type = r.t;
      return true;
    }
  return false;
}

// One dictionary pointer shared by all tag lists of the process. It is never null, because
// IESetDicomDictionary puts the built-in table back when given null.
TIEDicomDictionaryLookup g_lookup = BuiltInDictionary;

std::string TagName(uint16_t group, uint16_t element) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X,%04X", group, element);
  return buf;
}

template <typename T>
bool ReadValue(const std::string& data, T& out) {
  // A value shorter than the type is refused and out stays unset, so callers must test the result.
  // Longer data is accepted and its first value is read: 4 bytes of dvUS give the first of two
  // numbers.
  if (data.size() < sizeof(T)) return false;
  std::memcpy(&out, data.data(), sizeof(T));  // values are little-endian, as is the host
  return true;
}

std::unique_ptr<TIEDicomTag> MakeTag(uint16_t group, uint16_t element, TIEDicomTagType type, std::string data) {
  auto tag = std::make_unique<TIEDicomTag>();
  tag->Group = group;
  tag->Element = element;
  tag->DataType = type;
  tag->Data = std::move(data);
  return tag;
}

}  // namespace

TIEDicomTagType DicomStrToTag(const std::string& code) {
  // The first match wins, so "SS" gives dvSS and never dvUSorSS. A code that is not in the table
  // ends as dvUnknown.
  for (int i = 0; i <= int(dvUnknown); ++i)
    if (code == kCodes[i]) return TIEDicomTagType(i);
  return dvUnknown;
}

std::string DicomTagToStr(TIEDicomTagType type) { return type <= dvUnknown ? kCodes[type] : "??"; }

void IESetDicomDictionary(TIEDicomDictionaryLookup lookup) { g_lookup = lookup ? lookup : BuiltInDictionary; }

bool IEDicomGetTagType(uint16_t group, uint16_t element, TIEDicomTagType& type) {
  return g_lookup(group, element, type);
}

std::unique_ptr<TIEDicomTag> TIEDicomTag::Clone() const {
  auto copy = std::make_unique<TIEDicomTag>();
  copy->Group = Group;
  copy->Element = Element;
  copy->DataType = DataType;
  copy->Data = Data;
  // Nested lists are held by unique_ptr and must be copied deeply. Assign clones the tags of the
  // child list, which brings the recursion back here for the next level.
  for (const auto& child : Children) {
    auto c = std::make_unique<TIEDicomTags>();
    c->Assign(*child);
    copy->Children.push_back(std::move(c));
  }
  return copy;
}

void TIEDicomTags::Clear() {
  tags_.clear();
  charsetCached_ = false;
}

// Accepts any index, including the -1 that IndexOf returns for a missing tag. The overloads by
// group and element rely on this and need no test of their own.
const TIEDicomTag* TIEDicomTags::GetTag(int index) const {
  return index >= 0 && index < Count() ? tags_[size_t(index)].get() : nullptr;
}

const TIEDicomTag* TIEDicomTags::GetTag(uint16_t group, uint16_t element) const {
  return GetTag(IndexOf(group, element));
}

// Returns the first of several equal tags. It scans the whole list instead of stopping early, as
// the list may be unsorted.
int TIEDicomTags::IndexOf(uint16_t group, uint16_t element) const {
  for (int i = 0; i < Count(); ++i)
    if (tags_[size_t(i)]->Group == group && tags_[size_t(i)]->Element == element) return i;
  return -1;
}

const TIEDicomTags::Items* TIEDicomTags::GetTagChildren(int index) const {
  const TIEDicomTag* t = GetTag(index);
  // A sequence without items also gives null, so a caller cannot tell it from a missing tag here.
  return t && !t->Children.empty() ? &t->Children : nullptr;
}

const TIEDicomTags::Items* TIEDicomTags::GetTagChildren(uint16_t group, uint16_t element) const {
  return GetTagChildren(IndexOf(group, element));
}

std::string TIEDicomTags::DecodeText(const TIEDicomTag& tag) const {
  // The value ends at its first NUL, which also removes the NUL padding of UI values. Without a
  // NUL, find returns npos and substr keeps the whole value.
  std::string bytes = tag.Data.substr(0, tag.Data.find('\0'));
  bool isCharsetTag = tag.Group == 0x0008 && tag.Element == 0x0005;
  // ISO_IR 192 is DICOM's name for UTF-8, so such bytes are already in the form returned. The
  // character set tag itself skips this test and is decoded as Windows-1252.
  if (!isCharsetTag && CharacterSet() == "ISO_IR 192") return bytes;
  return Windows1252ToUtf8(bytes);
}

std::string TIEDicomTags::GetTagString(int index) const {
  const TIEDicomTag* t = GetTag(index);
  if (!t || t->Data.empty()) return {};
  char buf[64];
  switch (t->DataType) {
    case dvAT: {
      uint32_t v;
      return ReadValue(t->Data, v) ? std::to_string(v) : std::string();
    }
    case dvFD: {
      double v;
      // Too few bytes for the type give an empty text, the same answer as for a missing tag.
      if (!ReadValue(t->Data, v)) return {};
      std::snprintf(buf, sizeof buf, "%.6f", v);
      return buf;
    }
    case dvFL: {
      float v;
      if (!ReadValue(t->Data, v)) return {};
      std::snprintf(buf, sizeof buf, "%.6f", double(v));
      return buf;
    }
    case dvSS: {
      int16_t v;
      return ReadValue(t->Data, v) ? std::to_string(v) : std::string();
    }
    case dvUS: {
      uint16_t v;
      return ReadValue(t->Data, v) ? std::to_string(v) : std::string();
    }
    case dvUL: {
      uint32_t v;
      return ReadValue(t->Data, v) ? std::to_string(v) : std::string();
    }
    case dvSL:
    case dvUSorSS: {
      int32_t v;
      return ReadValue(t->Data, v) ? std::to_string(v) : std::string();
    }
    // Representations without a case above are treated as text, which includes numbers stored as
    // digits, such as dvDS and dvIS.
    default: return DecodeText(*t);
  }
}

std::string TIEDicomTags::GetTagString(uint16_t group, uint16_t element) const {
  return GetTagString(IndexOf(group, element));
}

double TIEDicomTags::GetTagNumeric(int index, double fallback) const {
  const TIEDicomTag* t = GetTag(index);
  if (!t) return fallback;
  switch (t->DataType) {
    case dvFD: { double v; return ReadValue(t->Data, v) ? v : fallback; }
    case dvFL: { float v; return ReadValue(t->Data, v) ? double(v) : fallback; }
    case dvSL: { int32_t v; return ReadValue(t->Data, v) ? double(v) : fallback; }
    case dvSS: { int16_t v; return ReadValue(t->Data, v) ? double(v) : fallback; }
    case dvUL: { uint32_t v; return ReadValue(t->Data, v) ? double(v) : fallback; }
    case dvUS: { uint16_t v; return ReadValue(t->Data, v) ? double(v) : fallback; }
    // Numbers stored as text (dvDS, dvIS) are not parsed and give the fallback. Use GetTagString
    // for them.
    default: return fallback;
  }
}

double TIEDicomTags::GetTagNumeric(uint16_t group, uint16_t element, double fallback) const {
  return GetTagNumeric(IndexOf(group, element), fallback);
}

int TIEDicomTags::AddTag(uint16_t group, uint16_t element, TIEDicomTagType type, const void* data, int32_t length,
                         Items children) {
  // Null data or a length of zero or less makes a tag with empty data, as for a sequence that
  // holds just children.
  auto tag = MakeTag(group, element, type, data && length > 0 ? std::string(static_cast<const char*>(data), size_t(length)) : std::string());
  tag->Children = std::move(children);
  // Passing false keeps existing tags with the same group and element, so repeated calls build up
  // duplicates.
  return SetTag(std::move(tag), false);
}

// Takes ownership of the tag, which must not be null, and returns the index where it ends up.
// Group and element are read first because the pointer is moved away below.
int TIEDicomTags::SetTag(std::unique_ptr<TIEDicomTag> tag, bool replaceIfExist) {
  const uint16_t g = tag->Group, e = tag->Element;
  if (g == 0x0008 && e == 0x0005) charsetCached_ = false;
  int pos = -1;
  if (sorted_)
    for (int i = 0; i < Count(); ++i) {
      const TIEDicomTag& t = *tags_[size_t(i)];
      // Finds the first tag that is not below the new one. With 0008,0020 and 0010,0020 in the
      // list, a new 0010,0010 stops at index 1 and is inserted there. In an unsorted list pos
      // stays -1 and the tag is appended.
      if ((t.Group == g && t.Element >= e) || t.Group > g) {
        pos = i;
        break;
      }
    }
  int result;
  if (pos < 0) {
    tags_.push_back(std::move(tag));
    result = Count() - 1;
  } else if (tags_[size_t(pos)]->Group == g && tags_[size_t(pos)]->Element == e) {
    if (replaceIfExist) {
      tags_[size_t(pos)] = std::move(tag);
      result = pos;
    } else {
      // A duplicate that is kept goes directly behind the first equal tag, so equal tags stay
      // together.
      tags_.insert(tags_.begin() + pos + 1, std::move(tag));
      result = pos + 1;
    }
  } else {
    tags_.insert(tags_.begin() + pos, std::move(tag));
    result = pos;
  }
  if (replaceIfExist) {
    // Removes the other instances, which matters for unsorted lists, where the new tag was
    // appended without looking for an old one. Going backwards keeps the indexes still to be
    // visited valid. If the new tag is at 3 and an old one at 0 is erased, result becomes 2.
    for (int i = Count() - 1; i >= 0; --i)
      if (i != result && tags_[size_t(i)]->Group == g && tags_[size_t(i)]->Element == e) {
        tags_.erase(tags_.begin() + i);
        if (i < result) --result;
      }
  }
  return result;
}

void TIEDicomTags::SetTagNumeric(uint16_t group, uint16_t element, double value, bool replaceIfExist) {
  TIEDicomTagType type;
  // A tag the dictionary does not know is stored as a double, so no precision is lost.
  if (!IEDicomGetTagType(group, element, type)) type = dvFD;
  // The stored type must be definite, or the readers would not know the width. 5 becomes dvUS and
  // -5 becomes dvSS.
  if (type == dvUSorSS) type = value >= 0 ? dvUS : dvSS;
  std::string data;
  auto put = [&](const void* p, size_t n) { data.assign(static_cast<const char*>(p), n); };
  // Integers are truncated toward zero; out-of-range values are clamped.
  auto toInt = [&](double lo, double hi) { return std::isfinite(value) ? std::clamp(std::trunc(value), lo, hi) : 0.0; };
  switch (type) {
    case dvFD: put(&value, 8); break;
    case dvFL: { float f = float(value); put(&f, 4); break; }
    case dvSL: { int32_t v = int32_t(toInt(-2147483648.0, 2147483647.0)); put(&v, 4); break; }
    // Goes through a signed integer because converting a negative double straight to an unsigned
    // type is undefined. -1 is therefore stored as 4294967295; the dvUS case below stores it as
    // 65535 in the same way.
    case dvUL: { uint32_t v = uint32_t(int64_t(toInt(-2147483648.0, 4294967295.0))); put(&v, 4); break; }
    case dvSS: { int16_t v = int16_t(toInt(-32768.0, 32767.0)); put(&v, 2); break; }
    case dvUS: { uint16_t v = uint16_t(int32_t(toInt(-32768.0, 65535.0))); put(&v, 2); break; }
    // Text representations such as dvDS and dvIS also end here; they have to be set through
    // SetTagString.
    default: throw EIEException("Tag " + TagName(group, element) + " cannot be a number");
  }
  SetTag(MakeTag(group, element, type, std::move(data)), replaceIfExist);
}

void TIEDicomTags::SetTagString(uint16_t group, uint16_t element, const std::string& utf8, bool replaceIfExist) {
  TIEDicomTagType type;
  if (!IEDicomGetTagType(group, element, type)) type = dvCS;
  if (!IsText(type)) throw EIEException("Tag " + TagName(group, element) + " cannot be a string");
  std::string data = utf8;
  // DICOM values have an even length. UI is padded with NUL and other texts with a space, so "ABC"
  // is stored with one trailing space. An empty text becomes two pad characters and is never
  // stored as empty data.
  char pad = (type == dvOB || type == dvUI) ? '\0' : ' ';
  while (data.size() % 2 == 1 || data.empty()) data.push_back(pad);
  SetTag(MakeTag(group, element, type, std::move(data)), replaceIfExist);
}

void TIEDicomTags::SetTagByteBuffer(uint16_t group, uint16_t element, const void* buffer, int32_t length,
                                    bool replaceIfExist) {
  TIEDicomTagType type;
  if (!IEDicomGetTagType(group, element, type)) type = dvOB;
  if (type != dvOB) throw EIEException("Tag " + TagName(group, element) + " cannot be a byte string");
  std::string data;
  if (buffer && length > 0) data.assign(static_cast<const char*>(buffer), size_t(length));
  // Odd lengths get one NUL, so 3 bytes are stored as 4. An empty buffer stays empty, unlike an
  // empty text in SetTagString.
  if (data.size() % 2) data.push_back('\0');
  SetTag(MakeTag(group, element, type, std::move(data)), replaceIfExist);
}

void TIEDicomTags::CopyTag(const TIEDicomTags& source, int index) {
  const TIEDicomTag* t = source.GetTag(index);
  if (t && (!t->Data.empty() || !t->Children.empty())) SetTag(t->Clone(), true);
  else DeleteTag(index);
}

// Makes this list agree with the source for one tag. The clone replaces every instance here, and a
// tag that is missing from the source, or has neither data nor children there, is deleted here
// too.
void TIEDicomTags::CopyTag(const TIEDicomTags& source, uint16_t group, uint16_t element) {
  const TIEDicomTag* t = source.GetTag(group, element);
  if (t && (!t->Data.empty() || !t->Children.empty())) SetTag(t->Clone(), true);
  else DeleteTag(group, element, true);
}

void TIEDicomTags::DeleteTag(int index) {
  if (index < 0 || index >= Count()) return;
  if (tags_[size_t(index)]->Group == 0x0008 && tags_[size_t(index)]->Element == 0x0005) charsetCached_ = false;
  tags_.erase(tags_.begin() + index);
}

void TIEDicomTags::DeleteTag(uint16_t group, uint16_t element, bool deleteAllInstances) {
  do {
    // Searches again after each deletion, since the indexes have shifted. With deleteAllInstances
    // false the loop body runs once and removes the first instance.
    int i = IndexOf(group, element);
    if (i < 0) return;
    DeleteTag(i);
  } while (deleteAllInstances);
}

void TIEDicomTags::DeleteGroup(uint16_t group) {
  std::erase_if(tags_, [group](const auto& t) { return t->Group == group; });
  charsetCached_ = false;
}

const TIEDicomTags* TIEDicomTags::FindNestedTag(uint16_t group, uint16_t element, int& index) const {
  index = IndexOf(group, element);
  if (index >= 0) return this;
  for (const auto& tag : tags_)
    for (const auto& item : tag->Children) {
      // The recursive call overwrites index, with the position inside the list found or with -1.
      // That is why index belongs to the returned list and not to this one.
      const TIEDicomTags* found = item->FindNestedTag(group, element, index);
      if (found) return found;
    }
  index = -1;
  return nullptr;
}

void TIEDicomTags::AnonymizeTag(uint16_t group, uint16_t element, const std::string& text) {
  TIEDicomTagType type;
  // The replacement follows the dictionary, not the type stored in the tag. Numbers become 0,
  // texts become the given text, and both are created when absent; other known representations are
  // deleted. Nested lists are not visited.
  if (!IEDicomGetTagType(group, element, type)) return;
  if (IsNumeric(type)) SetTagNumeric(group, element, 0, true);
  else if (IsText(type)) SetTagString(group, element, text, true);
  else DeleteTag(group, element, true);
}

void TIEDicomTags::Assign(const TIEDicomTags& source) {
  if (&source == this) return;
  std::vector<std::unique_ptr<TIEDicomTag>> copy;
  // Clones into a local list first, so a failed allocation while cloning leaves the present tags
  // untouched.
  for (const auto& t : source.tags_) copy.push_back(t->Clone());
  tags_ = std::move(copy);
  sorted_ = source.sorted_;
  charsetCached_ = source.charsetCached_;
  charset_ = source.charset_;
}

std::string TIEDicomTags::CharacterSet() const {
  if (charsetCached_) return charset_;
  const TIEDicomTag* t = GetTag(0x0008, 0x0005);
  if (!t) return {};
  // Decodes the bytes directly instead of calling GetTagString, whose DecodeText asks for the
  // character set in turn.
  return TrimText(Windows1252ToUtf8(t->Data.substr(0, t->Data.find('\0'))));
}

void TIEDicomTags::SetCharacterSet(const std::string& value) {
  SetTagString(0x0008, 0x0005, value, true);
  // Must follow SetTagString, because SetTag clears the cached flag when it stores tag 0008,0005.
  // The cache holds the value without the padding that the tag receives.
  charset_ = value;
  charsetCached_ = true;
}

void TIEDicomTags::SaveToStream(std::string& out) const {
  ByteWriter w;
  SaveItems(w);
  // Appends to out, so what the caller has already written there is kept.
  out.append(reinterpret_cast<const char*>(w.Bytes().data()), w.Size());
}

// Writes one list: a version byte, the tag count, then for each tag 20 fixed bytes, the data, the
// child count and the child lists in the same format. LoadItems must be changed together with it.
void TIEDicomTags::SaveItems(ByteWriter& out) const {
  out.U8(3);
  out.U32LE(uint32_t(tags_.size()));
  for (const auto& t : tags_) {
    out.U16LE(t->Group);
    out.U16LE(t->Element);
    out.U8(uint8_t(t->DataType));
    out.Fill(0, 7);
    out.U32LE(uint32_t(t->Data.size()));
    out.Fill(0, 4);
    out.Append(t->Data);
    out.U32LE(uint32_t(t->Children.size()));
    for (const auto& child : t->Children) child->SaveItems(out);
  }
}

bool TIEDicomTags::LoadFromStream(ByteReader& in) {
  TIEDicomTags loaded;
  try {
    // Reads into a temporary list, so a failure halfway leaves this one as it was. The reader's
    // position is not put back.
    if (!loaded.LoadItems(in, 0)) return false;
  } catch (const EEndOfData&) {
    return false;
  }
  tags_ = std::move(loaded.tags_);
  charsetCached_ = false;
  return true;
}

bool TIEDicomTags::LoadItems(ByteReader& in, int depth) {
  // Limits the recursion, so deeply nested input is refused before it can exhaust the stack.
  if (depth > limits::kMaxDicomStreamDepth) return false;
  uint8_t version = in.U8();
  // Version 0 is a list that ends after this one byte and has no tags.
  if (version == 0) return true;
  uint32_t count = in.U32LE();
  // Each tag takes at least its 20 fixed bytes, so a larger count cannot be true. With 100 bytes
  // left, a count of 6 is refused before the loop starts.
  if (count > in.Remaining() / 20) return false;
  for (uint32_t i = 0; i < count; ++i) {
    auto tag = std::make_unique<TIEDicomTag>();
    tag->Group = in.U16LE();
    tag->Element = in.U16LE();
    uint8_t type = in.U8();
    // Type bytes above the enum range become dvUnknown, which keeps later table lookups inside
    // kCodes.
    tag->DataType = type <= dvUnknown ? TIEDicomTagType(type) : dvUnknown;
    in.Skip(7);
    uint32_t len = in.U32LE();
    in.Skip(4);
    tag->Data = in.String(len);
    uint32_t children = 0;
    // Version 2 stores the child count in one byte and later versions in four. Version 1 has no
    // count, so its tags get no children.
    if (version == 2) children = in.U8();
    else if (version >= 3) children = in.U32LE();
    // A child list takes at least its version byte, so there cannot be more children than bytes
    // left.
    if (children > in.Remaining()) return false;
    for (uint32_t c = 0; c < children; ++c) {
      auto item = std::make_unique<TIEDicomTags>();
      if (!item->LoadItems(in, depth + 1)) return false;
      tag->Children.push_back(std::move(item));
    }
    tags_.push_back(std::move(tag));
  }
  return true;
}
