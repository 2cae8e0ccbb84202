/*
 * Cuts HTML text into elements, one per call: a stretch of text, an open, close or empty tag, or a
 * comment, and null once the text is used up. A state machine looks at the next character without
 * taking it, and the element loop then takes it, so a "<" that ends one element is still there to
 * begin the next. Runs that a state only collects are taken in one step. Every element also gets
 * its raw source, measured from a start mark to the reader's position, so marks and reads must
 * stay in step. Script bodies have their own entry point, which reuses the same loop to recognise
 * the closing tag. Along the way the first characters read are kept as bytes for encoding
 * detection.
 */
#include "formats/html/HtmlParser.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/html/HtmlText.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

using html::IsLetter;
using html::IsWhiteSpace;
using html::UpperChar;

namespace {

// Names are written here in lower-case ASCII and turned to upper case when the lookup table is
// built.
struct TagName {
  const char* name;
  TdxHtmlTagNameID id;
};

// The tag-name table in its order: every id but Unknown and Namespace.
constexpr TagName kTagNames[] = {
    {"abbr", TdxHtmlTagNameID::Abbr},         {"acronym", TdxHtmlTagNameID::Acronym},
    {"address", TdxHtmlTagNameID::Address},   {"area", TdxHtmlTagNameID::Area},
    {"basefont", TdxHtmlTagNameID::BaseFont}, {"bdo", TdxHtmlTagNameID::Bdo},
    {"bgsound", TdxHtmlTagNameID::BgSound},   {"button", TdxHtmlTagNameID::Button},
    {"cite", TdxHtmlTagNameID::Cite},         {"dd", TdxHtmlTagNameID::Dd},
    {"del", TdxHtmlTagNameID::Del},           {"dfn", TdxHtmlTagNameID::Dfn},
    {"dl", TdxHtmlTagNameID::Dl},             {"dt", TdxHtmlTagNameID::Dt},
    {"embed", TdxHtmlTagNameID::Embed},       {"fieldset", TdxHtmlTagNameID::Fieldset},
    {"form", TdxHtmlTagNameID::Form},         {"frame", TdxHtmlTagNameID::Frame},
    {"frameset", TdxHtmlTagNameID::FrameSet}, {"hr", TdxHtmlTagNameID::Hr},
    {"iframe", TdxHtmlTagNameID::Iframe},     {"input", TdxHtmlTagNameID::Input},
    {"ins", TdxHtmlTagNameID::Ins},           {"kbd", TdxHtmlTagNameID::Kbd},
    {"label", TdxHtmlTagNameID::Label},       {"legend", TdxHtmlTagNameID::Legend},
    {"map", TdxHtmlTagNameID::Map},           {"nobr", TdxHtmlTagNameID::Nobr},
    {"noembed", TdxHtmlTagNameID::Noembed},   {"noframes", TdxHtmlTagNameID::NoFrames},
    {"noscript", TdxHtmlTagNameID::NoScript}, {"object", TdxHtmlTagNameID::Object},
    {"optgroup", TdxHtmlTagNameID::OptGroup}, {"option", TdxHtmlTagNameID::Option},
    {"param", TdxHtmlTagNameID::Param},       {"q", TdxHtmlTagNameID::Q},
    {"samp", TdxHtmlTagNameID::Samp},         {"select", TdxHtmlTagNameID::Select},
    {"textarea", TdxHtmlTagNameID::TextArea}, {"tt", TdxHtmlTagNameID::TT},
    {"var", TdxHtmlTagNameID::Var},           {"wbr", TdxHtmlTagNameID::Wbr},
    {"xmp", TdxHtmlTagNameID::Xmp},           {"html", TdxHtmlTagNameID::Html},
    {"head", TdxHtmlTagNameID::Head},         {"base", TdxHtmlTagNameID::Base},
    {"meta", TdxHtmlTagNameID::Meta},         {"title", TdxHtmlTagNameID::Title},
    {"link", TdxHtmlTagNameID::Link},         {"a", TdxHtmlTagNameID::Anchor},
    {"body", TdxHtmlTagNameID::Body},         {"b", TdxHtmlTagNameID::Bold},
    {"i", TdxHtmlTagNameID::Italic},          {"u", TdxHtmlTagNameID::Underline},
    {"p", TdxHtmlTagNameID::Paragraph},       {"strong", TdxHtmlTagNameID::Strong},
    {"big", TdxHtmlTagNameID::Big},           {"small", TdxHtmlTagNameID::Small},
    {"pre", TdxHtmlTagNameID::Preformatted},  {"font", TdxHtmlTagNameID::Font},
    {"br", TdxHtmlTagNameID::LineBreak},      {"em", TdxHtmlTagNameID::Emphasized},
    {"img", TdxHtmlTagNameID::Img},           {"h1", TdxHtmlTagNameID::Heading1},
    {"h2", TdxHtmlTagNameID::Heading2},       {"h3", TdxHtmlTagNameID::Heading3},
    {"h4", TdxHtmlTagNameID::Heading4},       {"h5", TdxHtmlTagNameID::Heading5},
    {"h6", TdxHtmlTagNameID::Heading6},       {"sup", TdxHtmlTagNameID::SuperScript},
    {"sub", TdxHtmlTagNameID::SubScript},     {"center", TdxHtmlTagNameID::Center},
    {"table", TdxHtmlTagNameID::Table},       {"tr", TdxHtmlTagNameID::TR},
    {"th", TdxHtmlTagNameID::TH},             {"td", TdxHtmlTagNameID::TD},
    {"li", TdxHtmlTagNameID::LI},             {"ol", TdxHtmlTagNameID::NumberingList},
    {"ul", TdxHtmlTagNameID::BulletList},     {"s", TdxHtmlTagNameID::S},
    {"strike", TdxHtmlTagNameID::Strike},     {"code", TdxHtmlTagNameID::Code},
    {"span", TdxHtmlTagNameID::Span},         {"div", TdxHtmlTagNameID::Div},
    {"script", TdxHtmlTagNameID::Script},     {"blockquote", TdxHtmlTagNameID::Blockquote},
    {"caption", TdxHtmlTagNameID::Caption},   {"thead", TdxHtmlTagNameID::Thead},
    {"tfoot", TdxHtmlTagNameID::Tfoot},       {"tbody", TdxHtmlTagNameID::Tbody},
    {"col", TdxHtmlTagNameID::Col},           {"colgroup", TdxHtmlTagNameID::ColGroup},
    {"style", TdxHtmlTagNameID::Style},
};
// Adding or removing a row breaks the build until this count is changed too. It checks the number
// only, not whether an id or name occurs twice.
static_assert(std::size(kTagNames) == 93);

// Being transparent, together with std::equal_to<>, lets the map be searched with a string view,
// so a lookup builds no temporary string.
struct ViewHash {
  using is_transparent = void;
  // The standard guarantees that a string and a view of the same characters hash alike, which the
  // mixed lookup depends on.
  size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};

// Maps names to ids and ids back to names. The slots of ids that have no row, Unknown and
// Namespace, keep an empty name.
struct TagTable {
  std::unordered_map<std::u16string, TdxHtmlTagNameID, ViewHash, std::equal_to<>> byName;
  std::array<std::u16string, kHtmlTagNameIDCount> names;
  TagTable() {
    byName.reserve(std::size(kTagNames) * 2);
    for (const TagName& entry : kTagNames) {
      std::u16string key = html::UpperCase(html::FromAscii(entry.name));
      // The copy has to come before the key is moved into the map on the next line.
      names[size_t(entry.id)] = key;
      byName.emplace(std::move(key), entry.id);
    }
  }
};

// Built on the first call and kept until the program ends, so views into its names stay valid
// after the call that returned them.
const TagTable& TheTagTable() {
  static const TagTable table;
  return table;
}

}  // namespace

