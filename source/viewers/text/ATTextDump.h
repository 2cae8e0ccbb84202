// "ktvtool text ..." : prints the lines the file view lays out, without a
// display.  text dump FILE [--mode text|binary|hex|unicode|uhex]
// [--encoding N] [--offset N] [--lines N] [--wrap COLUMNS] [--width N]
// text find FILE TEXT [--case] [--words] [--backward] [--encoding N] [--first]:
// the offset and length of every hit.
#pragma once

#include <QStringList>
#include <QTextStream>

#include <cstdint>

class TATBinHexCore;

int RunTextTool(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The lines of an opened view from offset on (maxLines < 0: all), as the
// dump prints them; 1 with the read error when the source fails or ends
// before its size, else 0.
int DumpView(TATBinHexCore& core, int64_t offset, int64_t maxLines, QTextStream& out, QTextStream& err);
