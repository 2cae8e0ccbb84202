// Registers every workbook format in registry order: the native snapshot
// format first, then the file formats.
#pragma once

void RegisterSpreadSheetFormats();