const char* TdxHtmlElementTypeName(TdxHtmlElementType type) {
  switch (type) {
    case TdxHtmlElementType::Content: return "Content";
    case TdxHtmlElementType::OpenTag: return "OpenTag";
    case TdxHtmlElementType::CloseTag: return "CloseTag";
    case TdxHtmlElementType::EmptyTag: return "EmptyTag";
    case TdxHtmlElementType::Comment: return "Comment";
  }
  // Reached only by a value that is none of the enumerators above.
  return "";
}

// An id outside the table gives an empty view, and so do Unknown and Namespace, whose slots are
// empty. A caller can't tell these cases apart from the result.
std::u16string_view TagNameOf(TdxHtmlTagNameID id) {
  const size_t index = size_t(id);
  return index < kHtmlTagNameIDCount ? std::u16string_view(TheTagTable().names[index]) : std::u16string_view();
}

// The name must already be in upper case, since the comparison is exact. An unlisted name with a
// colon, such as "O:P", gives Namespace, while "FOO" gives Unknown. GetTagNameID of the parser
// follows the same rule.
TdxHtmlTagNameID HtmlTagNameID(std::u16string_view name) {
  const auto& table = TheTagTable().byName;
  auto it = table.find(name);
  if (it != table.end()) return it->second;
  return name.find(u':') != std::u16string_view::npos ? TdxHtmlTagNameID::Namespace : TdxHtmlTagNameID::Unknown;
}

