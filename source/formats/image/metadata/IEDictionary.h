// Name/value options and results of the parameter block: text values and
// named sub-dictionaries (the parsed XMP packet lives under "XMP").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class TIEDictionary {
 public:
  void Clear() {
    values_.clear();
    children_.clear();
  }
  bool IsEmpty() const { return values_.empty() && children_.empty(); }
  void Insert(const std::string& key, const std::string& value) { values_[key] = value; }
  void Insert(const std::string& key, std::unique_ptr<TIEDictionary> child) { children_[key] = std::move(child); }
  bool Contains(const std::string& key) const { return values_.count(key) || children_.count(key); }
  std::string GetString(const std::string& key, const std::string& fallback = {}) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  TIEDictionary* GetDictionary(const std::string& key) const {
    auto it = children_.find(key);
    return it == children_.end() ? nullptr : it->second.get();
  }
  void Remove(const std::string& key) {
    values_.erase(key);
    children_.erase(key);
  }
  // The text values and the sub-dictionaries, in key order.
  const std::map<std::string, std::string>& Values() const { return values_; }
  const std::map<std::string, std::unique_ptr<TIEDictionary>>& Children() const { return children_; }
  void Assign(const TIEDictionary& source) {
    values_ = source.values_;
    children_.clear();
    for (const auto& [k, v] : source.children_) {
      auto copy = std::make_unique<TIEDictionary>();
      copy->Assign(*v);
      children_[k] = std::move(copy);
    }
  }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::unique_ptr<TIEDictionary>> children_;
};

// Parses an XMP packet into a dictionary; installed by the XMP code. Without
// it the packet is kept as text only.
using TIEXmpParser = std::function<std::unique_ptr<TIEDictionary>(const std::string& packet)>;
void IESetXmpParser(TIEXmpParser parser);
const TIEXmpParser& IEXmpParser();
