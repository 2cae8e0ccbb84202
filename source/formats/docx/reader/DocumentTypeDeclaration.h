// A part whose prolog holds a document type declaration: the XML reader
// reads none, so the declaration is taken out before the part is read and
// the general entities its internal subset declares as plain text are put in
// where the part refers to them.  Nothing outside the part is ever fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The part without its declaration and with its entities replaced; none
// when the part (UTF-8 or ASCII) declares no document type.  A reference to
// an entity the declaration keeps outside the file, declares with markup or
// does not declare, and entities that grow the part past a bound, raise
// EdxRichEditException naming the part and the entity.
std::optional<std::string> dxRemoveDocumentTypeDeclaration(std::string_view part, std::string_view partName);
