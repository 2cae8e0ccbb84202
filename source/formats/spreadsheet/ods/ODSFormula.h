// OpenDocument formulas: the OpenFormula text behind "of:=", "oooc:=" or
// "msoxl:=" turned into the model's A1 formula text, which the model's
// parser then reads.  Bracketed references ("[.A1:.B2]", "[$Sheet1.$A$1]",
// "['My sheet'.A1]") become A1 references with their "$" markers kept;
// ";" separates arguments, "~" joins references into a union and "!"
// intersects them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TdxSpreadSheet;

namespace TdxSpreadSheetODSFormula {
// The model text ("=SUM(A1:A3)") of an OpenFormula text; false when the
// text has none of the prefixes or its brackets do not read.  A sheet the
// workbook lacks, or another file, gives "#REF!" in place of the
// reference (the file is added to the workbook's external links).
bool ToModelText(TdxSpreadSheet& book, std::u16string_view text, std::u16string& result);
// The model's formula text of an OpenFormula text as parsed and printed at
// A1 (defined names, print ranges, links); empty when it does not parse.
std::u16string Convert(TdxSpreadSheet& book, std::u16string_view text);
// The text split at the commas outside quotes and brackets, empty pieces dropped.
std::vector<std::u16string> ExtractParams(std::u16string_view text);
// The blank-separated ranges of an address list such as a print range
// ("Sheet1.A1:Sheet1.B2 'My sheet'.D4"), each as "of:=[" + range + "]".
std::vector<std::u16string> AddressListFormulas(std::u16string_view addresses);
// The OpenFormula text of an in-workbook link target without its "#"
// ("Sheet2.A1", "My sheet.A1:B2"): a sheet name with blanks is quoted.
std::u16string InWorkbookLinkFormula(std::u16string_view target);
}  // namespace TdxSpreadSheetODSFormula
