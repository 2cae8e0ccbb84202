// Property-set streams (the summary-information streams of compound files):
// sections identified by a format id, each with typed properties.
#pragma once

#include "formats/containers/ole/OleDocument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class TStream;

// A date and time as days since 1899-12-30 (fraction: time of day).
struct TdxPropertyDateTime {
  double days = 0;
  bool operator==(const TdxPropertyDateTime&) const = default;
};

// Null (std::monostate), integer, real, text or date-time.
using TdxPropertyValue = std::variant<std::monostate, int64_t, double, std::u16string, TdxPropertyDateTime>;

struct TdxOLEDocumentProperty {
  uint32_t ID = 0;
  TdxPropertyValue Value;
};

class TdxOLEDocumentPropertySetSection {
 public:
  explicit TdxOLEDocumentPropertySetSection(const TdxGUID& classId) : classId_(classId) {}
  const TdxGUID& ClassID() const { return classId_; }
  // Sets the value, appending the property when it is new.
  void Add(uint32_t id, TdxPropertyValue value);
  const TdxOLEDocumentProperty* Find(uint32_t id) const;
  // The value when present and not Null, else the default.
  TdxPropertyValue Get(uint32_t id, TdxPropertyValue defaultValue) const;
  void Remove(uint32_t id);
  const std::vector<TdxOLEDocumentProperty>& Properties() const { return properties_; }
  void Clear() { properties_.clear(); }

 private:
  TdxGUID classId_;
  std::vector<TdxOLEDocumentProperty> properties_;
};

class TdxOLEDocumentPropertySet {
 public:
  TdxOLEDocumentPropertySetSection& Add(const TdxGUID& fmtid);
  void Clear() { sections_.clear(); }
  TdxOLEDocumentPropertySetSection* Find(const TdxGUID& fmtid) const;
  TdxOLEDocumentPropertySetSection& GetSection(int index) const { return *sections_.at(static_cast<size_t>(index)); }
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  const TdxGUID& ClassID() const { return classId_; }
  void SetClassID(const TdxGUID& id) { classId_ = id; }

  // Raises EdxOLEDocument "The stream is not valid OLE Property Set." for a
  // damaged stream.
  void LoadFromStream(TStream& stream);
  // The property set must start at position 0 of the stream (offsets are
  // absolute).  Unsupported property ids raise "The %d property was not supported".
  void SaveToStream(TStream& stream) const;

 private:
  TdxGUID classId_{};
  std::vector<std::unique_ptr<TdxOLEDocumentPropertySetSection>> sections_;
};
