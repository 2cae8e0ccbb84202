// Plain listings of a DOC file's structures for tests, benchmarks and
// developers: the FIB fields, the stories' text, fonts, pieces, runs and
// paragraphs with their decoded properties, the raw sprms of the pages, the
// style sheet, the document objects of every story, the sections, the list
// tables, the field tables, the drawings with their shapes and anchors,
// and the pictures (format, pixel size, MD5 of the RGBA pixels).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The kinds InspectDocFile knows, in the order the usage lists them.
inline constexpr std::string_view kDocInspectKinds[] = {"fib",    "text",   "fonts",   "pieces",   "runs",  "paras",
                                                        "sprms",  "styles", "stories", "sections", "lists", "fields",
                                                        "shapes", "blips"};

// The listing of one kind.  A damaged file raises EdxDocException
// "Invalid Doc file" (or the compound file's own error when it is none).
std::string InspectDocFile(const std::vector<uint8_t>& file, std::string_view kind);
