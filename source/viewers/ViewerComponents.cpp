/*
 * Picks a document's load by its upper-case extension and keeps the one table of viewer makers,
 * created on first use.
 */
#include "viewers/ViewerComponents.h"

namespace ktv::viewers {

void DocumentViewer::LoadByExtension(const QString& file, const QString& ext) {
  if (ext == QLatin1String(".DOT"))
    LoadDocumentTemplate(file, kFormatDoc);
  else if (ext == QLatin1String(".DOTX"))
    LoadDocumentTemplate(file, kFormatOpenXml);
  else
    LoadDocument(file);
}

ViewerMakers& RegisteredViewers() {
  static ViewerMakers makers;
  return makers;
}

}  // namespace ktv::viewers
