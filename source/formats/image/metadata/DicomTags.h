// The DICOM data set of an image as a tree of tags: group, element, value
// representation, raw value bytes and, for sequences, one nested list per
// item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/common/ByteReader.h"
#include "formats/common/ByteWriter.h"

enum TIEDicomTagType : uint8_t {
  dvAE, dvAS, dvAT, dvCS, dvDA, dvDS, dvDT, dvFD, dvFL, dvIS, dvLO, dvLT, dvOB, dvOF, dvOW, dvPN,
  dvSH, dvSL, dvSQ, dvSS, dvST, dvTM, dvUI, dvUL, dvUN, dvUR, dvUS, dvUT, dvUSorSS, dvUnknown
};

TIEDicomTagType DicomStrToTag(const std::string& code);
std::string DicomTagToStr(TIEDicomTagType type);

// The value representation of a tag from the DICOM dictionary; false for a
// tag it does not know. The DICOM codec installs the full dictionary; until
// then a small built-in table of the tags the image engine itself writes
// answers.
using TIEDicomDictionaryLookup = bool (*)(uint16_t group, uint16_t element, TIEDicomTagType& type);
void IESetDicomDictionary(TIEDicomDictionaryLookup lookup);
bool IEDicomGetTagType(uint16_t group, uint16_t element, TIEDicomTagType& type);

class TIEDicomTags;

struct TIEDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  TIEDicomTagType DataType = dvUnknown;
  std::string Data;  // the value as stored in the file; empty when none
  std::vector<std::unique_ptr<TIEDicomTags>> Children;  // sequence items

  int32_t DataLen() const { return int32_t(Data.size()); }
  std::unique_ptr<TIEDicomTag> Clone() const;
};

class TIEDicomTags {
 public:
  using Items = std::vector<std::unique_ptr<TIEDicomTags>>;

  int Count() const { return int(tags_.size()); }
  bool Sorted() const { return sorted_; }
  void SetSorted(bool v) { sorted_ = v; }
  void Clear();

  const TIEDicomTag* GetTag(int index) const;
  const TIEDicomTag* GetTag(uint16_t group, uint16_t element) const;
  int IndexOf(uint16_t group, uint16_t element) const;
  const Items* GetTagChildren(int index) const;
  const Items* GetTagChildren(uint16_t group, uint16_t element) const;
  std::string GetTagString(int index) const;  // UTF-8
  std::string GetTagString(uint16_t group, uint16_t element) const;
  double GetTagNumeric(int index, double fallback) const;
  double GetTagNumeric(uint16_t group, uint16_t element, double fallback) const;

  int AddTag(uint16_t group, uint16_t element, TIEDicomTagType type, const void* data, int32_t length,
             Items children = {});
  int SetTag(std::unique_ptr<TIEDicomTag> tag, bool replaceIfExist);
  // These raise EIEException "Tag gggg,eeee cannot be a number|string|byte
  // string" when the dictionary's representation does not fit the value.
  void SetTagNumeric(uint16_t group, uint16_t element, double value, bool replaceIfExist);
  void SetTagString(uint16_t group, uint16_t element, const std::string& utf8, bool replaceIfExist);
  void SetTagByteBuffer(uint16_t group, uint16_t element, const void* buffer, int32_t length, bool replaceIfExist);
  void CopyTag(const TIEDicomTags& source, int index);
  void CopyTag(const TIEDicomTags& source, uint16_t group, uint16_t element);
  void DeleteTag(int index);
  void DeleteTag(uint16_t group, uint16_t element, bool deleteAllInstances);
  void DeleteGroup(uint16_t group);
  // The list (this one or a nested one) holding the tag, searched depth
  // first; null and index -1 when none.
  const TIEDicomTags* FindNestedTag(uint16_t group, uint16_t element, int& index) const;
  void AnonymizeTag(uint16_t group, uint16_t element, const std::string& text);
  void Assign(const TIEDicomTags& source);

  std::string CharacterSet() const;
  void SetCharacterSet(const std::string& value);

  void SaveToStream(std::string& out) const;
  // Loads into a new list and takes it over only when the whole stream is
  // sound; false (and the list unchanged) otherwise.
  bool LoadFromStream(ByteReader& in);

 private:
  bool LoadItems(ByteReader& in, int depth);
  void SaveItems(ByteWriter& out) const;
  std::string DecodeText(const TIEDicomTag& tag) const;

  std::vector<std::unique_ptr<TIEDicomTag>> tags_;
  bool sorted_ = true;
  mutable bool charsetCached_ = false;
  mutable std::string charset_;
};
