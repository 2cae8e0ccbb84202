// Writes a worksheet's conditional formats: the main form
// ("conditionalFormatting" with "cfRule" children, at their place in the
// worksheet) and the x14 extension list (data bars, and icon sets of the
// presets only the extension knows), as the last child of the worksheet.
// A data bar is in both: its main-form rule names the x14 rule by id.
// For the XLSX writer's worksheet builder to call.
#pragma once

#include "components/spreadsheet/model/SpreadSheet.h"
#include "formats/containers/xml/XmlWriter.h"

#include <functional>
#include <string>
#include <vector>

// The index of a rule's style in the writer's differential style list (added when new).
using TdxXLSXDifferentialStyleIndex = std::function<int(const TdxCellStyleHandle&)>;
// A new GUID in its braced upper-case text form.
using TdxXLSXGuidSource = std::function<std::u16string()>;

// Data bars, custom icon sets and the "3Triangles" and "5Boxes" presets.
bool dxXLSXIsConditionalFormattingExtensionRule(const TdxSpreadSheetConditionalFormattingRule& rule);
// One new GUID per extension rule of the view, by rule index (empty for the others).
std::vector<std::u16string> dxXLSXConditionalFormattingExtensionIds(const TdxSpreadSheetTableView& view,
                                                                    const TdxXLSXGuidSource& newGuid);
// ids: from dxXLSXConditionalFormattingExtensionIds, the same for both calls.
void dxXLSXWriteConditionalFormatting(ktv::TdxXmlWriter& writer, const TdxSpreadSheetTableView& view,
                                      const TdxXLSXDifferentialStyleIndex& dxfIndex, const std::vector<std::u16string>& ids);
// Writes "extLst" only when the sheet has extension rules.
void dxXLSXWriteConditionalFormattingExtensions(ktv::TdxXmlWriter& writer, const TdxSpreadSheetTableView& view,
                                                const std::vector<std::u16string>& ids);
// A GUID from the writer environment's random source (the system's by default).
std::u16string dxXLSXNewGuid();
