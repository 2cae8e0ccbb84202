// The texts of the notice panel that explains why a file is shown raw.
#pragma once

#include "viewers/ViewerComponents.h"

#include <QString>

namespace ktv::shell {

using viewers::TextViewMode;

struct FormatNotice {
  QString header;  // the strip's caption; empty: no notice
  QString text;    // plain text
};

// The notice after a successful text-viewer attempt: the hex notice when the
// viewer shows hex or nothing, the picture notice when it shows a picture,
// else none.  `ext` is the normalised extension ("" for none); the
// descriptions are those of the extension's rows (empty when fewer).
FormatNotice DecideNotice(TextViewMode mode, bool isImage, const QString& ext,
                          const QString& description1, const QString& description2,
                          bool multiPurpose1, bool multiPurpose2);

// The label's rich text for a plain notice text: escaped, so that markup in a
// file name shows as it is.
QString NoticeLabelHtml(const QString& text);

}  // namespace ktv::shell
