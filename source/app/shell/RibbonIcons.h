// The icon of each ribbon item of the main window: item name to freedesktop
// icon name (RibbonIcons.cpp).  Items without a row show their caption only.
#pragma once

#include <QHash>
#include <QString>

namespace ktv::shell {

const QHash<QString, QString>& RibbonIconNames();

}  // namespace ktv::shell
