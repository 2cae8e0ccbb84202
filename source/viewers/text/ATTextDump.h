// "ktvtool text ..." : prints the lines the file view lays out, without a
// display.  text dump FILE [--mode text|binary|hex|unicode|uhex]
// [--encoding N] [--offset N] [--lines N] [--wrap COLUMNS] [--width N]
// text find FILE TEXT [--case] [--words] [--backward] [--encoding N] [--first]:
// the offset and length of every hit.
#pragma once

#include <QStringList>
#include <QTextStream>

int RunTextTool(const QStringList& arguments, QTextStream& out, QTextStream& err);
