// The maker-note tag list of the EXIF group: one TIFF directory held as its
// raw bytes with the byte order it was read in. The TIFF code fills and
// parses it; the parameter block only creates, clears, copies and counts it.
#pragma once

#include <cstdint>
#include <string>

class TIETagsHandler {
 public:
  void Clear() {
    data_.clear();
    littleEndian_ = true;
  }
  void Assign(const TIETagsHandler& source) {
    data_ = source.data_;
    littleEndian_ = source.littleEndian_;
  }
  bool IsEmpty() const { return data_.empty(); }
  std::string& Data() { return data_; }
  const std::string& Data() const { return data_; }
  bool LittleEndian() const { return littleEndian_; }
  void SetLittleEndian(bool v) { littleEndian_ = v; }

 private:
  std::string data_;
  bool littleEndian_ = true;
};
