// Stable text forms of what the tokenizer and the CSS parser produce, for
// ktvtool and the tests: one element a line, one rule with its decoded
// properties, the decoded text of a document.
#pragma once

#include "formats/html/CssProperties.h"
#include "formats/html/HtmlFormat.h"

#include <string>
#include <vector>

class TStream;

// Tokenizes the whole stream as the importer does: byte-order mark, script
// bodies read raw, encoding detection after the last element.
std::vector<TdxHtmlElementRef> ReadHtmlElements(TStream& stream, TdxHtmlContentDecoder& decoder);

// "OpenTag P CLASS=x", "Content \"a < b\"", "EmptyTag BR", "Comment \" c \"",
// "CloseTag P"; texts decoded with the encoding in force at the element (a
// meta charset switches it from its element on, so each dump wants a decoder
// fresh from ReadHtmlElements).
std::string DumpHtmlTokens(const std::vector<TdxHtmlElementRef>& elements, TdxHtmlContentDecoder& decoder);
// The decoded text of every text element, one a line, blank ones left out.
std::string DumpHtmlText(const std::vector<TdxHtmlElementRef>& elements, TdxHtmlContentDecoder& decoder);

// "Rule 2 DIV > P.note specificity 258" and one indented line per value set.
std::string DumpCssRules(const TdxCssElementList& rules);
std::string DumpCssProperties(const TdxCssProperties& properties, const std::string& indent);
