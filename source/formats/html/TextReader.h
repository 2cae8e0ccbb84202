// The text reader the HTML tokenizer and the CSS parsers read from: UTF-16
// text held in memory, read one code unit at a time through an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TdxTextReader {
 public:
  TdxTextReader() : TdxTextReader(std::u16string()) {}
  explicit TdxTextReader(std::u16string text)
      : source_(std::make_shared<const std::u16string>(std::move(text))), text_(*source_) {}

  // The next code unit without consuming it, -1 at the end.
  int32_t Peek() const { return position_ < text_.size() ? int32_t(text_[position_]) : -1; }
  // The code unit n places after the next one, -1 past the end.
  int32_t PeekAhead(size_t n) const {
    return position_ + n < text_.size() ? int32_t(text_[position_ + n]) : -1;
  }
  // Consumes one code unit, -1 at the end.
  int32_t Read() { return position_ < text_.size() ? int32_t(text_[position_++]) : -1; }
  bool AtEnd() const { return position_ >= text_.size(); }
  // The index of the first code unit at or after the position that the
  // predicate accepts, or the text's size.
  template <class Stop>
  size_t Find(Stop stop) const {
    size_t i = position_;
    while (i < text_.size() && !stop(text_[i])) ++i;
    return i;
  }
  // Consumes the code units up to the index.
  void AdvanceTo(size_t index) { position_ = index < text_.size() ? index : text_.size(); }

  size_t Position() const { return position_; }
  const std::u16string& Text() const { return text_; }
  std::u16string_view Slice(size_t from, size_t to) const { return std::u16string_view(text_).substr(from, to - from); }
  // The text, shared with what keeps pieces of it (the tokenizer's elements).
  const std::shared_ptr<const std::u16string>& Source() const { return source_; }

 private:
  std::shared_ptr<const std::u16string> source_;
  const std::u16string& text_;
  size_t position_ = 0;
};