// The comparison is exact and the parser stores names in upper case, so ask for "HREF", not
// "href". When an attribute is repeated, the first one wins.
const TdxAttribute* TdxAttributeList::Find(std::u16string_view name) const {
  for (const TdxAttribute& attribute : items_)
    if (attribute.FName == name) return &attribute;
  return nullptr;
}

// The element type and the raw text are not copied. BuildEmptyTag relies on this to carry an open
// tag's name and attributes into a tag of another type.
void TdxTag::CopyFrom(const TdxTag& tag) {
  FNameID = tag.FNameID;
  FName = tag.FName;
  FAttributes.CopyFrom(tag.FAttributes);
}

// Clearing the flag makes the element use its own text from here on instead of its raw text.
void TdxContent::SetContentText(std::u16string text) {
  FSameAsRaw = false;
  FContentText = std::move(text);
}

// ---- tokenizer --------------------------------------------------------------------

TdxHtmlParser::TdxHtmlParser() = default;
TdxHtmlParser::~TdxHtmlParser() = default;

// Knows only the listed names. The colon rule for namespaces is added by GetTagNameID.
TdxHtmlTagNameID TdxHtmlParser::LookupTagName(std::u16string_view name) const {
  const auto& table = TheTagTable().byName;
  auto it = table.find(name);
  return it == table.end() ? TdxHtmlTagNameID::Unknown : it->second;
}

TdxHtmlTagNameID TdxHtmlParser::GetTagNameID(std::u16string_view name) const {
  const TdxHtmlTagNameID id = LookupTagName(name);
  if (id != TdxHtmlTagNameID::Unknown) return id;
  return name.find(u':') != std::u16string_view::npos ? TdxHtmlTagNameID::Namespace : TdxHtmlTagNameID::Unknown;
}

// Judges by what has been consumed so far, so a call made early in the page has fewer bytes to go
// on. Only the filled part of the buffer is passed.
const TEncoding* TdxHtmlParser::DetectEncoding() const {
  return TdxEncoding::DetectEncoding(FEncodingDetectionBuffer.data(), 0,
                                     std::min(kEncodingDetectionBufferSize, FEncodingDetectionBufferIndex));
}

// Text that needs no collapsing is marked as equal to its raw text instead of being stored twice.
// The collapsed copy must be made before the raw text is moved away.
TdxHtmlElementRef TdxHtmlParser::CreateContent(TdxSourceText rawText) {
  auto content = std::make_shared<TdxContent>();
  const bool collapse = html::NeedsCollapse(rawText.View());
  if (collapse) content->SetContentText(html::CollapseRuns(rawText.View()));
  content->SetRawText(std::move(rawText));
  if (!collapse) content->SetContentTextAsRaw();
  return content;
}

TdxHtmlElementRef TdxHtmlParser::CreateComment(std::u16string commentText) {
  auto comment = std::make_shared<TdxComment>();
  comment->SetCommentText(std::move(commentText));
  return comment;
}

void TdxHtmlParser::SetTagRawText(TdxTag& tag, TdxSourceText rawText) { tag.SetRawText(std::move(rawText)); }

// Covers what has been consumed since the start mark. The peeked character is not included, so the
// moment of the call decides whether a closing ">" belongs to the element.
TdxSourceText TdxHtmlParser::RawText() const {
  return TdxSourceText(FStream->Source(), FRawStart, FStream->Position() - FRawStart);
}

// Records the low byte of each character until the detection buffer is full, and nothing at the
// end of the text, where the read gives a negative value.
inline void TdxHtmlParser::Consume(TdxTextReader& stream) {
  const int32_t ch = stream.Read();
  if (ch >= 0 && FEncodingDetectionBufferIndex < kEncodingDetectionBufferSize)
    FEncodingDetectionBuffer[FEncodingDetectionBufferIndex++] = uint8_t(ch);
}

