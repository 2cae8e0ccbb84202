// The HTML clipboard form: a block with the "HTML Format" header
// (StartHTML, StartFragment, EndFragment, SourceURL) or plain text/html, and
// the import of its fragment into a model of its own.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <cstdint>
#include <string>
#include <vector>

class TdxHtmlClipboardData {
 public:
  // Reading stops at the first NUL.  A block with neither StartHTML nor
  // StartFragment stays empty.
  explicit TdxHtmlClipboardData(const std::vector<uint8_t>& content);
  bool IsEmpty() const { return FEmpty; }
  const std::u16string& HtmlContent() const { return FHtmlContent; }
  const std::u16string& SourceUri() const { return FSourceUri; }
  // Characters of HtmlContent.
  int32_t StartFragment() const { return FStartFragment; }
  int32_t EndFragment() const { return FEndFragment; }

 private:
  std::u16string FHtmlContent, FSourceUri;
  int32_t FStartFragment = 0, FEndFragment = 0;
  bool FEmpty = true;
};

// Whether the bytes begin with the "HTML Format" header (a "Version:" line).
bool HasHtmlClipboardHeader(const std::vector<uint8_t>& content);

// The document the clipboard's text/html stands for: the header's fragment
// when there is one, else the whole text; nothing after the first NUL.
// The fragment alone stays in the model.
void ImportHtmlClipboardContent(richedit::DocumentModel& model, const std::vector<uint8_t>& content);
