// Lets cells hold an immutable shared value (a style, a shared string)
// through a plain pointer instead of a handle of two: the value counts the
// cells that hold it, and while any does it keeps one handle to itself,
// which the cells hand out.  Cells belong to one thread, so the count is
// a plain one.  A copy of the value starts with no holders and all holder
// sets compare equal, so the value's own copies and comparisons are unchanged.
#pragma once

#include <cstddef>
#include <memory>

template <class T>
class TdxCellHolders {
 public:
  TdxCellHolders() = default;
  TdxCellHolders(const TdxCellHolders&) {}
  TdxCellHolders& operator=(const TdxCellHolders&) { return *this; }
  bool operator==(const TdxCellHolders&) const { return true; }

  // A new holder of the handle's value; nullptr for a null handle.
  static const T* Hold(const std::shared_ptr<const T>& handle) {
    if (!handle) return nullptr;
    const TdxCellHolders& h = handle->Holders;
    if (h.count_++ == 0) h.self_ = handle;
    return handle.get();
  }
  // One more holder of a value already held.
  static const T* Hold(const T* held) {
    if (held) ++held->Holders.count_;
    return held;
  }
  // The holder lets go; the last one drops the value's handle to itself
  // (which may free the value).
  static void Release(const T* held) {
    if (!held) return;
    const TdxCellHolders& h = held->Holders;
    if (--h.count_ == 0) std::shared_ptr<const T> last = std::move(h.self_);
  }
  // The handle of a held value.
  static const std::shared_ptr<const T>& Handle(const T* held) { return held->Holders.self_; }

 private:
  mutable size_t count_ = 0;
  mutable std::shared_ptr<const T> self_;
};
