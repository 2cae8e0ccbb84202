/*
 * Turns selector text into TdxSelector objects, weighs them and tests them against an element of
 * the document. TdxSelectorParser feeds the text one character at a time through a state machine:
 * pending text gathers in its string members, moves into FElement, then FSelector, then
 * FSelectors. SelectorMatches walks a finished selector from right to left, asking an
 * IdxSelectorMatchSource for parents and previous siblings. TdxSelectorElementStack is such a
 * source; Open and Close must follow the document's nesting, and an element must be open to be the
 * subject. Tag names, ids and attribute names are compared in upper case, so both sides must
 * arrive that way.
 */
#include "formats/html/CssSelector.h"

#include "formats/html/HtmlText.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>

using html::IsWhiteSpace;

// ---- attribute conditions ------------------------------------------------------------

namespace {

// Compiled once, on first use. DontCaptureOption leaves just the named groups capturing, numbered
// 1 (name), 2 (connector) and 3 (value); ParseAttributeCondition reads them by these numbers, so
// adding or reordering named groups breaks it.
const QRegularExpression& AttributePattern() {
  static const QRegularExpression pattern = [] {
    const QString space = QStringLiteral("\\s*");
    const QString name = QStringLiteral("(?<attrName>\\w*)");
    const QString connector = QStringLiteral("(?<attrEq>=|\\^=|\\$=|~=|\\*=|\\|=)");
    const QString value = QStringLiteral("\"?'?(?<attrValue>[^\"']*)\"?'?");
    QRegularExpression compiled(space + name + space + "(" + connector + space + value + space + ")?",
                                QRegularExpression::DontCaptureOption |
                                    QRegularExpression::UseUnicodePropertiesOption);
    compiled.optimize();
    return compiled;
  }();
  return pattern;
}

std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

}  // namespace

bool ParseAttributeCondition(std::u16string_view text, TdxSelectorAttribute& condition) {
  const QString subject = QString::fromUtf16(text.data(), qsizetype(text.size()));
  const QRegularExpressionMatch match = AttributePattern().match(subject);
  if (!match.hasMatch()) return false;
  condition.FAttributeName = html::UpperCase(FromQString(match.captured(1)));
  condition.FAttributeConnector.clear();
  condition.FAttributeValue.clear();
  // The connector and value form one optional group. For "title" the last captured index is 1 and
  // both strings stay empty, which makes a mere presence test; for "title=" it is 3, with an empty
  // value.
  if (match.lastCapturedIndex() > 1) {
    condition.FAttributeConnector = FromQString(match.captured(2));
    condition.FAttributeValue = FromQString(match.captured(3));
  }
  return true;
}

// ---- specificity -------------------------------------------------------------------------

int32_t TdxSelector::GetSpecificity() {
  // A negative value means not yet calculated. Code that changes a selector through Elements()
  // after this call must call InvalidateSpecificity, or the old weight is returned.
  if (FSpecificity < 0) FSpecificity = CalculateSpecificity();
  return FSpecificity;
}

int32_t TdxSelector::CalculateSpecificity() const {
  int32_t ids = 0, classes = 0, names = 0;
  for (const TdxSelectorElement& element : FElements) {
    const TdxSimpleSelector& s = element.FSimpleSelector;
    if (!s.FId.empty()) ++ids;
    classes += int32_t(s.FSelectorAttributes.size() + s.FPseudoClasses.size() + s.FClasses.size());
    if (!s.FName.empty()) ++names;
  }
  // Ids weigh 65536, classes with attributes and pseudo-classes 256, names 1: "DIV > P.note" gives
  // 1 * 256 + 2 = 258 and "#main.box" gives 65536 + 256 = 65792. The cap on classes holds their
  // share to 255 * 256 = 65280, less than one id.
  return std::min(ids, 255) * 65536 + std::min(classes, 255) * 256 + std::min(names, 2555);
}

// ---- parser ------------------------------------------------------------------------------

TdxSelectorParser::TdxSelectorParser(std::u16string_view text)
    : FRawText(text), FSelector(std::make_unique<TdxSelector>()) {}

