// Temporary files of the document writers (the PDF builder's image data).
// The program names the folder, its private temporary folder, through a
// provider set at start-up; the format code links no platform layer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "formats/common/Stream.h"

// The provider answers the folder to use, or an empty text for none; it is
// asked for every new file. No provider: no temporary files.
void IESetDocumentTempFolder(std::function<std::string()> provider);

// A new temporary file with no name in the folder (removed when the stream
// is freed, also after a crash), or null when no folder is set. Raises
// EFormatError when the folder does not take the file.
std::unique_ptr<TStream> IECreateDocumentTempFile();
