// A string list kept sorted, compared without regard to case, that ignores an
// added string already present.
#pragma once

#include <QString>
#include <QStringList>

class SortedStringList {
 public:
  // Adds the string unless an equal one (ignoring case) is listed.
  void Add(const QString& text);
  // True and the index when an equal string (ignoring case) is listed;
  // otherwise false and the index where it would go.
  bool Find(const QString& text, int& index) const;
  bool Contains(const QString& text) const;
  void Delete(int index);
  void Clear() { items_.clear(); }

  int Count() const { return static_cast<int>(items_.size()); }
  const QString& operator[](int index) const { return items_[index]; }
  const QStringList& Strings() const { return items_; }
  QStringList::const_iterator begin() const { return items_.begin(); }
  QStringList::const_iterator end() const { return items_.end(); }

 private:
  QStringList items_;
};