// Moves the element built so far into the selector and starts a blank one. The class, id and
// pseudo-class texts are not flushed here, so they must have been added before this call.
void TdxSelectorParser::EndElement() {
  FElement.FSimpleSelector.FName = html::UpperCase(FName);
  FName.clear();
  FSelector->Elements().push_back(std::move(FElement));
  FElement = TdxSelectorElement();
}

void TdxSelectorParser::EndElementWithCombinator(TdxCombinator combinator) {
  EndElement();
  // Set after EndElement, which replaces FElement: the combinator belongs to the element on its
  // right, the one about to be read.
  FElement.FCombinator = combinator;
  FState = TdxSelectorParserState::StartState;
}

// An empty name adds nothing, so callers may flush without checking. The clear after the move is
// needed because a moved-from string has no specified content.
void TdxSelectorParser::AddClassName() {
  if (!FClassName.empty()) FElement.FSimpleSelector.FClasses.push_back(std::move(FClassName));
  FClassName.clear();
}

void TdxSelectorParser::AddPseudoClassName() {
  if (!FPseudoClassName.empty()) FElement.FSimpleSelector.FPseudoClasses.push_back(std::move(FPseudoClassName));
  FPseudoClassName.clear();
}

void TdxSelectorParser::AddAttribute() {
  TdxSelectorAttribute condition;
  if (ParseAttributeCondition(FAttribute, condition))
    FElement.FSimpleSelector.FSelectorAttributes.push_back(std::move(condition));
  FAttribute.clear();
}

// Upper-cased to agree with the ids that EntryOf stores. An element holds a single id, so a second
// one replaces the first.
void TdxSelectorParser::AddId() {
  if (!FId.empty()) FElement.FSimpleSelector.FId = html::UpperCase(FId);
  FId.clear();
}

// Flushes what is pending before EndElement, since the element is moved away there. FState is left
// alone; a caller that goes on reading must set StartState itself.
void TdxSelectorParser::FinishSelector() {
  AddClassName();
  AddPseudoClassName();
  AddId();
  EndElement();
  FSelectors.push_back(std::move(FSelector));
  FSelector = std::make_unique<TdxSelector>();
}

// Changes nothing but FState, so a caller may flush the text it has gathered either before or
// after this call.
bool TdxSelectorParser::HandleMarker(char16_t ch) {
  switch (ch) {
    case u'#': FState = TdxSelectorParserState::ReadId; return true;
    case u'.': FState = TdxSelectorParserState::ReadClassName; return true;
    case u':': FState = TdxSelectorParserState::ReadPseudoClass; return true;
    case u'[': FState = TdxSelectorParserState::ReadAttribute; return true;
    default: return false;
  }
}

bool TdxSelectorParser::HandleSeparator(char16_t ch) {
  switch (ch) {
    case u'+': EndElementWithCombinator(TdxCombinator::PlusSign); return true;
    case u'>': EndElementWithCombinator(TdxCombinator::RightAngle); return true;
    case u',':
      FinishSelector();
      FState = TdxSelectorParserState::StartState;
      return true;
    default: return false;
  }
}

