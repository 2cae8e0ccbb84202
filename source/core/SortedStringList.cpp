/*
 * Keeps a string list in case-insensitive order without duplicates. Add, Find and Contains rely on
 * the same comparison; the binary search fails if the order is broken.
 */
#include "core/SortedStringList.h"

#include <algorithm>

void SortedStringList::Add(const QString& text) {
  // Lists are mostly filled in order (the stored lists are sorted).
  if (items_.isEmpty() || QString::compare(items_.last(), text, Qt::CaseInsensitive) < 0) {
    // Only a strictly greater text is appended; one equal to the last goes on to Find and is
    // dropped, so the first spelling stays.
    items_.append(text);
    return;
  }
  int index = 0;
  if (!Find(text, index)) items_.insert(index, text);
}

bool SortedStringList::Find(const QString& text, int& index) const {
  const auto it = std::lower_bound(items_.begin(), items_.end(), text,
                                   [](const QString& a, const QString& b) {
                                     return QString::compare(a, b, Qt::CaseInsensitive) < 0;
                                   });
  // When every item is smaller, this equals Count(), a valid place to insert but not to read.
  index = static_cast<int>(it - items_.begin());
  return it != items_.end() && QString::compare(*it, text, Qt::CaseInsensitive) == 0;
}

bool SortedStringList::Contains(const QString& text) const {
  int index = 0;
  return Find(text, index);
}

void SortedStringList::Delete(int index) {
  // An index out of range is ignored.
  if (index >= 0 && index < Count()) items_.removeAt(index);
}