// Has the same effect as consuming the characters one by one: the bytes are recorded first, and
// the reader moves to the end even when the buffer is already full.
void TdxHtmlParser::ConsumeTo(TdxTextReader& stream, size_t end) {
  const std::u16string& text = stream.Text();
  for (size_t i = stream.Position(); i < end && FEncodingDetectionBufferIndex < kEncodingDetectionBufferSize; ++i)
    FEncodingDetectionBuffer[FEncodingDetectionBufferIndex++] = uint8_t(text[i]);
  stream.AdvanceTo(end);
}

// The characters that a state only collects or skips, taken at once: text up
// to the next "<", a quoted value up to its quote, a comment up to the next ">".
void TdxHtmlParser::ConsumeRun(TdxTextReader& stream) {
  // Runs after the loop has consumed a character, so the state is already the new one and the
  // reader stands on the first character of the run. The delimiter is left unread for HandleChar
  // to decide on.
  switch (FParserState.FState) {
    case TdxState::ReadContent:
      // Nothing is collected here, because the text of a content element is cut from the source by
      // its start and end.
      ConsumeTo(stream, stream.Find([](char16_t c) { return c == u'<'; }));
      break;
    case TdxState::ReadValueInQuotes:
    case TdxState::ReadValueInApostrophe: {
      const char16_t quote = FParserState.FState == TdxState::ReadValueInQuotes ? u'"' : u'\'';
      const size_t end = stream.Find([quote](char16_t c) { return c == quote; });
      FAttrText.append(stream.Slice(stream.Position(), end));
      ConsumeTo(stream, end);
      break;
    }
    // Each ">" stops the run, since CommentEndTest has to decide whether it really ends the
    // comment.
    case TdxState::ReadComment: {
      const size_t end = stream.Find([](char16_t c) { return c == u'>'; });
      FCommentText.append(stream.Slice(stream.Position(), end));
      ConsumeTo(stream, end);
      break;
    }
    default:
      break;
  }
}

// Null means the end of the text. Otherwise at least one character is consumed, because the start
// state can't finish an element by itself, so repeated calls always reach the end.
TdxHtmlElementRef TdxHtmlParser::ParseNext(TdxTextReader& stream) {
  FStream = &stream;
  FParserState.SetState(TdxState::StartState);
  FRawStart = stream.Position();
  FElement.reset();
  if (stream.Peek() == -1) return nullptr;
  return RunElementLoop(stream);
}

// The reader must not be at the end when this is called, and the state and FRawStart must be set.
// It ends in two ways: EndTag takes the ">" as part of the element, while StopReading leaves the
// "<" for the next one.
TdxHtmlElementRef TdxHtmlParser::RunElementLoop(TdxTextReader& stream) {
  for (;;) {
    const char16_t ch = char16_t(stream.Peek());
    HandleChar(ch);
    if (FParserState.FState == TdxState::EndTag) {
      Consume(stream);
      break;
    }
    if (FParserState.FState == TdxState::StopReading) break;
    Consume(stream);
    ConsumeRun(stream);
    // Tested only after the finishing states, so a page ending in "<b>" still yields a tag, while
    // one ending in "<b" yields the text "<b".
    if (stream.Peek() == -1) {
      // The text ended inside an element: what was read is text.
      FElement = CreateContent(RawText());
      return std::exchange(FElement, nullptr);
    }
  }
  TdxHtmlElementRef element = std::exchange(FElement, nullptr);
  if (!element) return CreateContent(RawText());
  // Taken after the closing ">" was consumed, so the raw text of a tag or comment includes it.
  TdxSourceText raw = RawText();
  const TdxHtmlElementType type = element->ElementType();
  if (type == TdxHtmlElementType::OpenTag || type == TdxHtmlElementType::CloseTag || type == TdxHtmlElementType::EmptyTag)
    SetTagRawText(static_cast<TdxTag&>(*element), std::move(raw));
  else
    element->SetRawText(std::move(raw));
  return element;
}

// A "/" ends the name or attribute list only in an open tag. In a close tag it is an ordinary
// character: "</br/>" gets the name "BR/", which is not in the table.
bool TdxHtmlParser::IsEndMarker(char16_t ch) const {
  return ch == u'>' || (ch == u'/' && FParserTag && FParserTag->ElementType() == TdxHtmlElementType::OpenTag);
}