// One step of the state machine. For "div > p" the name DIV is gathered, the space leads to
// AutoSpace, ">" ends the element and returns to StartState, and "p" begins an element whose
// combinator is RightAngle.
void TdxSelectorParser::HandleChar(char16_t ch) {
  switch (FState) {
    case TdxSelectorParserState::StartState:
      if (IsWhiteSpace(ch) || HandleMarker(ch)) break;
      if (html::IsLetter(ch) || ch == u'*' || ch == u'@') {
        FName.push_back(ch);
        FState = TdxSelectorParserState::ReadSelectorName;
      } else {
        // A word that cannot begin an element is passed over up to white space or a comma: "1a, b"
        // yields the one selector B.
        FState = TdxSelectorParserState::SkipWord;
      }
      break;

    case TdxSelectorParserState::ReadSelectorName:
      // White space does not end the element yet: it may be a descendant combinator or just
      // padding before "+", ">" or a comma. AutoSpace decides on the next visible character.
      if (IsWhiteSpace(ch)) FState = TdxSelectorParserState::AutoSpace;
      else if (!HandleMarker(ch) && !HandleSeparator(ch)) FName.push_back(ch);
      break;

    // A "#", ":" or "[" after a class name or an id starts the next
    // condition of the same element ("p.x[title]", "#main.box").
    case TdxSelectorParserState::ReadClassName:
      if (IsWhiteSpace(ch)) {
        AddClassName();
        FState = TdxSelectorParserState::AutoSpace;
      } else if (ch == u',') {
        FinishSelector();
        FState = TdxSelectorParserState::StartState;
      } else if (ch == u'.') {
        AddClassName();
      } else if (ch == u'#' || ch == u':' || ch == u'[') {
        AddClassName();
        HandleMarker(ch);
      } else {
        FClassName.push_back(ch);
      }
      break;

    case TdxSelectorParserState::ReadId:
      if (IsWhiteSpace(ch)) {
        AddId();
        FState = TdxSelectorParserState::AutoSpace;
      } else if (ch == u',') {
        FinishSelector();
        FState = TdxSelectorParserState::StartState;
      } else if (HandleMarker(ch)) {
        AddId();
      } else {
        FId.push_back(ch);
      }
      break;

    case TdxSelectorParserState::SkipWord:
      if (IsWhiteSpace(ch) || ch == u',') FState = TdxSelectorParserState::StartState;
      break;

    case TdxSelectorParserState::AutoSpace:
      if (IsWhiteSpace(ch) || HandleSeparator(ch)) break;
      EndElementWithCombinator(TdxCombinator::WhiteSpace);
      // The character already belongs to the next element, so it is handled again. The state must
      // be changed from AutoSpace first, or the call would recurse without end. In "div .note" the
      // second pass sees "." and goes on to ReadClassName with an empty name.
      FState = TdxSelectorParserState::ReadSelectorName;
      HandleChar(ch);
      break;

    case TdxSelectorParserState::ReadAttribute:
      if (ch == u']') {
        AddAttribute();
        // FName still holds the element's name, so further conditions join the same element, as in
        // "p[title].x".
        FState = TdxSelectorParserState::ReadSelectorName;
      } else {
        FAttribute.push_back(ch);
      }
      break;

    case TdxSelectorParserState::ReadPseudoClass:
      if (IsWhiteSpace(ch)) {
        AddPseudoClassName();
        FState = TdxSelectorParserState::AutoSpace;
      } else if (ch == u':') {
        // In "p::before" the second colon arrives with an empty name, which adds nothing; the
        // result is a single pseudo-class "before".
        AddPseudoClassName();
      } else if (ch == u',') {
        FinishSelector();
        FState = TdxSelectorParserState::StartState;
      } else {
        FPseudoClassName.push_back(ch);
      }
      break;

    case TdxSelectorParserState::ReadChildElement:
      break;
  }
}

TdxSelectorList TdxSelectorParser::Parse() {
  const std::u16string_view text = html::Trim(FRawText);
  // Blank text gives one selector with a single element that has no conditions; it fits any
  // subject and has specificity 0.
  if (text.empty()) {
    EndElement();
    FSelectors.push_back(std::move(FSelector));
    FSelector = std::make_unique<TdxSelector>();
    return std::move(FSelectors);
  }
  for (char16_t ch : text) HandleChar(ch);
  // StartState here means that the text ended in a comma or a combinator. After "p," nothing is
  // pending; after "p >" the incomplete selector is dropped.
  if (FState != TdxSelectorParserState::StartState) FinishSelector();
  // The list is moved out and the state is not reset, so a parser object serves for one Parse
  // call.
  return std::move(FSelectors);
}

// ---- matching ----------------------------------------------------------------------------

namespace {

bool HasWord(std::u16string_view value, std::u16string_view word) {
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && IsWhiteSpace(value[i])) ++i;
    size_t end = i;
    while (end < value.size() && !IsWhiteSpace(value[end])) ++end;
    // Whole words only, with case respected; an empty word is never found.
    if (end > i && value.substr(i, end - i) == word) return true;
    i = end;
  }
  return false;
}

