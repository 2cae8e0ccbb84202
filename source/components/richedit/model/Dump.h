// A stable text dump of a document model, for tests and ktvtool.
#pragma once

#include "components/richedit/model/DocumentModel.h"

#include <string>

namespace richedit {

std::string DumpDocument(const DocumentModel& model);
std::string ToUtf8(std::u16string_view text);

}  // namespace richedit
