// The parameter stream: a parameter block written to and read from a
// stream of its own (the multi-image container keeps one a frame). Version
// 115; the layout is the table of IOParamsStream.inc. Older versions are
// read field by field as the table's version numbers say.
#pragma once

#include <string>

class TIOParams;
class TStream;

inline constexpr char kIOParamsStreamMagic[] = "IEIOPARAMSMAGIC";
inline constexpr int32_t kIOParamsStreamVersion = 115;

// Writes the stream at the stream's position. Creates the block's objects
// made on first use (DICOM tags, imaging annotations, the ICC profiles).
void IOParamsSaveToStream(TIOParams& params, TStream& stream);
// Reads a stream written by IOParamsSaveToStream. With checkMagic a stream
// that does not start with the magic raises EFormatError ("Invalid TIOParams
// stream. ...") and the block is unchanged; without it the stream starts at
// the version. A truncated stream raises EReadError, the fields read
// before it kept; the stream is left after what was read.
void IOParamsLoadFromStream(TIOParams& params, TStream& stream, bool checkMagic);
void IOParamsSaveToFile(TIOParams& params, const std::string& fileName);
void IOParamsLoadFromFile(TIOParams& params, const std::string& fileName, bool checkMagic);