// Here v is the element's value and w the condition's. Case is ignored for "^=" and "|=" and
// counts for the other comparisons.
bool ValuePasses(const std::u16string& connector, std::u16string_view v, std::u16string_view w) {
  if (connector.empty()) return true;
  if (connector == u"=") return v == w;
  if (connector == u"^=") return html::StartsWithIgnoreCase(v, w);
  // The size test must come first: with a shorter v the subtraction would wrap round and substr
  // would throw.
  if (connector == u"$=") return v.size() >= w.size() && v.substr(v.size() - w.size()) == w;
  if (connector == u"*=") return v.find(w) != std::u16string_view::npos;
  if (connector == u"~=") return HasWord(v, w);
  // With w "en", both "en" and "en-US" pass, but "english" does not, as the character after the
  // prefix is not a hyphen.
  if (connector == u"|=")
    return html::EqualsIgnoreCase(v, w) || (html::StartsWithIgnoreCase(v, w) && v.size() > w.size() && v[w.size()] == u'-');
  return true;
}

bool HasClass(const TdxSelectorMatchElement& element, std::u16string_view name) {
  if (!element.Classes) return false;
  return std::any_of(element.Classes->begin(), element.Classes->end(),
                     [&](const std::u16string& c) { return html::UpperCase(c) == html::UpperCase(name); });
}

bool SimpleMatches(const TdxSimpleSelector& s, const TdxSelectorMatchElement& element,
                   const IdxSelectorMatchSource& source) {
  // Pseudo-classes are not evaluated; one anywhere in the selector makes the whole selector fail.
  if (!s.FPseudoClasses.empty()) return false;
  if (!s.FName.empty() && s.FName != u"*" && source.GetTagNameID(s.FName) != element.NameID) return false;
  if (!s.FId.empty() && s.FId != element.Id) return false;
  for (const std::u16string& c : s.FClasses)
    if (!HasClass(element, c)) return false;
  for (const TdxSelectorAttribute& condition : s.FSelectorAttributes) {
    if (!element.Attributes) return false;
    bool met = false;
    // Conditions must all be met, each by at least one attribute of that name.
    for (const TdxAttribute& attribute : *element.Attributes)
      if (attribute.FName == condition.FAttributeName &&
          ValuePasses(condition.FAttributeConnector, attribute.FValue, condition.FAttributeValue)) {
        met = true;
        break;
      }
    if (!met) return false;
  }
  return true;
}

struct GroupMatch {
  bool ok = false;
  int32_t top = -1;  // the node of the group's leftmost element
  size_t lo = 0;     // the index of that element
};

// A group: elements joined by child and adjacent-sibling combinators, its
// rightmost element (hi) at the node.
GroupMatch MatchGroup(const std::vector<TdxSelectorElement>& elements, size_t hi, int32_t node,
                      const IdxSelectorMatchSource& source) {
  size_t k = hi;
  for (;;) {
    // The node test guards Element, which must not be asked about -1. Running out of parents or
    // siblings therefore fails the group.
    if (node < 0 || !SimpleMatches(elements[k].FSimpleSelector, source.Element(node), source)) return {};
    const TdxCombinator combinator = elements[k].FCombinator;
    if (k == 0 || combinator == TdxCombinator::WhiteSpace || combinator == TdxCombinator::None) return {true, node, k};
    // Each of these combinators leads to exactly one candidate node, so a group needs no
    // backtracking.
    node = combinator == TdxCombinator::RightAngle ? source.Parent(node) : source.PreviousSibling(node);
    --k;
  }
}

}  // namespace

bool SelectorMatches(const TdxSelector& selector, const IdxSelectorMatchSource& source) {
  const std::vector<TdxSelectorElement>& elements = selector.Elements();
  if (elements.empty()) return false;
  // The rightmost group is tied to the subject. For "DIV P > B" it covers B and its parent P and
  // stops at index 1; the loop below then looks for DIV among the ancestors of P.
  GroupMatch group = MatchGroup(elements, elements.size() - 1, source.Subject(), source);
  if (!group.ok) return false;
  // Each group takes the nearest ancestor it fits: a farther one leaves no
  // more room for the groups to its left.
  while (group.lo > 0) {
    GroupMatch next;
    for (int32_t a = source.Parent(group.top); a >= 0 && !next.ok; a = source.Parent(a))
      next = MatchGroup(elements, group.lo - 1, a, source);
    if (!next.ok) return false;
    group = next;
  }
  return true;
}