// A "<" in text ends the text only when what follows it starts an element
// (a letter, "?", "/" or "!"), so "a < b" stays one text.
bool TdxHtmlParser::StartsElement() const {
  const int32_t next = FStream->PeekAhead(1);
  return next == u'!' || next == u'/' || next == u'?' || (next >= 0 && IsLetter(char16_t(next)));
}

// The name buffer may still hold the name of an earlier tag that was given up as text, so it is
// cleared here.
void TdxHtmlParser::StartTag(TdxHtmlElementType type) {
  FParserTag = std::make_shared<TdxTag>(type);
  FParserTagName.clear();
}

// Must run while the "<" is still unread, so that it stays out of this text and starts the next
// element.
void TdxHtmlParser::EmitContent() {
  FElement = CreateContent(RawText());
  FParserState.SetState(TdxState::StopReading);
}

// The element and FParserTag are the same object until StartTag makes a new one. A tag without a
// name, such as "</>", keeps the name and id it was created with.
void TdxHtmlParser::FinishTag() {
  if (!FParserTagName.empty()) {
    FParserTag->SetNameID(GetTagNameID(FParserTagName));
    FParserTag->SetName(std::exchange(FParserTagName, std::u16string()));
  }
  FElement = FParserTag;
}

// Call it only with a character that may end the tag here. Anything other than ">" is taken as the
// "/" of an empty tag, which is completed when its ">" arrives.
void TdxHtmlParser::EndTagAtMarker(char16_t ch) {
  if (ch == u'>') {
    FinishTag();
    FParserState.SetState(TdxState::EndTag);
  } else {
    FParserState.SetState(TdxState::ReadEmptyTag);
  }
}

// Works on the attribute added last. Names are put in upper case because TdxAttributeList::Find
// compares exactly.
void TdxHtmlParser::SetLastAttributeName() {
  TdxAttributeList& attributes = FParserTag->Attributes();
  if (attributes.Count() > 0) attributes[attributes.Count() - 1].FName = html::UpperCase(FAttrText);
}

// The name must have been stored by now, as the same buffer collects first the name and then the
// value.
void TdxHtmlParser::SetLastAttributeValue() {
  TdxAttributeList& attributes = FParserTag->Attributes();
  if (attributes.Count() > 0) attributes[attributes.Count() - 1].FValue = std::u16string(html::Trim(FAttrText));
}

// The attribute is added before its name is complete, so that the two setters above have an entry
// to fill.
void TdxHtmlParser::BeginAttribute(char16_t ch) {
  FParserTag->Attributes().Add();
  FAttrText.clear();
  FAttrText.push_back(ch);
  FParserState.SetState(TdxState::ReadAttributeName);
}

// The tag was started as an open tag, before its "/" was seen. Its contents are therefore copied
// into a new element of the empty type.
void TdxHtmlParser::BuildEmptyTag() {
  const TdxHtmlTagNameID id = GetTagNameID(FParserTagName);
  FParserTag->SetNameID(id);
  if (!FParserTagName.empty()) FParserTag->SetName(FParserTagName);
  auto tag = std::make_shared<TdxTag>(TdxHtmlElementType::EmptyTag);
  tag->CopyFrom(*FParserTag);
  FParserTagName.clear();
  FElement = std::move(tag);
}

// The collected text starts after "<!", so a real comment begins with its two dashes. For "<!-- a
// > b -->" the first ">" finds "-- a ", which doesn't end in dashes, and reading goes on.
void TdxHtmlParser::CommentEndTest() {
  const std::u16string_view text = FCommentText;
  const bool opens = text.size() >= 2 && text.substr(0, 2) == u"--";
  if (opens) {
    const bool closes = text.size() >= 2 && text.substr(text.size() - 2) == u"--";
    if (!closes) return;  // the ">" is inside the comment; it is left out of the text
    // Removes two dashes at each end: "--x--" gives "x" and "----" gives an empty text. With two
    // or three characters the opening and closing dashes overlap, so the text is kept as it is.
    FElement = CreateComment(text.size() > 3 ? std::u16string(text.substr(2, text.size() - 4)) : std::u16string(text));
  } else {
    // Without opening dashes the first ">" ends it, so "<!DOCTYPE html>" becomes a comment with
    // the text "DOCTYPE html".
    FElement = CreateComment(std::u16string(text));
  }
  FCommentText.clear();
  FParserState.SetState(TdxState::EndTag);
}

