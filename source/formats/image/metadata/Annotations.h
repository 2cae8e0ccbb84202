// Holders of the two annotation kinds of the parameter block: the TIFF
// imaging annotations (tag 32932) and the image pack's own annotation block.
// Their formats are read and written elsewhere; the parameter block only
// creates, clears, copies and asks whether they hold anything.
#pragma once

#include <string>

class TIERedorIvAnnot {
 public:
  void Clear() { data_.clear(); }
  bool IsEmpty() const { return data_.empty(); }
  void Assign(const TIERedorIvAnnot& source) { data_ = source.data_; }
  std::string& Data() { return data_; }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

class TIEImagingAnnot {
 public:
  void Clear() {
    data_.clear();
    objectCount_ = 0;
  }
  int ObjectCount() const { return objectCount_; }
  void SetObjectCount(int n) { objectCount_ = n; }
  void Assign(const TIEImagingAnnot& source) {
    data_ = source.data_;
    objectCount_ = source.objectCount_;
  }
  std::string& Data() { return data_; }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
  int objectCount_ = 0;
};