// ---- an explicit element stack -------------------------------------------------------------

TdxSelectorElementStack::Entry TdxSelectorElementStack::EntryOf(const TdxTag& tag) {
  Entry entry;
  entry.NameID = tag.NameID();
  entry.Attributes.CopyFrom(tag.Attributes());
  if (const TdxAttribute* id = tag.Attributes().Find(u"ID")) entry.Id = html::UpperCase(id->FValue);
  if (const TdxAttribute* classes = tag.Attributes().Find(u"CLASS")) {
    const std::u16string& value = classes->FValue;
    size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && IsWhiteSpace(value[i])) ++i;
      size_t end = i;
      while (end < value.size() && !IsWhiteSpace(value[end])) ++end;
      if (end > i) entry.Classes.emplace_back(value.substr(i, end - i));
      i = end;
    }
  }
  return entry;
}

// The new node's previous sibling is the last closed child of its parent, or the last closed
// top-level element when nothing is open.
void TdxSelectorElementStack::Open(Entry entry) {
  Node node;
  node.entry = std::move(entry);
  node.parent = open_.empty() ? -1 : open_.back();
  node.previous = node.parent < 0 ? lastTopLevel_ : nodes_[size_t(node.parent)].lastChild;
  nodes_.push_back(std::move(node));
  open_.push_back(int32_t(nodes_.size() - 1));
}

void TdxSelectorElementStack::Close() {
  if (open_.empty()) return;
  const int32_t closed = open_.back();
  open_.pop_back();
  // Descendants were opened later and so have higher indexes; cutting the vector here forgets them
  // all. The closed node stays, because the next sibling's previous refers to it. With UL at 0 and
  // LI closed at 1, the next LI becomes node 2 with previous 1.
  nodes_.resize(size_t(closed) + 1);
  // The children it pointed to have just been cut off, and their indexes will be used again.
  nodes_[size_t(closed)].lastChild = -1;
  const int32_t parent = nodes_[size_t(closed)].parent;
  if (parent < 0) lastTopLevel_ = closed;
  else nodes_[size_t(parent)].lastChild = closed;
}

int32_t TdxSelectorElementStack::Parent(int32_t node) const {
  // An index out of range gives -1, which ends the walks in matching; Element throws for the same
  // index.
  return node >= 0 && size_t(node) < nodes_.size() ? nodes_[size_t(node)].parent : -1;
}

int32_t TdxSelectorElementStack::PreviousSibling(int32_t node) const {
  return node >= 0 && size_t(node) < nodes_.size() ? nodes_[size_t(node)].previous : -1;
}

TdxSelectorMatchElement TdxSelectorElementStack::Element(int32_t node) const {
  const Entry& entry = nodes_.at(size_t(node)).entry;
  // The id view and both pointers refer into nodes_, so the result is valid just until the next
  // Open or Close.
  return {entry.NameID, entry.Id, &entry.Classes, &entry.Attributes};
}

TdxHtmlTagNameID TdxSelectorElementStack::GetTagNameID(std::u16string_view upperCaseName) const {
  return HtmlTagNameID(upperCaseName);
}

// ---- text --------------------------------------------------------------------------------

std::u16string SelectorText(const TdxSelector& selector) {
  std::u16string out;
  for (const TdxSelectorElement& element : selector.Elements()) {
    switch (element.FCombinator) {
      case TdxCombinator::None: break;
      case TdxCombinator::WhiteSpace: out += u' '; break;
      case TdxCombinator::RightAngle: out += u" > "; break;
      case TdxCombinator::PlusSign: out += u" + "; break;
    }
    const TdxSimpleSelector& s = element.FSimpleSelector;
    // Parts come out in a fixed order, not as written: "p.note#x" becomes "P#X.note".
    out += s.FName;
    if (!s.FId.empty()) out += u'#' + s.FId;
    for (const std::u16string& c : s.FClasses) out += u'.' + c;
    for (const TdxSelectorAttribute& a : s.FSelectorAttributes)
      out += u'[' + a.FAttributeName + a.FAttributeConnector + a.FAttributeValue + u']';
    for (const std::u16string& p : s.FPseudoClasses) out += u':' + p;
  }
  return out;
}