// Decides on the peeked character and never consumes it; the loop does that afterwards. A branch
// that sets EndTag or StopReading must have set FElement first, since the loop returns it.
void TdxHtmlParser::HandleChar(char16_t ch) {
  switch (FParserState.FState) {
    case TdxState::StartState:
      FParserState.SetState(ch == u'<' ? TdxState::ReadTag : TdxState::ReadContent);
      break;

    case TdxState::ReadContent:
      // A "<" that starts no element stays in the text, and the run continues up to the next one.
      if (ch == u'<' && StartsElement()) EmitContent();
      break;

    case TdxState::ReadTag:
      if (ch == u'!') {
        FCommentText.clear();
        FParserState.SetState(TdxState::ReadComment);
      } else if (ch == u'/') {
        StartTag(TdxHtmlElementType::CloseTag);
        FParserState.SetState(TdxState::ReadTagName);
      } else if (IsLetter(ch) || ch == u'?') {
        // A leading "?" is kept as part of the name, so "<?xml ...>" becomes an open tag named
        // "?XML".
        StartTag(TdxHtmlElementType::OpenTag);
        FParserTagName.push_back(UpperChar(ch));
        FParserState.SetState(TdxState::ReadTagName);
      } else {
        FParserState.SetState(TdxState::ReadContent);
        // In "<<b>" the first "<" becomes a text of its own and the second starts the tag. Without
        // this test the loop would consume the second one as text.
        if (ch == u'<' && StartsElement()) EmitContent();
      }
      break;

    case TdxState::ReadTagName:
      // A "<" inside the name turns what was read into text, so "<b<i>" gives the text "<b" and
      // then a tag. Once white space has ended the name, as in "<b <i>", the first part is a tag.
      if (IsEndMarker(ch)) EndTagAtMarker(ch);
      else if (ch == u'<') EmitContent();
      else if (IsWhiteSpace(ch)) {
        // FParserTagName is not cleared here, because FinishTag and BuildEmptyTag read it again
        // when the tag ends.
        FParserTag->SetNameID(GetTagNameID(FParserTagName));
        FParserTag->SetName(FParserTagName);
        FParserState.SetState(TdxState::WaitAttributeName);
      } else {
        FParserTagName.push_back(UpperChar(ch));
      }
      break;

    case TdxState::WaitAttributeName:
      if (IsEndMarker(ch)) EndTagAtMarker(ch);
      else if (IsWhiteSpace(ch)) break;
      else if (ch == u'<') {
        FinishTag();
        FParserState.SetState(TdxState::StopReading);
      } else if (ch == u'=') {
        // A value with no name before it, as in "<a =x>", gets an attribute whose name stays
        // empty.
        FParserTag->Attributes().Add();
        FParserState.SetState(TdxState::WaitAttributeValue);
      } else {
        BeginAttribute(ch);
      }
      break;

    case TdxState::ReadAttributeName:
      if (IsEndMarker(ch)) {
        // An attribute without a value, as in "<input checked>", is complete here and its value is
        // left unset.
        SetLastAttributeName();
        EndTagAtMarker(ch);
      } else if (ch == u'<') {
        FinishTag();
        FParserState.SetState(TdxState::StopReading);
      } else if (IsWhiteSpace(ch)) {
        SetLastAttributeName();
        FParserState.SetState(TdxState::WaitAttrNameOrEqualSymbol);
      } else if (ch == u'=') {
        SetLastAttributeName();
        FParserState.SetState(TdxState::WaitAttributeValue);
      } else {
        FAttrText.push_back(ch);
      }
      break;

    // Lets white space stand before the "=", as in "width = 5". If another name follows instead,
    // the previous attribute has no value and a new one begins.
    case TdxState::WaitAttrNameOrEqualSymbol:
      if (IsEndMarker(ch)) EndTagAtMarker(ch);
      else if (IsWhiteSpace(ch)) break;
      else if (ch == u'=') FParserState.SetState(TdxState::WaitAttributeValue);
      else if (ch == u'<') {
        FinishTag();
        FParserState.SetState(TdxState::StopReading);
      } else {
        BeginAttribute(ch);
      }
      break;

    case TdxState::WaitAttributeValue:
      // Drops the attribute's name, already stored, from the shared buffer before the value is
      // collected.
      FAttrText.clear();
      // A "/" here begins an unquoted value ('<a href=/x>'); only a "/" in
      // tag position makes an empty tag.
      if (ch == u'>') EndTagAtMarker(ch);
      else if (IsWhiteSpace(ch)) break;
      else if (ch == u'"') FParserState.SetState(TdxState::ReadValueInQuotes);
      else if (ch == u'\'') FParserState.SetState(TdxState::ReadValueInApostrophe);
      else if (ch == u'<') {
        FinishTag();
        FParserState.SetState(TdxState::StopReading);
      } else {
        FAttrText.push_back(ch);
        FParserState.SetState(TdxState::ReadAttributeValue);
      }
      break;

    case TdxState::ReadAttributeValue:
      // A "/" is part of an unquoted value, so "<a href=x/>" gives an open tag with the value
      // "x/", not an empty tag.
      if (ch == u'>') {
        SetLastAttributeValue();
        FinishTag();
        FParserState.SetState(TdxState::EndTag);
      } else if (ch == u'<') {
        FinishTag();
        FParserState.SetState(TdxState::StopReading);
      } else if (IsWhiteSpace(ch)) {
        SetLastAttributeValue();
        FParserState.SetState(TdxState::WaitAttributeName);
      } else {
        FAttrText.push_back(ch);
      }
      break;

    // Neither ">" nor "<" ends a quoted value. If the closing quote is absent, the text ends
    // inside the tag and everything from its "<" on becomes one text.
    case TdxState::ReadValueInQuotes:
      if (ch == u'"') {
        SetLastAttributeValue();
        FParserState.SetState(TdxState::WaitAttributeName);
      } else {
        FAttrText.push_back(ch);
      }
      break;

    case TdxState::ReadValueInApostrophe:
      if (ch == u'\'') {
        SetLastAttributeValue();
        FParserState.SetState(TdxState::WaitAttributeName);
      } else {
        FAttrText.push_back(ch);
      }
      break;

    // Whatever stands between the "/" and the ">" is skipped, so "<br/ x>" is still an empty BR
    // tag.
    case TdxState::ReadEmptyTag:
      if (ch == u'>') {
        BuildEmptyTag();
        FParserState.SetState(TdxState::EndTag);
      }
      break;

    case TdxState::ReadComment:
      if (ch == u'>') CommentEndTest();
      else FCommentText.push_back(ch);
      break;

    case TdxState::ReadOpenTag:
    case TdxState::ReadCommentContent:
    case TdxState::EndTag:
    case TdxState::StopReading:
      break;
  }
}

