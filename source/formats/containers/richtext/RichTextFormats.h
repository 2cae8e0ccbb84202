// Start-up and end of the document formats: registers every format unit's
// import and export entries in the fixed order (RTF, plain text, DOC, DOCX,
// HTML).  Each format adds its own call here when it exists.
#pragma once

void RegisterDocumentFormats();
void UnregisterDocumentFormats();
