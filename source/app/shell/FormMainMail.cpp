// The mail attachment panel: the parts of a mail container (winmail.dat),
// listed in PanelEmbedded in place of a viewer.
#include "app/shell/FormMain.h"

namespace ktv::shell {

bool TFormMain::ShowMailParts(const QString& ext, const QString& file) {
  if (ext != QLatin1String(".DAT")) return false;
  // The mail reader that recognises a container is not built yet.
  return false;
}

}  // namespace ktv::shell
