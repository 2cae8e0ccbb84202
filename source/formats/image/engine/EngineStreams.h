// Streams the engine puts between a caller's stream and a codec.
#pragma once

#include "formats/common/Stream.h"
#include "formats/common/WindowStream.h"

#include <algorithm>
#include <string>
#include <vector>

// The image that a stream header block announces: a window of the caller's
// stream (formats/common/WindowStream.h).
using TIEWindowStream = TWindowStream;

// TIEBufferedReadStream, the read-ahead wrapper, is the shared one.
#include "formats/image/streams/BufferedStream.h"

std::u16string IEToU16(const std::string& utf8);
std::string IEFromU16(const std::u16string& text);
