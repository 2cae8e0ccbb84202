/*
 * Builds the filter strings of file dialogs and matches file extensions against a filter. Each
 * filter renders itself as a description and its patterns, and the collection joins these pieces
 * with bars in insertion order. The built-in filters are shared constants, so callers that need
 * their own object use Clone.
 */
#include "formats/containers/richtext/FileDialogFilter.h"

namespace {
// Folds ASCII only: R (82) becomes r (114), while letters outside A to Z must match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
}  // namespace

// Makes a list of one entry even when the extension is empty, so ToString does not fall back to
// AllFiles for it.
TdxFileDialogFilter::TdxFileDialogFilter(std::u16string description, std::u16string extension)
    : FDescription(std::move(description)), FExtensions{std::move(extension)} {}

TdxFileDialogFilter::TdxFileDialogFilter(std::u16string description, std::vector<std::u16string> extensions)
    : FDescription(std::move(description)), FExtensions(std::move(extensions)) {}

std::unique_ptr<TdxFileDialogFilter> TdxFileDialogFilter::Clone() const {
  return std::make_unique<TdxFileDialogFilter>(FDescription, FExtensions);
}

std::unique_ptr<TdxFileDialogFilter> TdxFileDialogFilter::Clone(const TdxFileDialogFilter* filter) {
  return filter ? filter->Clone() : nullptr;
}

void TdxFileDialogFilter::AppendExtension(std::u16string& builder, const std::u16string& extension) {
  builder += u"*.";
  builder += extension;
}

void TdxFileDialogFilter::AppendExtensions(std::u16string& builder) const {
  for (size_t i = 0; i < FExtensions.size(); ++i) {
    if (i) builder += u"; ";
    AppendExtension(builder, FExtensions[i]);
  }
}

// The patterns appear twice, first as text for the user and then as the part that selects files:
// "Rich Text Format (*.rtf)|*.rtf".
std::u16string TdxFileDialogFilter::GetFilterString() const {
  std::u16string patterns;
  AppendExtensions(patterns);
  return FDescription + u" (" + patterns + u")|" + patterns;
}

std::u16string TdxFileDialogFilter::ToString() const {
  // Calls GetFilterString on AllFiles, whose single extension is "*", giving "All Files
  // (*.*)|*.*".
  return FExtensions.empty() ? AllFiles().GetFilterString() : GetFilterString();
}

bool TdxFileDialogFilter::HasExtension(std::u16string_view extension) const {
  for (const std::u16string& e : FExtensions) {
    // The equal length checked here keeps the index into the argument in range below.
    if (e.size() != extension.size()) continue;
    bool equal = true;
    for (size_t i = 0; i < e.size() && equal; ++i) equal = Fold(e[i]) == Fold(extension[i]);
    if (equal) return true;
  }
  return false;
}

const TdxFileDialogFilter& TdxFileDialogFilter::AllFiles() {
  // Created on the first call and kept until exit, so other static initializers can use it
  // regardless of their order.
  static const TdxFileDialogFilter filter(u"All Files", u"*");
  return filter;
}
const TdxFileDialogFilter& TdxFileDialogFilter::Rtf() {
  static const TdxFileDialogFilter filter(u"Rich Text Format", u"rtf");
  return filter;
}
const TdxFileDialogFilter& TdxFileDialogFilter::OpenXml() {
  static const TdxFileDialogFilter filter(u"Word Document", u"docx");
  return filter;
}
const TdxFileDialogFilter& TdxFileDialogFilter::Html() {
  static const TdxFileDialogFilter filter(u"HyperText Markup Language Format", std::vector<std::u16string>{u"htm", u"html"});
  return filter;
}
const TdxFileDialogFilter& TdxFileDialogFilter::Doc() {
  static const TdxFileDialogFilter filter(u"Word 97-2003 Document", u"doc");
  return filter;
}

void TdxFileDialogFilterCollection::Add(std::unique_ptr<TdxFileDialogFilter> filter) {
  // The raw pointer must be taken before the move, which leaves the parameter null. Moving the
  // owner does not move the filter, so the pointer stays valid when the vectors grow.
  items_.push_back(filter.get());
  owned_.push_back(std::move(filter));
}

std::u16string TdxFileDialogFilterCollection::CreateFilterString() const {
  std::u16string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += u"|";
    out += items_[i]->ToString();
  }
  return out;
}
