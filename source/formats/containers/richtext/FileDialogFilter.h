// The open and save dialog filter of a format and the list of filters that
// becomes a dialog's filter string ("Description (*.a; *.b)|*.a; *.b|...").
#pragma once

#include <memory>
#include <string>
#include <vector>

class TdxFileDialogFilter {
 public:
  TdxFileDialogFilter() = default;
  TdxFileDialogFilter(std::u16string description, std::u16string extension);
  TdxFileDialogFilter(std::u16string description, std::vector<std::u16string> extensions);

  const std::u16string& Description() const { return FDescription; }
  const std::vector<std::u16string>& Extensions() const { return FExtensions; }
  std::unique_ptr<TdxFileDialogFilter> Clone() const;
  static std::unique_ptr<TdxFileDialogFilter> Clone(const TdxFileDialogFilter* filter);

  void AppendExtensions(std::u16string& builder) const;
  static void AppendExtension(std::u16string& builder, const std::u16string& extension);
  std::u16string GetFilterString() const;
  // A filter without extensions renders as AllFiles.
  std::u16string ToString() const;
  // Case-insensitive; the extension without its dot.
  bool HasExtension(std::u16string_view extension) const;

  static const TdxFileDialogFilter& AllFiles();
  static const TdxFileDialogFilter& Rtf();
  static const TdxFileDialogFilter& OpenXml();
  static const TdxFileDialogFilter& Html();
  static const TdxFileDialogFilter& Doc();

 private:
  std::u16string FDescription;
  std::vector<std::u16string> FExtensions;
};

class TdxFileDialogFilterCollection {
 public:
  // Owning lists keep clones; the others point at filters owned elsewhere.
  void Add(std::unique_ptr<TdxFileDialogFilter> filter);
  void Add(const TdxFileDialogFilter* filter) { items_.push_back(filter); }
  int Count() const { return int(items_.size()); }
  const TdxFileDialogFilter& operator[](int i) const { return *items_.at(size_t(i)); }
  std::u16string CreateFilterString() const;
  std::u16string ToString() const { return CreateFilterString(); }

 private:
  std::vector<std::unique_ptr<TdxFileDialogFilter>> owned_;
  std::vector<const TdxFileDialogFilter*> items_;
};
