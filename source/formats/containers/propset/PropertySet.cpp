/*
 * Converts property-set streams to and from sections of typed properties. LoadFromStream reads a
 * header, a table of section offsets and, in each section, a table of ids and offsets before the
 * values, and reports damage as EdxOLEDocument. SaveToStream builds the same layout in memory and
 * patches offsets in as they become known. Both directions find the text encoding through the code
 * page property of the section handled so far, so that property has to come before the strings it
 * governs.
 */
#include "formats/containers/propset/PropertySet.h"

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"

#include <cmath>
#include <cstring>
#include <cstdio>

namespace {

const char* const kInvalid = "The stream is not valid OLE Property Set.";

enum : uint32_t {
  VT_EMPTY = 0, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_BSTR = 8, VT_UI1 = 16, VT_I8 = 20,
  VT_LPSTR = 30, VT_FILETIME = 64,
};
constexpr uint32_t kCodePageProperty = 1;
constexpr uint32_t kUnicodeCodePage = 1200;
// Days from 1601-01-01 (FILETIME) to 1899-12-30 (date-time zero).
constexpr double kFileTimeEpochDays = 109205.0;
constexpr double kTicksPerMillisecond = 10000.0;
constexpr double kMillisecondsPerDay = 86400000.0;

// Code pages are stored as a signed 16-bit value, so the cast undoes the sign: 65001 is read back
// as -535 and becomes 65001 again. A missing or non-integer property gives 0.
uint32_t SectionCodePage(const TdxOLEDocumentPropertySetSection& section) {
  const TdxOLEDocumentProperty* p = section.Find(kCodePageProperty);
  if (!p) return 0;
  if (auto v = std::get_if<int64_t>(&p->Value)) return static_cast<uint16_t>(*v);
  return 0;
}

// A code page the library rejects falls back to the ANSI encoding, so an odd value does not fail
// the whole load or save.
const TEncoding* EncodingOf(uint32_t codePage) {
  try {
    return TdxEncoding::GetEncoding(codePage);
  } catch (const EInvalidArgument&) {
    return TdxEncoding::ANSI();
  }
}

// Integers of every width widen to int64_t and both real types to double, so the stored width is
// not remembered. An unhandled type becomes Null without consuming its data, which is harmless
// because LoadFromStream seeks to each property by offset.
TdxPropertyValue ReadValue(ByteReader& r, const TdxOLEDocumentPropertySetSection& section) {
  uint32_t type = r.U32LE() & 0xFFFF;
  switch (type) {
    case VT_I2: return int64_t(r.I16LE());
    case VT_I4: return int64_t(r.I32LE());
    case VT_R4: {
      uint32_t bits = r.U32LE();
      float f;
      std::memcpy(&f, &bits, 4);
      return double(f);
    }
    case VT_R8: {
      uint64_t bits = r.U64LE();
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case VT_BSTR:
    case VT_LPSTR: {
      // The section holds only the properties read before this one, so a code page listed later
      // has no effect on this string.
      uint32_t codePage = SectionCodePage(section);
      // The count is in bytes (a UTF-16 string's too) and holds the terminator.
      uint32_t count = r.U32LE();
      std::span<const uint8_t> bytes = r.View(count);
      // The decoded text still includes its terminator; the trimming loop removes it together with
      // trailing spaces and control characters.
      std::u16string text = EncodingOf(codePage)->GetString(bytes.data(), bytes.size());
      while (!text.empty() && text.back() <= 32) text.pop_back();
      return text;
    }
    case VT_UI1: return int64_t(r.U8());
    case VT_I8: return r.I64LE();
    case VT_FILETIME: {
      uint64_t ticks = r.U64LE();
      // Ticks are 100 ns units and any part below a millisecond is dropped. For example,
      // 864000000000 ticks are 86400000 ms, one day, which gives 1 - 109205 = -109204.
      double milliseconds = std::floor(double(ticks) / kTicksPerMillisecond);
      return TdxPropertyDateTime{milliseconds / kMillisecondsPerDay - kFileTimeEpochDays};
    }
    default: return std::monostate{};
  }
}

// Reals are cut toward zero; Null, text and date-times give 0.
int64_t AsInteger(const TdxPropertyValue& v) {
  if (auto i = std::get_if<int64_t>(&v)) return *i;
  if (auto d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return 0;
}

std::u16string AsText(const TdxPropertyValue& v) {
  if (auto s = std::get_if<std::u16string>(&v)) return *s;
  return {};
}

double AsDays(const TdxPropertyValue& v) {
  if (auto t = std::get_if<TdxPropertyDateTime>(&v)) return t->days;
  if (auto d = std::get_if<double>(&v)) return *d;
  return 0;
}

// Every value is padded to a multiple of 4 bytes.
void WriteValue(ByteWriter& w, const TdxOLEDocumentProperty& p, const TdxOLEDocumentPropertySetSection& section) {
  // The id alone selects the stored type and the value is converted to fit, so text held under an
  // integer id is written as 0.
  const uint32_t id = p.ID;
  if (id == kCodePageProperty) {
    w.U32LE(VT_I2);
    w.U16LE(static_cast<uint16_t>(AsInteger(p.Value)));
    w.U16LE(0);
  } else if (id == 14 || id == 15 || id == 16 || id == 19) {
    w.U32LE(VT_I4);
    w.U32LE(static_cast<uint32_t>(AsInteger(p.Value)));
  } else if ((id >= 2 && id <= 9) || id == 18) {
    w.U32LE(VT_LPSTR);
    uint32_t codePage = SectionCodePage(section);
    std::vector<uint8_t> bytes = EncodingOf(codePage)->GetBytes(AsText(p.Value));
    // An empty string is a zero count with no terminator, which already ends on a 4-byte boundary.
    if (bytes.empty()) {
      w.U32LE(0);
      return;
    }
    // The count covers the terminator but not the padding. In a single-byte code page "abcd" has
    // count 5 and takes 8 bytes.
    bytes.insert(bytes.end(), codePage == kUnicodeCodePage ? 2 : 1, 0);
    w.U32LE(static_cast<uint32_t>(bytes.size()));
    w.Append(bytes);
    w.Align(4);
  } else if (id >= 10 && id <= 13) {
    w.U32LE(VT_FILETIME);
    // Rounding to whole milliseconds absorbs the error of the fractional day. Day 0 becomes
    // 9435312000000 ms, while a moment at or before 1601-01-01 is written as 0.
    double milliseconds = std::round((AsDays(p.Value) + kFileTimeEpochDays) * kMillisecondsPerDay);
    w.U64LE(milliseconds > 0 ? static_cast<uint64_t>(milliseconds * kTicksPerMillisecond) : 0);
  } else {
    char message[64];
    std::snprintf(message, sizeof message, "The %u property was not supported", id);
    // The exception leaves the target stream untouched, since SaveToStream writes to it only at
    // the very end.
    throw EdxOLEDocument(message);
  }
}

}  // namespace

// ---- sections ---------------------------------------------------------------

void TdxOLEDocumentPropertySetSection::Add(uint32_t id, TdxPropertyValue value) {
  // A known id keeps its place in the list, which matters because list order decides which strings
  // follow the code page when saving.
  for (auto& p : properties_)
    if (p.ID == id) {
      p.Value = std::move(value);
      return;
    }
  properties_.push_back({id, std::move(value)});
}

// The pointer refers into the vector, so a later Add, Remove or Clear can invalidate it.
const TdxOLEDocumentProperty* TdxOLEDocumentPropertySetSection::Find(uint32_t id) const {
  for (const auto& p : properties_)
    if (p.ID == id) return &p;
  return nullptr;
}

TdxPropertyValue TdxOLEDocumentPropertySetSection::Get(uint32_t id, TdxPropertyValue defaultValue) const {
  const TdxOLEDocumentProperty* p = Find(id);
  if (!p || std::holds_alternative<std::monostate>(p->Value)) return defaultValue;
  return p->Value;
}

void TdxOLEDocumentPropertySetSection::Remove(uint32_t id) {
  std::erase_if(properties_, [id](const TdxOLEDocumentProperty& p) { return p.ID == id; });
}

// ---- property set --------------------------------------------------------------

TdxOLEDocumentPropertySetSection& TdxOLEDocumentPropertySet::Add(const TdxGUID& fmtid) {
  // Sections are held by pointer, so returned references survive later additions. A repeated
  // format id adds a second section, and Find returns the first.
  sections_.push_back(std::make_unique<TdxOLEDocumentPropertySetSection>(fmtid));
  return *sections_.back();
}

TdxOLEDocumentPropertySetSection* TdxOLEDocumentPropertySet::Find(const TdxGUID& fmtid) const {
  for (const auto& s : sections_)
    if (s->ClassID() == fmtid) return s.get();
  return nullptr;
}

void TdxOLEDocumentPropertySet::LoadFromStream(TStream& stream) {
  // Old sections go before anything is checked, so after an exception the object may hold a partly
  // loaded set.
  Clear();
  std::vector<uint8_t> bytes = stream.ReadAll();
  try {
    ByteReader r(bytes);
    if (r.U16LE() != 0xFFFE || r.U16LE() != 0) throw EdxOLEDocument(kInvalid);
    r.Skip(4);
    r.Read(classId_.data(), 16);
    int32_t count = r.I32LE();
    // Every section needs its 20-byte table entry: a count beyond that lies.
    if (count < 0 || static_cast<size_t>(count) > r.Remaining() / 20) throw EdxOLEDocument(kInvalid);
    struct Entry {
      TdxGUID fmtid;
      uint32_t offset;
    };
    std::vector<Entry> table(static_cast<size_t>(count));
    for (auto& e : table) {
      r.Read(e.fmtid.data(), 16);
      e.offset = r.U32LE();
    }
    for (const auto& e : table) {
      TdxOLEDocumentPropertySetSection& section = Add(e.fmtid);
      r.Seek(e.offset);
      // Property offsets count from the section's start, not from the stream's. The stored section
      // size is skipped and plays no part in the checks.
      const size_t start = e.offset;
      r.Skip(4);
      uint32_t properties = r.U32LE();
      // Each table entry takes 8 bytes, so 80 remaining bytes allow at most 10 properties;
      // checking first keeps a false count from causing a huge allocation.
      if (properties > r.Remaining() / 8) throw EdxOLEDocument(kInvalid);
      std::vector<std::pair<uint32_t, uint32_t>> ids(properties);
      for (auto& [id, offset] : ids) {
        id = r.U32LE();
        offset = r.U32LE();
      }
      for (const auto& [id, offset] : ids) {
        // Comparing with the space left after start avoids an overflow that adding the two offsets
        // first could cause.
        if (offset > bytes.size() - start) throw EdxOLEDocument(kInvalid);
        r.Seek(start + offset);
        section.Add(id, ReadValue(r, section));
      }
    }
  } catch (const EEndOfData&) {
    throw EdxOLEDocument(kInvalid);
  }
}

void TdxOLEDocumentPropertySet::SaveToStream(TStream& stream) const {
  ByteWriter w;
  w.U16LE(0xFFFE);
  w.U16LE(0);
  w.U32LE(0x00020A04);
  w.Append(classId_.data(), 16);
  w.U32LE(static_cast<uint32_t>(sections_.size()));
  // The fixed header is 28 bytes, so the table starts at 28 and, with one section, that section
  // starts at 48.
  const size_t tableAt = w.Size();
  w.Fill(0, 20 * sections_.size());
  for (size_t s = 0; s < sections_.size(); ++s) {
    const auto& section = *sections_[s];
    const size_t start = w.Size();
    w.PatchBytes(tableAt + 20 * s, section.ClassID().data(), 16);
    w.PatchU32LE(tableAt + 20 * s + 16, static_cast<uint32_t>(start));
    // Placeholder for the section size, patched once all values are written.
    w.U32LE(0);
    w.U32LE(static_cast<uint32_t>(section.Properties().size()));
    const size_t idsAt = w.Size();
    w.Fill(0, 8 * section.Properties().size());
    // A code page applies to the strings written after it, as when reading.
    TdxOLEDocumentPropertySetSection sofar(section.ClassID());
    for (size_t i = 0; i < section.Properties().size(); ++i) {
      const auto& p = section.Properties()[i];
      w.PatchU32LE(idsAt + 8 * i, p.ID);
      // With two properties the first value lies at offset 24: 8 bytes of section head plus two
      // 8-byte table entries.
      w.PatchU32LE(idsAt + 8 * i + 4, static_cast<uint32_t>(w.Size() - start));
      WriteValue(w, p, sofar);
      sofar.Add(p.ID, p.Value);
    }
    w.PatchU32LE(start, static_cast<uint32_t>(w.Size() - start));
  }
  stream.WriteBuffer(w.Bytes().data(), static_cast<int64_t>(w.Size()));
}
