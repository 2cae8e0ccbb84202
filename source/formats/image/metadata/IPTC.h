// IPTC-IIM datasets of an image, read from and written to JPEG APP13
// markers (with the Photoshop resource header), TIFF tags and Photoshop
// resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/common/ByteReader.h"

class TIEIPTCInfoList {
 public:
  struct Item {
    int32_t RecordNumber = 0;
    int32_t DataSet = 0;
    std::string Data;
  };

  int Count() const { return int(items_.size()); }
  std::string StringItem(int index) const;
  void SetStringItem(int index, const std::string& value);
  int32_t RecordNumber(int index) const { return items_.at(size_t(index)).RecordNumber; }
  int32_t DataSet(int index) const { return items_.at(size_t(index)).DataSet; }
  void SetRecordNumber(int index, int32_t v);
  void SetDataSet(int index, int32_t v);
  const uint8_t* GetItemData(int index) const;
  int32_t GetItemLength(int index) const;

  int AddStringItem(int32_t record, int32_t dataSet, const std::string& value);
  int AddBufferItem(int32_t record, int32_t dataSet, int32_t length, const void* buffer);
  void InsertStringItem(int index, int32_t record, int32_t dataSet, const std::string& value);
  int IndexOf(int32_t record, int32_t dataSet) const;
  void DeleteItem(int index);
  void Clear();
  void Assign(const TIEIPTCInfoList* source);

  bool UserChanged() const { return userChanged_; }
  void SetUserChanged(bool v) { userChanged_ = v; }

  // The IPTC-IIM buffer; empty when there are no items.
  std::string SaveToStandardBuffer(bool withHeader) const;
  bool LoadFromStandardBuffer(const void* buffer, size_t length);

  // Private stream format of the parameter stream.
  void SaveToStream(std::string& out) const;
  bool LoadFromStream(ByteReader& in);

 private:
  std::vector<Item> items_;
  bool userChanged_ = false;
};

// Removes trailing zero characters and turns carriage returns into spaces.
std::string TidyIPTCStr(const std::string& text);

inline constexpr int kIPTCRecordApplication = 2;
inline constexpr int kIPTCKeywords = 25;
inline constexpr int kIPTCCaption = 120;
