// A dictionary from names to ordinal values (characters, numbers); names
// are compared exactly, case included.
#pragma once

#include "formats/common/Errors.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

template <class T>
class TdxNamedOrdinalDictionary {
 public:
  void Add(std::u16string name, T value) {
    if (items_.emplace(name, value).second) keys_.push_back(std::move(name));
  }
  bool TryGetValue(std::u16string_view name, T& value) const {
    const auto it = items_.find(std::u16string(name));
    if (it == items_.end()) return false;
    value = it->second;
    return true;
  }
  // An absent name raises EListError.
  T GetItem(std::u16string_view name) const {
    T value{};
    if (!TryGetValue(name, value)) throw EListError("Item not found");
    return value;
  }
  const std::vector<std::u16string>& Keys() const { return keys_; }
  size_t Count() const { return keys_.size(); }

 private:
  std::unordered_map<std::u16string, T> items_;
  std::vector<std::u16string> keys_;
};
