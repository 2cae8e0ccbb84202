// PostScript level 2 documents, one image a page: a header, pages added one
// by one, a trailer; and the ASCII85 and run-length encoders of the page
// data (the PDF writer uses the run-length encoder too).
//
// Text lines are ASCII and end in CR LF. Pages take ie24RGB and ie1g
// bitmaps; any other pixel format is drawn from a 24-bit copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/imaging/IEBitmap.h"
#include "formats/common/Stream.h"
#include "formats/image/metadata/IOParams.h"
#include "formats/image/metadata/ProgressRec.h"

// The document between IEPostScriptCreate and IEPostScriptClose.
struct TIEPostScriptDocument {
  int64_t PagesLinePosition = 0;  // the "%%Pages: " line
  int64_t NextPagePosition = 0;   // where the next page or the trailer goes
};

// Writes the header at the stream's position (PS_Title, PS_PaperWidth,
// PS_PaperHeight). Stream errors raise.
std::unique_ptr<TIEPostScriptDocument> IEPostScriptCreate(TStream& stream, TIOParams& params);
// Adds one page holding the bitmap fitted into the paper, with
// PS_Compression (a bilevel page asked for JPEG is written as Group 4).
// Sets BitsPerSample and SamplesPerPixel. An empty bitmap, a failed JPEG
// encoding or a short write set the abort flag; nothing of a page whose data
// could not be made is written.
void IEPostScriptSave(TIEPostScriptDocument& document, TStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress);
// Writes the trailer after the last page and ends the document.
void IEPostScriptClose(std::unique_ptr<TIEPostScriptDocument> document, TStream& stream);
// A one-page document: create, save, close.
void IEPostScriptSaveOneStep(TStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// ASCII85 of length bytes from input (advanced past them), appended to
// output as one block: groups of 4 bytes (a zero group as "z"), a line break
// once a line holds more than 74 characters, and the end marker "~>" with a
// line break. characters grows by the group characters written; the result
// is every byte written.
size_t IEASCII85EncodeBlock(const uint8_t*& input, size_t length, std::vector<uint8_t>& output,
                            int64_t& characters);
// The matching decoder: reads from input (advanced past what it took) up to
// the end marker or the end of the length bytes, white space ignored.
// False on a character outside the encoding, a misplaced "z", a group above
// 2^32 - 1 or a final group of one character; output keeps what was decoded
// before.
bool IEASCII85DecodeBlock(const uint8_t*& input, size_t length, std::vector<uint8_t>& output);

// The run-length format of the PostScript and PDF filters, appended to
// output and ended by the end-of-data byte 128; the result is every byte
// written.
size_t IEPSRunLengthEncode(const uint8_t* input, size_t length, std::vector<uint8_t>& output);