// Reads a script body up to its closing tag, treating any "<" not followed by "/" as script text.
// Both results are null when nothing is left. If the text ends before a closing tag, only the
// content is set; if the closing tag comes at once, the content is empty but present.
void TdxHtmlParser::ParseNextScript(TdxTextReader& stream, TdxHtmlElementRef& scriptContent,
                                    TdxHtmlElementRef& closeScriptTag) {
  scriptContent.reset();
  closeScriptTag.reset();
  FStream = &stream;
  std::u16string text;
  for (;;) {
    if (stream.Peek() == -1) {
      if (text.empty()) return;
      break;
    }
    const size_t at = stream.Position();
    const char16_t ch = char16_t(stream.Peek());
    Consume(stream);
    if (ch == u'<' && stream.Peek() == u'/') {
      // The "<" has already been consumed, so the mark is set back to it and the machine enters in
      // ReadTag, with the "/" as its next character.
      FRawStart = at;
      FElement.reset();
      FParserState.SetState(TdxState::ReadTag);
      TdxHtmlElementRef element = RunElementLoop(stream);
      if (element->ElementType() == TdxHtmlElementType::CloseTag &&
          static_cast<const TdxTag&>(*element).NameID() == TdxHtmlTagNameID::Script) {
        closeScriptTag = std::move(element);
        break;
      }
      // Another close tag, such as "</b>" inside a script string, goes back into the text exactly
      // as written.
      text.append(stream.Slice(at, stream.Position()));
      continue;
    }
    text.push_back(ch);
  }
  auto content = std::make_shared<TdxContent>();
  content->SetRawText(std::move(text));
  // Script text skips the white-space collapsing of CreateContent, so its line breaks and spacing
  // are kept.
  content->SetContentTextAsRaw();
  scriptContent = std::move(content);
}
