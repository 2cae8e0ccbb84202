// The text reader the HTML tokenizer and the CSS parsers read from: UTF-16
// text held in memory, read one code unit at a time through an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TdxTextReader {
 public:
  TdxTextReader() = default;
  explicit TdxTextReader(std::u16string text) : text_(std::move(text)) {}

  // The next code unit without consuming it, -1 at the end.
  int32_t Peek() const { return position_ < text_.size() ? int32_t(text_[position_]) : -1; }
  // The code unit n places after the next one, -1 past the end.
  int32_t PeekAhead(size_t n) const {
    return position_ + n < text_.size() ? int32_t(text_[position_ + n]) : -1;
  }
  // Consumes one code unit, -1 at the end.
  int32_t Read() { return position_ < text_.size() ? int32_t(text_[position_++]) : -1; }
  bool AtEnd() const { return position_ >= text_.size(); }

  size_t Position() const { return position_; }
  const std::u16string& Text() const { return text_; }
  std::u16string_view Slice(size_t from, size_t to) const { return std::u16string_view(text_).substr(from, to - from); }

 private:
  std::u16string text_;
  size_t position_ = 0;
};
