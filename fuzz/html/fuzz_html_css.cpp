// Any bytes (read as UTF-8) parse as a style sheet and a style attribute,
// match against a small element stack, and read as lengths and colours.
#include "formats/common/Errors.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/html/CssColor.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlDump.h"
#include "formats/html/LengthValueParser.h"

#include <cstddef>
#include <cstdint>

namespace {

// Decodes the input once and hands the same text to the style sheet parser, the style attribute
// parser and the length, colour, unit and angle readers. Rules from the style sheet are dumped and
// their selectors matched against one prebuilt element stack. Both parsers and the unit converters
// work with the same document model.
TdxSelectorElementStack Stack() {
  TdxSelectorElementStack stack;
  for (const char16_t* name : {u"HTML", u"BODY", u"DIV", u"P", u"SPAN"}) {
    TdxTag tag(TdxHtmlElementType::OpenTag);
    tag.SetName(name);
    tag.SetNameID(HtmlTagNameID(name));
    tag.Attributes().Add({u"CLASS", u"a b"});
    tag.Attributes().Add({u"ID", u"x"});
    tag.Attributes().Add({u"TITLE", u"Intro text"});
    stack.Open(TdxSelectorElementStack::EntryOf(tag));
    // P is opened, closed and opened again, so the P left open follows an identical sibling when
    // SPAN goes inside it.
    if (name[0] == u'P') {
      stack.Close();
      stack.Open(TdxSelectorElementStack::EntryOf(tag));
    }
  }
  return stack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = TdxEncoding::UTF8()->GetString(data, size);
  static const TdxSelectorElementStack stack = Stack();
  richedit::DocumentModel model;
  {
    TdxCssParser parser(model);
    TdxTextReader reader(text);
    if (TdxCssElementList* rules = parser.Parse(reader)) {
      DumpCssRules(*rules);
      for (const auto& rule : *rules) SelectorMatches(rule->Selector(), stack);
    }
  }
  {
    TdxCssParser parser(model);
    TdxTextReader reader(text);
    if (TdxCssElementList* rules = parser.ParseAttribute(reader)) DumpCssRules(*rules);
  }
  // These three calls sit outside any try block, so an exception from them would escape and fail
  // the run.
  TdxLengthValueParser(text, 96);
  ParseCssColor(text);
  GetColorValue(text);
  try {
    const TdxUnit unit(text);
    const TdxCssUnitConverter converter(model.UnitConverter);
    converter.ToModelUnits(unit);
  } catch (const EFormatError&) {
  }
  // A separate try block, so text refused as a length unit is still read as an angle.
  try {
    const TdxRotationUnit angle(text);
    const TdxCssUnitConverter converter(model.UnitConverter);
    converter.DegreesToModelUnits(angle);
    converter.AngleToModelUnits(angle);
  } catch (const EFormatError&) {
  }
  return 0;
}
