// Appending the content of another document (a DOCX alternative-format
// chunk, an RTF or HTML fragment read into a model of its own).
#pragma once

#include "components/richedit/model/DocumentModel.h"

namespace richedit {

// Appends the main story of source to target (a story of another model):
// paragraphs, runs, fields, bookmarks, permissions, tables, notes, pictures
// and floating objects.  Formatting is interned in the target's caches,
// styles are matched by name (added when missing), lists are added.  The
// source's last paragraph continues the target's current one.
void InsertDocumentModelContent(PieceTable& target, const DocumentModel& source);

}  // namespace richedit
