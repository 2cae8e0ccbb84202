// A link of a PDF page.
#pragma once

#include <QRectF>
#include <QString>

namespace ktv::pdf {

// Its area as fractions of the unrotated page (0 to 1 from the top left),
// and either a web or mail address or a page of this document.  Launch
// actions and links to other files are not listed.
struct PdfLink {
  QRectF area;
  QString address;     // empty for a page link
  int targetPage = -1;  // from 0; -1 for an address
};

}  // namespace ktv::pdf
