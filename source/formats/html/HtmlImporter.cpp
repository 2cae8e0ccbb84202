/*
 * Turns the characters of an HTML page into the content of a rich-text document model. ImportCore
 * tokenizes the whole input into a list and gathers style rules on the way, then sorts the rules
 * and walks the corrected list, where tag objects change the shared FPosition and append text,
 * pictures, fields and bookmarks. Open tags wait on FTagsStack with a copy of the position from
 * before they opened, so closing one can restore that formatting and reapply the tags above it.
 * Trailing breaks, open tags, the last paragraph and table borders are settled afterwards, in that
 * order.
 */
#include "formats/html/HtmlImporter.h"

#include "components/richedit/model/PictureFormat.h"
#include "formats/common/Errors.h"
#include "formats/common/Limits.h"
#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/containers/xml/Base64.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlEnvironment.h"
#include "formats/html/HtmlTables.h"
#include "formats/html/HtmlTags.h"
#include "formats/html/HtmlText.h"
#include "formats/image/engine/RedorIvIO.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <unicode/uchar.h>

#include <algorithm>

using namespace richedit;

// ---- character references ---------------------------------------------------------

namespace {

// The name is held without "&" and ";", and case tells names apart: "Agrave" is 0xC0, "agrave"
// 0xE0. One UTF-16 unit is enough because the values in the table all lie below 0x10000.
struct NamedReference {
  const char* name;
  char16_t character;
};

// HTML 4.01's 252 names and "apos".
constexpr NamedReference kNamedReferences[] = {
    {"quot", 0x22}, {"amp", 0x26}, {"apos", 0x27}, {"lt", 0x3C}, {"gt", 0x3E}, {"nbsp", 0xA0}, {"iexcl", 0xA1},
    {"cent", 0xA2}, {"pound", 0xA3}, {"curren", 0xA4}, {"yen", 0xA5}, {"brvbar", 0xA6}, {"sect", 0xA7},
    {"uml", 0xA8}, {"copy", 0xA9}, {"ordf", 0xAA}, {"laquo", 0xAB}, {"not", 0xAC}, {"shy", 0xAD}, {"reg", 0xAE},
    {"macr", 0xAF}, {"deg", 0xB0}, {"plusmn", 0xB1}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"acute", 0xB4},
    {"micro", 0xB5}, {"para", 0xB6}, {"middot", 0xB7}, {"cedil", 0xB8}, {"sup1", 0xB9}, {"ordm", 0xBA},
    {"raquo", 0xBB}, {"frac14", 0xBC}, {"frac12", 0xBD}, {"frac34", 0xBE}, {"iquest", 0xBF}, {"Agrave", 0xC0},
    {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Atilde", 0xC3}, {"Auml", 0xC4}, {"Aring", 0xC5}, {"AElig", 0xC6},
    {"Ccedil", 0xC7}, {"Egrave", 0xC8}, {"Eacute", 0xC9}, {"Ecirc", 0xCA}, {"Euml", 0xCB}, {"Igrave", 0xCC},
    {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Iuml", 0xCF}, {"ETH", 0xD0}, {"Ntilde", 0xD1}, {"Ograve", 0xD2},
    {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"times", 0xD7}, {"Oslash", 0xD8},
    {"Ugrave", 0xD9}, {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Uuml", 0xDC}, {"Yacute", 0xDD}, {"THORN", 0xDE},
    {"szlig", 0xDF}, {"agrave", 0xE0}, {"aacute", 0xE1}, {"acirc", 0xE2}, {"atilde", 0xE3}, {"auml", 0xE4},
    {"aring", 0xE5}, {"aelig", 0xE6}, {"ccedil", 0xE7}, {"egrave", 0xE8}, {"eacute", 0xE9}, {"ecirc", 0xEA},
    {"euml", 0xEB}, {"igrave", 0xEC}, {"iacute", 0xED}, {"icirc", 0xEE}, {"iuml", 0xEF}, {"eth", 0xF0},
    {"ntilde", 0xF1}, {"ograve", 0xF2}, {"oacute", 0xF3}, {"ocirc", 0xF4}, {"otilde", 0xF5}, {"ouml", 0xF6},
    {"divide", 0xF7}, {"oslash", 0xF8}, {"ugrave", 0xF9}, {"uacute", 0xFA}, {"ucirc", 0xFB}, {"uuml", 0xFC},
    {"yacute", 0xFD}, {"thorn", 0xFE}, {"yuml", 0xFF}, {"OElig", 0x152}, {"oelig", 0x153}, {"Scaron", 0x160},
    {"scaron", 0x161}, {"Yuml", 0x178}, {"fnof", 0x192}, {"circ", 0x2C6}, {"tilde", 0x2DC}, {"Alpha", 0x391},
    {"Beta", 0x392}, {"Gamma", 0x393}, {"Delta", 0x394}, {"Epsilon", 0x395}, {"Zeta", 0x396}, {"Eta", 0x397},
    {"Theta", 0x398}, {"Iota", 0x399}, {"Kappa", 0x39A}, {"Lambda", 0x39B}, {"Mu", 0x39C}, {"Nu", 0x39D},
    {"Xi", 0x39E}, {"Omicron", 0x39F}, {"Pi", 0x3A0}, {"Rho", 0x3A1}, {"Sigma", 0x3A3}, {"Tau", 0x3A4},
    {"Upsilon", 0x3A5}, {"Phi", 0x3A6}, {"Chi", 0x3A7}, {"Psi", 0x3A8}, {"Omega", 0x3A9}, {"alpha", 0x3B1},
    {"beta", 0x3B2}, {"gamma", 0x3B3}, {"delta", 0x3B4}, {"epsilon", 0x3B5}, {"zeta", 0x3B6}, {"eta", 0x3B7},
    {"theta", 0x3B8}, {"iota", 0x3B9}, {"kappa", 0x3BA}, {"lambda", 0x3BB}, {"mu", 0x3BC}, {"nu", 0x3BD},
    {"xi", 0x3BE}, {"omicron", 0x3BF}, {"pi", 0x3C0}, {"rho", 0x3C1}, {"sigmaf", 0x3C2}, {"sigma", 0x3C3},
    {"tau", 0x3C4}, {"upsilon", 0x3C5}, {"phi", 0x3C6}, {"chi", 0x3C7}, {"psi", 0x3C8}, {"omega", 0x3C9},
    {"thetasym", 0x3D1}, {"upsih", 0x3D2}, {"piv", 0x3D6}, {"ensp", 0x2002}, {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D}, {"lrm", 0x200E}, {"rlm", 0x200F}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},
    {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033}, {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"oline", 0x203E}, {"frasl", 0x2044}, {"euro", 0x20AC}, {"image", 0x2111},
    {"weierp", 0x2118}, {"real", 0x211C}, {"trade", 0x2122}, {"alefsym", 0x2135}, {"larr", 0x2190},
    {"uarr", 0x2191}, {"rarr", 0x2192}, {"darr", 0x2193}, {"harr", 0x2194}, {"crarr", 0x21B5}, {"lArr", 0x21D0},
    {"uArr", 0x21D1}, {"rArr", 0x21D2}, {"dArr", 0x21D3}, {"hArr", 0x21D4}, {"forall", 0x2200}, {"part", 0x2202},
    {"exist", 0x2203}, {"empty", 0x2205}, {"nabla", 0x2207}, {"isin", 0x2208}, {"notin", 0x2209}, {"ni", 0x220B},
    {"prod", 0x220F}, {"sum", 0x2211}, {"minus", 0x2212}, {"lowast", 0x2217}, {"radic", 0x221A}, {"prop", 0x221D},
    {"infin", 0x221E}, {"ang", 0x2220}, {"and", 0x2227}, {"or", 0x2228}, {"cap", 0x2229}, {"cup", 0x222A},
    {"int", 0x222B}, {"there4", 0x2234}, {"sim", 0x223C}, {"cong", 0x2245}, {"asymp", 0x2248}, {"ne", 0x2260},
    {"equiv", 0x2261}, {"le", 0x2264}, {"ge", 0x2265}, {"sub", 0x2282}, {"sup", 0x2283}, {"nsub", 0x2284},
    {"sube", 0x2286}, {"supe", 0x2287}, {"oplus", 0x2295}, {"otimes", 0x2297}, {"perp", 0x22A5}, {"sdot", 0x22C5},
    {"lceil", 0x2308}, {"rceil", 0x2309}, {"lfloor", 0x230A}, {"rfloor", 0x230B}, {"lang", 0x2329},
    {"rang", 0x232A}, {"loz", 0x25CA}, {"spades", 0x2660}, {"clubs", 0x2663}, {"hearts", 0x2665},
    {"diams", 0x2666},
};

// Decides where a reference without a semicolon ends: at white space, a soft hyphen, punctuation
// or a symbol. Letters and digits continue the name, so "&copy2020" is looked up as "copy2020" and
// not found. "#" is punctuation too, which is why the caller steps over it before it scans.
bool IsReferenceStop(char16_t c) {
  if (c == 0xAD || html::IsWhiteSpace(c)) return true;
  switch (u_charType(UChar32(c))) {
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION: case U_OTHER_PUNCTUATION: case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// The characters of a numeric reference; none when it is not a number.
bool NumericReference(std::u16string_view name, std::u16string& out) {
  uint64_t value = 0;
  bool hex = !name.empty() && (name[0] == u'x' || name[0] == u'X');
  std::u16string_view digits = hex ? html::Trim(name.substr(1)) : name;
  // "&#x;" arrives here as "x" with no digits; the answer false keeps the text as the page wrote
  // it.
  if (digits.empty()) return false;
  for (char16_t c : digits) {
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    // The clamp after each digit keeps the product far below 64 bits, so a reference with hundreds
    // of digits cannot wrap round to a valid character.
    value = value * (hex ? 16 : 10) + uint64_t(d);
    if (value > 0x10FFFF) value = 0x110000;  // saturates: out of range
  }
  // Zero, surrogate halves and values past the last code point still count as found, but give the
  // replacement character, so no broken UTF-16 gets into the document.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    out = u"\uFFFD";
  } else if (value < 256) {
    // Values below 256 are read as a windows-1252 byte, not as a code point: 150 (0x96) gives the
    // en dash U+2013, while 65 gives "A" either way. If the decoder returns nothing, the number
    // itself is the character.
    const uint8_t byte = uint8_t(value);
    const std::u16string decoded = TdxEncoding::GetEncoding(1252)->GetString(&byte, 1);
    out = decoded.empty() ? std::u16string(1, char16_t(value)) : decoded.substr(0, 1);
  } else if (value >= 0x10000) {
    // Beyond the 16-bit range the character becomes a surrogate pair. 0x1F600 leaves v = 0xF600;
    // its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    const uint32_t v = uint32_t(value) - 0x10000;
    out = {char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))};
  } else {
    out = std::u16string(1, char16_t(value));
  }
  return true;
}

}  // namespace

const TdxNamedOrdinalDictionary<char16_t>& HtmlSpecialSymbolTable() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference.
  static const TdxNamedOrdinalDictionary<char16_t> table = [] {
    TdxNamedOrdinalDictionary<char16_t> t;
    for (const NamedReference& r : kNamedReferences) t.Add(html::FromAscii(r.name), r.character);
    return t;
  }();
  return table;
}

std::u16string ResolveHtmlCharacterReferences(std::u16string_view text) {
  // Text with neither "&" nor a soft hyphen comes back unchanged. The loop below goes over the
  // text once and does not scan what it has inserted, so "&amp;lt;" becomes "&lt;" and not "<".
  if (text.find(u'&') == std::u16string_view::npos && text.find(u'\u00AD') == std::u16string_view::npos)
    return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find(u'&', i);
    if (amp == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t p = amp + 1;
    const bool numeric = p < text.size() && text[p] == u'#';
    if (numeric) ++p;
    size_t end = p;
    // "&" ends a name as well, so "&lt&gt" holds two references. In "a&lt;b" the "&" is at 1, the
    // name runs from 2 to 4, and reading goes on at 5, after the semicolon.
    while (end < text.size() && text[end] != u'&' && !(end > p && text[end] == u';') && !IsReferenceStop(text[end]))
      ++end;
    // "#x..." keeps its digits; a stop right after "&" leaves the "&" as it is.
    const std::u16string_view name = text.substr(p, end - p);
    std::u16string replacement;
    bool found = false;
    if (!name.empty()) {
      if (numeric) {
        found = NumericReference(name, replacement);
      } else {
        char16_t c;
        if (HtmlSpecialSymbolTable().TryGetValue(name, c)) {
          replacement.assign(1, c);
          found = true;
        }
      }
    }
    if (found) {
      out += replacement;
      // A semicolon belongs to the reference and is swallowed; another stop stays in the text, so
      // "&copy 2020" keeps its blank.
      i = end < text.size() && text[end] == u';' ? end + 1 : end;
    } else {
      // For an unknown name just the "&" is written and the scan resumes right behind it, so
      // "&foo;" comes out as it stood.
      out += u'&';
      i = amp + 1;
    }
  }
  // Done last so that it catches soft hyphens written as "&shy;" or "&#173;" as well as literal
  // ones.
  std::erase(out, u'\u00AD');
  return out;
}

// ---- rule index ------------------------------------------------------------------

void TdxHtmlRuleIndex::AddKey(Filter& filter, std::u16string_view kind, std::u16string_view key) {
  // Each key sets one of 256 bits: two bits of the hash choose the word and six the bit inside it.
  // The kind is mixed in so that an id and a class of the same text usually differ. Two keys may
  // share a bit, so a set bit means "perhaps" and a clear bit means "certainly not".
  size_t h = std::hash<std::u16string_view>()(key) * 31 + std::hash<std::u16string_view>()(kind);
  h ^= h >> 17;
  filter[(h >> 6) & 3] |= uint64_t(1) << (h & 63);
}

void TdxHtmlRuleIndex::AddElementKeys(Filter& filter, TdxHtmlTagNameID name, std::u16string_view id,
                                      const std::vector<std::u16string>& classes) {
  // The tag id travels as a one-character string, the id as it stands and the classes in upper
  // case. Index must build its keys in exactly the same way, or AncestorsMayMatch would reject
  // rules that do match.
  const char16_t nameKey[] = {char16_t(name), 0};
  AddKey(filter, u"<", std::u16string_view(nameKey, 1));
  if (!id.empty()) AddKey(filter, u"#", id);
  for (const auto& c : classes) AddKey(filter, u".", html::UpperCase(c));
}

bool TdxHtmlRuleIndex::AncestorsMayMatch(int32_t rule, const Filter& ancestors) const {
  // A position without a stored filter is let through, and the full selector match decides.
  if (rule < 0 || size_t(rule) >= ancestorFilters_.size()) return true;
  const Filter& need = ancestorFilters_[size_t(rule)];
  // Each bit the rule needs must be set among the ancestors. Need 0110 against ancestors 0100
  // leaves 0010, so the rule cannot match. A filter of zeros asks for nothing and passes.
  for (size_t i = 0; i < need.size(); ++i)
    if (need[i] & ~ancestors[i]) return false;
  return true;
}

void TdxHtmlRuleIndex::Clear() {
  ancestorFilters_.clear();
  byId_.clear();
  byClass_.clear();
  // The buckets for tag names are made here; Append takes an empty byName_ as the sign that the
  // index was not set up yet.
  byName_.assign(kHtmlTagNameIDCount + 1, {});
  universal_.clear();
}

void TdxHtmlRuleIndex::Sort(TdxCssElementList& rules) {
  // Specificities computed earlier are dropped first, so that the comparisons below work on fresh
  // values.
  for (auto& rule : rules) rule->Selector().InvalidateSpecificity();
  // The sort has to be stable: among rules of equal specificity the later one in the page must
  // stay later, since the cascade lets it win.
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) {
    return a->Selector().GetSpecificity() < b->Selector().GetSpecificity();
  });
  // The index stores positions in the list, and sorting has moved the rules, so it is rebuilt from
  // nothing.
  Clear();
  Append(rules, 0);
}

void TdxHtmlRuleIndex::Append(TdxCssElementList& rules, size_t from) {
  // Rules before "from" must still stand where they were when they were indexed; the new ones are
  // added under their own positions.
  if (byName_.empty()) Clear();
  for (size_t i = from; i < rules.size(); ++i) Index(*rules[i], int32_t(i));
}

void TdxHtmlRuleIndex::Index(TdxCssElement& rule, int32_t position) {
  const auto& elements = rule.Selector().Elements();
  // The slot is made even for an empty selector, so that filters and rules keep the same
  // numbering.
  if (ancestorFilters_.size() <= size_t(position)) ancestorFilters_.resize(size_t(position) + 1);
  if (elements.empty()) return;  // never matches
  // The keys the rule needs among the ancestors: those of the elements left of
  // the rightmost, when only descendant and child combinators join them.
  Filter need{};
  // With a "+" in the selector, an element to the left may be a sibling and not an ancestor, so
  // the rule then asks for nothing. "div p" needs the key of DIV among the ancestors; "h1 + p"
  // needs none.
  bool ancestorsOnly = true;
  for (size_t i = 1; i < elements.size(); ++i)
    ancestorsOnly = ancestorsOnly && elements[i].FCombinator != TdxCombinator::PlusSign;
  if (ancestorsOnly)
    for (size_t i = 0; i + 1 < elements.size(); ++i) {
      const TdxSimpleSelector& s = elements[i].FSimpleSelector;
      if (!s.FName.empty() && s.FName != u"*") {
        // A name that has no tag id of its own adds no key. The filter is then merely looser, and
        // the exact match still decides.
        const TdxHtmlTagNameID id = HtmlTagNameID(s.FName);
        if (id != TdxHtmlTagNameID::Unknown && id != TdxHtmlTagNameID::Namespace) {
          const char16_t nameKey[] = {char16_t(id), 0};
          AddKey(need, u"<", std::u16string_view(nameKey, 1));
        }
      }
      if (!s.FId.empty()) AddKey(need, u"#", s.FId);
      for (const auto& c : s.FClasses) AddKey(need, u".", html::UpperCase(c));
    }
  ancestorFilters_[size_t(position)] = need;
  // A rule is filed in one bucket, chosen by its rightmost simple selector: by id if there is one,
  // else by the first class, else by name. "p.note.big" is filed under NOTE alone, which is
  // enough, because an element it matches must carry that class.
  const TdxSimpleSelector& key = elements.back().FSimpleSelector;
  if (!key.FId.empty()) {
    byId_[key.FId].push_back(position);
  } else if (!key.FClasses.empty()) {
    byClass_[html::UpperCase(key.FClasses.front())].push_back(position);
  } else if (!key.FName.empty() && key.FName != u"*") {
    const TdxHtmlTagNameID id = HtmlTagNameID(key.FName);
    // A name outside the table matches no element (theirs are Unknown).
    if (id != TdxHtmlTagNameID::Unknown) byName_[size_t(id)].push_back(position);
    else universal_.push_back(position);
  } else {
    universal_.push_back(position);
  }
}

void TdxHtmlRuleIndex::Candidates(TdxHtmlTagNameID name, std::u16string_view id,
                                  const std::vector<std::u16string>& classes, std::vector<int32_t>& out) const {
  // Collects a superset of the matching rules from the buckets the element can hit. The rest of
  // each selector is still to be tested by the caller.
  out.clear();
  auto add = [&](const std::vector<int32_t>& list) { out.insert(out.end(), list.begin(), list.end()); };
  add(universal_);
  if (size_t(name) < byName_.size()) add(byName_[size_t(name)]);
  if (!id.empty())
    if (auto it = byId_.find(std::u16string(id)); it != byId_.end()) add(it->second);
  for (const auto& c : classes)
    if (auto it = byClass_.find(html::UpperCase(c)); it != byClass_.end()) add(it->second);
  // Ascending positions bring back the order of the rule list, which the buckets had split up.
  // Duplicates arise when an element names a class twice, or in two spellings that differ by case,
  // and so adds the same bucket twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// ---- matching over the importer's tags ----------------------------------------------

namespace {

// Shows the importer's tags to the selector matcher as numbered nodes. A node number is the tag's
// index in FTagCollection, and -1 stands for no parent or no sibling. The object holds references,
// so it must not outlive the tags, the subject or the parser; MatchingRules makes one for each
// call.
class TdxTagMatchSource : public IdxSelectorMatchSource {
 public:
  TdxTagMatchSource(const std::vector<std::unique_ptr<TdxTagBase>>& tags, const TdxTagBase& subject,
                    const TdxHtmlParser& parser)
      : tags_(tags), subject_(subject), parser_(parser) {}
  int32_t Subject() const override { return subject_.FMatchIndex; }
  int32_t Parent(int32_t node) const override { return Index(Tag(node).FMatchParent); }
  int32_t PreviousSibling(int32_t node) const override { return Index(Tag(node).FMatchPrevious); }
  TdxSelectorMatchElement Element(int32_t node) const override {
    const TdxTagBase& tag = Tag(node);
    // The class list is passed by address and stays owned by the tag.
    return {tag.Name(), tag.Id(), &tag.Classes(), tag.Attributes()};
  }
  TdxHtmlTagNameID GetTagNameID(std::u16string_view name) const override { return parser_.GetTagNameID(name); }

 private:
  const TdxTagBase& Tag(int32_t node) const { return *tags_.at(size_t(node)); }
  static int32_t Index(const TdxTagBase* tag) { return tag ? tag->FMatchIndex : -1; }
  const std::vector<std::unique_ptr<TdxTagBase>>& tags_;
  const TdxTagBase& subject_;
  const TdxHtmlParser& parser_;
};

}  // namespace

// ---- importer --------------------------------------------------------------------

TdxHtmlImporter::TdxHtmlImporter(richedit::DocumentModel& model, std::shared_ptr<TdxHtmlDocumentImporterOptions> options)
    : TdxDocumentModelImporter(model, options), TdxHtmlContentDecoder(*options), FOptions(std::move(options)) {
  // The decoder base keeps a reference to the options, and FOptions shares their ownership so that
  // the reference stays valid. Bases are initialised before members, so the pointer is moved only
  // after both bases have used it.
  FBaseUri = FOptions->SourceUri;
  const std::u16string& source = FOptions->SourceUri;
  const QUrl url(QString::fromStdU16String(source));
  // A scheme of one letter is a drive: "C:\page.htm" parses with the scheme "c", so it goes to the
  // branch below, which makes the path absolute and turns it into a file address.
  if (!source.empty() && url.isValid() && url.scheme().size() > 1) {
    FAbsoluteBaseUri = source;
  } else if (!source.empty()) {
    FAbsoluteBaseUri = QUrl::fromLocalFile(QFileInfo(QString::fromStdU16String(source)).absoluteFilePath()).toString().toStdU16String();
  }
}

TdxHtmlImporter::~TdxHtmlImporter() = default;

void TdxHtmlImporter::ThrowInvalidFile() { throw EInvalidOperation("Invalid HTML file"); }

// Null when the current element is not a tag, or when there is none, so callers have to test the
// result.
const TdxTag* TdxHtmlImporter::ElementTag() const { return dynamic_cast<const TdxTag*>(FElement.get()); }

void TdxHtmlImporter::RegisterCommentMarksToCollectPositions(const std::vector<std::u16string>& marks) {
  // -1 means "not met yet". Registering a mark a second time leaves its entry alone.
  for (const auto& mark : marks) FMarkTable.emplace(mark, -1);
}

int32_t TdxHtmlImporter::GetMarkPosition(const std::u16string& mark) const {
  // The answer -1 covers both a mark that was not registered and one the page did not contain.
  const auto it = FMarkTable.find(mark);
  return it == FMarkTable.end() ? -1 : it->second;
}

bool TdxHtmlImporter::DecodeWithCurrentTag(std::u16string_view text, std::u16string& decoded) const {
  // FTag is the tag ProcessTag created last, whether it opened or closed. Text behind a closing
  // tag is therefore offered to the object made for that closing tag.
  return FTag && FTag->DecodeStringContent(text, decoded);
}

std::u16string TdxHtmlImporter::ResolveCharacterReferences(std::u16string text) const {
  return ResolveHtmlCharacterReferences(text);
}

void TdxHtmlImporter::SetDocumentDefaults() {
  richedit::DocumentModel& model = DocumentModel();
  // The size is stored doubled, so 24 means 12 points.
  model.DefaultCharacterProperties.SetDoubleFontSize(24);
  model.DefaultCharacterProperties.SetFontName(u"Times New Roman");
  model.DefaultParagraphProperties.SetLineSpacing(0);
  model.DefaultParagraphProperties.SetLineSpacingType(LineSpacingType::Single);
  model.DefaultParagraphProperties.SetSpacingBefore(0);
  model.DefaultParagraphProperties.SetSpacingAfter(0);
}

void TdxHtmlImporter::ImportCore(TStream& stream) {
  richedit::DocumentModel& model = DocumentModel();
  // Each way out of this method must call EndSetContent once, which is why all the handlers below
  // do so before they throw.
  model.BeginSetContent();
  try {
    SetDocumentDefaults();
    FStyleTagCollection.clear();
    FPosition = std::make_unique<TdxHtmlInputPosition>(PieceTable());
    FTablesImportHelper = std::make_unique<TdxHtmlTablesImportHelper>(PieceTable(), *this);
    FTagsStack.clear();
    std::vector<TdxHtmlElementRef> list;
    {
      // The reader is needed for tokenizing alone; the scope releases it before the walk, which
      // works from the list.
      TdxTextReader reader = OpenReader(stream);
      ParseHtmlElements(list, reader);
    }
    // Sorting waits until the whole page is parsed, so a style element near the end also applies
    // to tags before it. FIndexedRules marks how many rules are sorted; MatchingRules appends
    // later ones from there.
    FRuleIndex.Sort(FStyleTagCollection);
    FIndexedRules = FStyleTagCollection.size();
    ProcessHtmlElements(list);
    // This must come before CloseOpenTags: closing a table there calls SetAppendObjectProperty,
    // which clears the FIsEmptyLine flag tested here. TrimDocumentEnd follows both, because it
    // limits bookmarks that CloseOpenTags may just have created.
    DeleteTrailingLineBreaks();
    CloseOpenTags();
    TrimDocumentEnd();
    FixBordersAndParagraphBetweenTables();
    model.NormalizeZOrder();
  } catch (const EFormatError&) {
    // The model is emptied before the error goes on, so the caller does not get half a page. A
    // format error keeps its own message.
    model.ClearDocument();
    model.EndSetContent(false);
    throw;
  } catch (const std::exception&) {
    // A fault of ours on a damaged page shows as the format's message, never a library's text.
    model.ClearDocument();
    model.EndSetContent(false);
    ThrowInvalidFile();
  } catch (...) {
    model.ClearDocument();
    model.EndSetContent(false);
    throw;
  }
  model.EndSetContent(FOptions->UpdateField);
}

void TdxHtmlImporter::ParseHtmlElements(std::vector<TdxHtmlElementRef>& list, TdxTextReader& reader) {
  std::u16string styleText;
  while (TdxHtmlElementRef element = FParser.ParseNext(reader)) {
    const auto* tag = dynamic_cast<const TdxTag*>(element.get());
    const TdxHtmlElementType type = element->ElementType();
    // Inside a style element, whatever the tokenizer took for tags, text or comments is joined
    // again into one style text until the closing style tag. A comment gives its inner text
    // without the marks, so rules wrapped in "<!-- -->" still count.
    if (FStyleTagIsOpen) {
      if (tag && type == TdxHtmlElementType::CloseTag && tag->NameID() == TdxHtmlTagNameID::Style) {
        FStyleTagIsOpen = false;
        ParseCssElementCollection(styleText);
        styleText.clear();
      } else if (type == TdxHtmlElementType::Comment) {
        styleText += DecodeStringContent(static_cast<const TdxComment&>(*element).CommentText());
      } else {
        styleText += DecodeStringContent(element->RawText());
      }
      continue;
    }
    // The style tags and their text stay out of the element list. A tag written as "<style/>"
    // opens a style element too.
    if (tag && tag->NameID() == TdxHtmlTagNameID::Style &&
        (type == TdxHtmlElementType::OpenTag || type == TdxHtmlElementType::EmptyTag)) {
      FStyleTagIsOpen = true;
      continue;
    }
    // Script text needs its own tokenizing, since a "<" in it starts no tag. The opening tag and
    // the content are dropped, and the closing tag, if found, goes into the list.
    if (tag && tag->NameID() == TdxHtmlTagNameID::Script && type == TdxHtmlElementType::OpenTag) {
      TdxHtmlElementRef content, close;
      FParser.ParseNextScript(reader, content, close);
      if (close) list.push_back(close);
      continue;
    }
    list.push_back(std::move(element));
  }
  // A style element the page does not close still delivers its rules at the end of the input.
  if (FStyleTagIsOpen && !styleText.empty()) ParseCssElementCollection(styleText);
  FStyleTagIsOpen = false;
  // Detection needs the complete buffer, so it runs after the loop. Content in the list is decoded
  // later, during the walk, and gets the benefit of it.
  DetectEncoding(FParser);
}

void TdxHtmlImporter::ParseCssElementCollection(std::u16string_view rawText) {
  // The rules are moved into FStyleTagCollection before the local parser, and the list it handed
  // out, go away.
  if (rawText.empty()) return;
  TdxCssParser parser(DocumentModel());
  TdxTextReader reader{std::u16string(rawText)};
  if (TdxCssElementList* rules = parser.Parse(reader))
    for (auto& rule : *rules) FStyleTagCollection.push_back(std::move(rule));
  // Rules that arrive during the walk (linked style sheets) are indexed after
  // the sorted ones when they are first matched.
}

void TdxHtmlImporter::MatchingRules(const TdxTagBase& tag, std::vector<const TdxCssElement*>& out) {
  // Fills "out" in ascending list position. The pointers refer to rules owned by
  // FStyleTagCollection.
  out.clear();
  if (FStyleTagCollection.empty()) return;
  // If 40 rules were sorted and a linked sheet brings 5 more, positions 40 to 44 are indexed here
  // at the next match. They stay behind the sorted ones whatever their specificity.
  if (FIndexedRules < FStyleTagCollection.size()) {
    FRuleIndex.Append(FStyleTagCollection, FIndexedRules);
    FIndexedRules = FStyleTagCollection.size();
  }
  // Static so that its memory is reused from tag to tag; Candidates clears it before filling it.
  static thread_local std::vector<int32_t> candidates;
  FRuleIndex.Candidates(tag.Name(), tag.Id(), tag.Classes(), candidates);
  if (candidates.empty()) return;
  const TdxTagMatchSource source(FTagCollection, tag, FParser);
  for (int32_t i : candidates) {
    // The bit test is cheap and spares most of the work of walking up the tree for rules whose
    // ancestors are not there. A pass proves nothing yet, so SelectorMatches follows.
    if (!FRuleIndex.AncestorsMayMatch(i, tag.FAncestorFilter)) continue;
    const TdxCssElement& rule = *FStyleTagCollection[size_t(i)];
    if (SelectorMatches(rule.Selector(), source)) out.push_back(&rule);
  }
}

void TdxHtmlImporter::ProcessHtmlElements(std::vector<TdxHtmlElementRef>& list) {
  bool htmlTagPresent = false;
  std::vector<TdxHtmlElementRef> corrected = TdxHtmlCorrector().GetCorrectedHtmlElements(list, htmlTagPresent);
  list.clear();
  ProgressIndication().Begin(u"Loading...", 0, int64_t(corrected.size()), 0);
  // A page without an html tag gets an invented opening one, so that the walk starts from a root
  // tag there too.
  if (!htmlTagPresent) {
    auto html = std::make_shared<TdxTag>(TdxHtmlElementType::OpenTag);
    html->SetNameID(TdxHtmlTagNameID::Html);
    html->SetName(u"HTML");
    FElement = html;
    ProcessElement();
  }
  for (size_t i = 0; i < corrected.size(); ++i) {
    // Moving the element out of the list lets it go as soon as the next one takes its place.
    FElement = std::move(corrected[i]);
    ProcessElement();
    // Progress is reported at elements 0, 1024, 2048 and so on, to keep its cost out of the loop.
    if ((i & 1023) == 0) ProgressIndication().SetProgress(int64_t(i));
  }
  ProgressIndication().End();
}

void TdxHtmlImporter::ProcessElement() {
  switch (FElement->ElementType()) {
    case TdxHtmlElementType::Content:
      ProcessContent();
      break;
    case TdxHtmlElementType::Comment: {
      // A comment whose text is a registered mark leaves an empty bookmark and records its
      // position for GetMarkPosition. If the mark occurs twice, the later position stays.
      const std::u16string& text = static_cast<const TdxComment&>(*FElement).CommentText();
      if (auto it = FMarkTable.find(text); it != FMarkTable.end()) {
        // The end of the story, where the next content goes.
        const int32_t position = FPosition->LogPosition();
        PieceTable().CreateBookmark(position, 0, u"_dx_frag_" + text, true);
        it->second = position;
      }
      // A comment ends the empty-line state even if it is no mark, so DeleteTrailingLineBreaks
      // leaves a break in front of it alone.
      FIsEmptyLine = false;
      break;
    }
    default:
      ProcessTag();
      break;
  }
}

TdxTagBase* TdxHtmlImporter::CreateTag(TdxHtmlTagNameID id) {
  std::unique_ptr<TdxTagBase> tag = CreateHtmlTag(*this, id);
  if (!tag) return nullptr;
  // The index is the node number TdxTagMatchSource looks the tag up by, so tags may be added to
  // the collection but not moved or removed while matching goes on. The importer owns the tags;
  // the stack and the match links hold plain pointers.
  tag->FMatchIndex = int32_t(FTagCollection.size());
  FTagCollection.push_back(std::move(tag));
  return FTagCollection.back().get();
}

TdxTagBase& TdxHtmlImporter::MakeTag(TdxHtmlTagNameID id) {
  // Makes a tag for a closing the page left out. CreateHtmlTag receives the importer and not an
  // element, so an invented closing element takes the place of FElement while the tag is built,
  // and the real one is put back afterwards.
  TdxHtmlElementRef saved = FElement;
  auto synthetic = std::make_shared<TdxTag>(TdxHtmlElementType::CloseTag);
  synthetic->SetNameID(id);
  FElement = synthetic;
  TdxTagBase* tag = CreateTag(id);
  FElement = saved;
  if (!tag) throw EInvalidOperation("Invalid HTML file");
  return *tag;
}

void TdxHtmlImporter::ProcessTag() {
  auto* element = static_cast<TdxTag*>(FElement.get());
  TdxHtmlTagNameID id = element->NameID();
  // An unknown tag is skipped but FTag stays, so its text is handled under the tag before it.
  if (id == TdxHtmlTagNameID::Unknown) return;
  if (id == TdxHtmlTagNameID::Namespace) {
    // Only the paragraph of the Office namespace is known.
    const std::u16string& name = element->Name();
    // "o:p" splits into the prefix "o" and the name "p". It passes when the page bound that prefix
    // to the Office namespace; other prefixed names are dropped.
    const size_t colon = name.find(u':');
    if (colon == std::u16string::npos) return;
    const auto it = FHtmlNamespaces.find(name.substr(0, colon));
    if (it == FHtmlNamespaces.end() || it->second != u"urn:schemas-microsoft-com:office:office" ||
        html::UpperCase(html::Trim(name.substr(colon + 1))) != u"P")
      return;
    id = TdxHtmlTagNameID::Namespace;
  }
  TdxTagBase* tag = CreateTag(id);
  if (!tag) return;
  FTag = tag;
  ProcessTagCore(*tag);
}

void TdxHtmlImporter::ProcessTagCore(TdxTagBase& tag) {
  tag.DeleteOldOpenTag();
  switch (FElement->ElementType()) {
    case TdxHtmlElementType::OpenTag: OpenProcess(tag); break;
    case TdxHtmlElementType::CloseTag: CloseProcess(tag); break;
    case TdxHtmlElementType::EmptyTag: ProcessEmptyTag(tag); break;
    default: break;
  }
}

void TdxHtmlImporter::ProcessEmptyTag(TdxTagBase& tag) {
  if (InsideIgnoredTag()) return;
  tag.EmptyTagProcess();
}

bool TdxHtmlImporter::InsideIgnoredTag() const {
  // Testing the top entry is enough: while an ignored tag is there, OpenProcess pushes nothing
  // above it, so it stays on top until its own closing tag. CloseProcess does not ask this
  // question, or the tag could not be closed.
  return !FTagsStack.empty() && FTagsStack.back().FTag->ShouldBeIgnored();
}

void TdxHtmlImporter::OpenProcess(TdxTagBase& tag) {
  if (InsideIgnoredTag()) return;
  // A paragraph or anchor does not nest: in "<p>a<p>b" the second tag first closes the first. This
  // has to happen before the parent is read below, or the new tag would become a child of the one
  // just closed.
  if (tag.Name() == TdxHtmlTagNameID::Paragraph && FLastOpenParagraphTagIndex >= 0) {
    OpenTagIsFoundAndRemoved(MakeTag(TdxHtmlTagNameID::Paragraph));
  } else if (tag.Name() == TdxHtmlTagNameID::Anchor && FLastOpenAnchorTagIndex >= 0) {
    OpenTagIsFoundAndRemoved(MakeTag(TdxHtmlTagNameID::Anchor));
  }
  TdxTagBase* parent = FTagsStack.empty() ? nullptr : FTagsStack.back().FTag;
  // These links serve the selector matcher. The previous sibling is the child the parent finished
  // last, which CloseUnClosedTag records, or the last line of this method for tags that are not
  // pushed.
  tag.FMatchParent = parent;
  tag.FMatchPrevious = parent ? parent->FMatchLastChild : nullptr;
  if (parent) {
    // The parent's filter already covers everything above it; adding the parent's own keys
    // completes the chain of ancestors for this tag.
    tag.FAncestorFilter = parent->FAncestorFilter;
    TdxHtmlRuleIndex::AddElementKeys(tag.FAncestorFilter, parent->Name(), parent->Id(), parent->Classes());
  }
  // Inside "pre" the text is used raw. A table inside it returns to normal text, and
  // CloseUnClosedTag works the state out again when either closes.
  if (tag.Name() == TdxHtmlTagNameID::Preformatted) {
    FHasPreformattedTagInStack = true;
    FUseRawContent = true;
  } else if (tag.Name() == TdxHtmlTagNameID::Table) {
    FUseRawContent = false;
  }
  const bool pushed = tag.CanAppendToTagStack();
  // The position is copied before OpenTagProcess changes it; this copy is what closing the tag
  // goes back to.
  if (pushed) FTagsStack.push_back({&tag, *FPosition});
  tag.OpenTagProcess();
  if (!pushed && parent) parent->FMatchLastChild = &tag;
}

void TdxHtmlImporter::CloseProcess(TdxTagBase& tag) {
  // A closing tag without an open partner still has its functional effect. With a partner,
  // CloseUnClosedTag has already run that step.
  if (!OpenTagIsFoundAndRemoved(tag)) tag.FunctionalTagProcess();
}

bool TdxHtmlImporter::OpenTagIsFoundAndRemoved(TdxTagBase& tag) {
  // Looks for the nearest open tag of the same name, from the top of the stack down to the limit
  // the tag sets. Entries above the one found stay open.
  const int32_t lowest = std::max(0, tag.GetStartIndexAllowedSearchScope());
  for (int32_t i = int32_t(FTagsStack.size()) - 1; i >= lowest; --i)
    if (FTagsStack[size_t(i)].FTag->Name() == tag.Name()) {
      CloseUnClosedTag(tag, i);
      return true;
    }
  return false;
}

void TdxHtmlImporter::CloseUnClosedTag(TdxTagBase& tag, int32_t index) {
  if (index < 0 || index >= int32_t(FTagsStack.size())) return;
  // The call may shorten the stack, so the index is tested again before it is used.
  tag.BeforeDeleteTagFromStack(index);
  // The table tags may have closed entries above this one.
  if (index >= int32_t(FTagsStack.size())) return;
  FPosition->CopyFormattingFrom(FTagsStack[size_t(index)].FOldPosition);
  // Both members are stack positions, and everything above the removed entry moves down by one:
  // with entry 2 removed, a paragraph at 4 is then at 3. If the entry itself goes, -1 says none is
  // open.
  if (index < FLastOpenParagraphTagIndex) --FLastOpenParagraphTagIndex;
  else if (index == FLastOpenParagraphTagIndex) FLastOpenParagraphTagIndex = -1;
  if (index < FLastOpenAnchorTagIndex) --FLastOpenAnchorTagIndex;
  else if (index == FLastOpenAnchorTagIndex) FLastOpenAnchorTagIndex = -1;
  TdxTagBase* closed = FTagsStack[size_t(index)].FTag;
  // From here on the closed tag is the previous sibling of whatever its parent opens next. The
  // pointer outlives the erase below, because FTagCollection owns the tag.
  if (closed->FMatchParent) closed->FMatchParent->FMatchLastChild = closed;
  FTagsStack.erase(FTagsStack.begin() + index);
  const TdxHtmlTagNameID name = closed->Name();
  // Searches down for the nearest "pre" still open. With pre, table and td on the stack, the table
  // lies above the pre and text is not raw; once the table closes, the pre is found with no table
  // above it and raw text returns.
  if (FHasPreformattedTagInStack && (name == TdxHtmlTagNameID::Preformatted || name == TdxHtmlTagNameID::Table)) {
    bool tableAbove = false;
    FHasPreformattedTagInStack = false;
    for (auto it = FTagsStack.rbegin(); it != FTagsStack.rend(); ++it) {
      if (it->FTag->Name() == TdxHtmlTagNameID::Table) tableAbove = true;
      if (it->FTag->Name() == TdxHtmlTagNameID::Preformatted) {
        FHasPreformattedTagInStack = true;
        break;
      }
    }
    FUseRawContent = FHasPreformattedTagInStack && !tableAbove;
  }
  // Runs with the entry gone and the old formatting back, so what the tag appends does not carry
  // the closed tag's style.
  tag.FunctionalTagProcess();
  ReapplyTagStyles(index);
}

void TdxHtmlImporter::ReapplyTagStyles(int32_t index) {
  // In "<b><i>x</b>y", closing b brings back the formatting from before b, which also loses the
  // italics. The loop visits i, stores the plain formatting as its new starting point and applies
  // its properties again, so y is italic and closing i later leads to plain text, not to bold.
  for (size_t i = size_t(std::max(0, index)); i < FTagsStack.size(); ++i) {
    TdxOpenHtmlTag& entry = FTagsStack[i];
    if (!entry.FTag->ApplyStylesToInnerHtml()) continue;
    entry.FOldPosition.CopyFormattingFrom(*FPosition);
    entry.FTag->ApplyProperties();
  }
}

void TdxHtmlImporter::ProcessContent() {
  // Text before the first processed tag has no tag to take it and is dropped.
  if (!FTag) return;
  const std::u16string text = GetContentText();
  if (text.empty()) return;
  FTag->AppendContent(text, FUseRawContent);
  // Remembers a blank at the end, so that "a " followed by " b" gives one blank between the words
  // and not two.
  FCanInsertSpace = text.back() != u' ';
}

std::u16string TdxHtmlImporter::GetContentText() {
  if (InsideIgnoredTag()) return {};
  const auto& content = static_cast<const TdxContent&>(*FElement);
  std::u16string_view text = FUseRawContent ? content.RawText() : content.ContentText();
  // Until it is decoded, a character above 127 is a byte of the page's code page: 0x85 is a
  // blank in Latin-1 but an ellipsis in windows-1252.
  auto blankOnceDecoded = [&](char16_t first) {
    // ASCII blanks need no decoding, and text already decoded through a byte-order mark is final.
    // For the rest, the single byte is decoded and tested again.
    if (first < 0x80 || SuppressEncoding()) return true;
    const std::u16string decoded = ApplyEncoding(std::u16string_view(&first, 1));
    return decoded.size() == 1 && html::IsWhiteSpace(decoded[0]);
  };
  // One leading blank goes at the start of a paragraph, after a line break, or behind text that
  // ended with a blank. Raw text keeps it.
  if (!FUseRawContent && !text.empty() && html::IsWhiteSpace(text[0]) &&
      (FIsEmptyParagraph || FIsEmptyLine || !FCanInsertSpace) && blankOnceDecoded(text[0]))
    text.remove_prefix(1);
  return DecodeStringContent(text);
}

// ---- appending -------------------------------------------------------------------

namespace {

// Control characters other than tab and the line break go.
std::u16string CleanText(std::u16string_view text) {
  // "\v" is the model's line break. "\r" and "\n" are dropped like other controls, so a caller
  // that needs them as paragraphs has to split the text first, as AppendPlainText does.
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c >= 0x20 || c == u'\t' || c == u'\v') out += c;
  return out;
}

}  // namespace

void TdxHtmlImporter::SaveFontSize() {
  // The value and its use flag are saved separately, so that a size that was not set explicitly
  // can go back to being unset after the insertion.
  FSavedFontSize = FPosition->CharacterFormatting.DoubleFontSize;
  FSavedFontSizeUsed = FPosition->CharacterFormatting.UseDoubleFontSize();
}

void TdxHtmlImporter::RestoreFontSize() {
  CharacterProperties& c = FPosition->CharacterFormatting;
  if (c.DoubleFontSize != FSavedFontSize) c.DoubleFontSize = FSavedFontSize;
  if (!FSavedFontSizeUsed) c.ResetUseDoubleFontSize();
}

void TdxHtmlImporter::AppendText(std::u16string_view text) {
  if (text.empty()) return;
  const std::u16string clean = CleanText(text);
  // Text made up of control characters alone adds nothing and leaves the empty-paragraph and
  // empty-line state as it was.
  if (clean.empty()) return;
  SaveFontSize();
  PieceTable().AppendText(clean, FPosition->CharacterPropertiesIndex(), FPosition->CharacterStyleIndex);
  RestoreFontSize();
  SetAppendObjectProperty();
}

void TdxHtmlImporter::AppendPlainText(std::u16string_view text) {
  std::u16string value(text);
  if (FOptions->ReplaceSpaceWithNonBreakingSpaceInsidePre) std::replace(value.begin(), value.end(), u' ', u'\u00A0');
  SaveFontSize();
  size_t start = 0;
  // The loop goes one step past the end to write the last line, which gets no paragraph after it.
  // "\r\n" counts as one break: for "a\r\nb", "a" is written, the "\n" at 2 is skipped, and the
  // next line starts at 3.
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != u'\r' && value[i] != u'\n') continue;
    const std::u16string line = CleanText(std::u16string_view(value).substr(start, i - start));
    if (!line.empty())
      PieceTable().AppendText(line, FPosition->CharacterPropertiesIndex(), FPosition->CharacterStyleIndex);
    if (i == value.size()) break;
    if (value[i] == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
    // If the model allows no paragraphs, the lines simply run together.
    if (DocumentModel().DocumentCapabilities.ParagraphsAllowed) AppendParagraph();
    start = i + 1;
  }
  RestoreFontSize();
  SetAppendObjectProperty();
}

void TdxHtmlImporter::AppendParagraph() {
  PieceTable().InsertParagraph(FPosition->CharacterPropertiesIndex(), FPosition->CharacterStyleIndex);
}

void TdxHtmlImporter::AppendInlineImage(int32_t imageIndex, float scaleX, float scaleY, Size32 size) {
  richedit::DocumentModel& model = DocumentModel();
  InlinePicture picture;
  picture.ImageIndex = imageIndex;
  picture.ScaleX = scaleX;
  picture.ScaleY = scaleY;
  picture.OriginalSize = size;
  // The run refers to the picture by its index, so the picture has to be in the model's list
  // before the run is inserted.
  model.InlinePictures.push_back(picture);
  PieceTable().InsertObjectRun(RunKind::InlinePicture, int32_t(model.InlinePictures.size()) - 1,
                               FPosition->CharacterPropertiesIndex(), FPosition->CharacterStyleIndex);
  SetAppendObjectProperty();
}

void TdxHtmlImporter::SetAppendObjectProperty() {
  // Called after something was appended. Whether it followed a line break is kept in
  // FIsAdditionalLineBreakBefore, so that flag must be read from FIsEmptyLine before the last line
  // clears it.
  SetIsEmptyParagraph(false);
  FIsAdditionalLineBreakBefore = FIsEmptyLine;
  FIsEmptyLine = false;
}

void TdxHtmlImporter::DeleteTrailingLineBreaks() {
  // Acts when the text ends with a line break in a paragraph that has content; otherwise there is
  // nothing to remove.
  if (!FIsEmptyLine || FIsEmptyParagraph || !DocumentModel().DocumentCapabilities.ParagraphsAllowed) return;
  richedit::PieceTable& table = PieceTable();
  int32_t length = 1;
  if (FIsAdditionalLineBreakBefore) {
    const int32_t paragraph = FPosition->ParagraphIndex();
    // Paragraphs refer to cached property sets by index, so the set is copied, changed and
    // interned as its own entry. Changing the cached one would alter other paragraphs that use it.
    ParagraphProperties properties = DocumentModel().ParagraphPropertiesCache[table.ParagraphAt(paragraph).ParagraphPropertiesIndex];
    // Two breaks in a row stood for an empty line; 240 twips, or 12 points, of space after the
    // paragraph take its place. The position gets the same value so that it agrees with the
    // paragraph.
    properties.SetSpacingAfter(UnitConverter::TwipsToModelUnits(240));
    table.ParagraphAt(paragraph).ParagraphPropertiesIndex = DocumentModel().ParagraphPropertiesCache.Intern(properties);
    FPosition->FParagraphFormatting.SetSpacingAfter(UnitConverter::TwipsToModelUnits(240));
    FIsAdditionalLineBreakBefore = false;
    length = 2;
  }
  // Only line breaks at the very end of the paragraph go.
  const int32_t end = table.DocumentEndLogPosition();
  // The range must lie within the last paragraph. If that starts at 100 and the text ends at 103,
  // two breaks are looked for at 101 and 102; with an end of 101 the range would begin at 99, and
  // nothing is deleted. One other character in the range also prevents it.
  const int32_t first = table.Runs()[size_t(table.Paragraphs().back().FirstRunIndex)].Start;
  if (end - length >= first) {
    bool breaks = true;
    for (int32_t i = end - length; i < end; ++i) breaks = breaks && table.Text()[size_t(i)] == u'\v';
    if (breaks) table.DeleteContent(end - length, length);
  }
  FIsEmptyLine = false;
}

// ---- the end of the document ------------------------------------------------------

void TdxHtmlImporter::CloseOpenTags() {
  const bool tables = DocumentModel().DocumentCapabilities.TablesAllowed;
  for (int32_t i = int32_t(FTagsStack.size()) - 1; i >= 0; --i) {
    // Closing a table part may remove further entries, so a position counted earlier can lie
    // beyond the end of the stack.
    if (i >= int32_t(FTagsStack.size())) continue;
    TdxTagBase& tag = *FTagsStack[size_t(i)].FTag;
    const TdxHtmlTagNameID name = tag.Name();
    if (name == TdxHtmlTagNameID::Anchor) {
      // -1 in place of a stack position: the anchor is finished here without an entry being
      // removed.
      tag.BeforeDeleteTagFromStack(-1);
    } else if (tables && (name == TdxHtmlTagNameID::TR || name == TdxHtmlTagNameID::TD ||
                          name == TdxHtmlTagNameID::TH || name == TdxHtmlTagNameID::Caption)) {
      tag.BeforeDeleteTagFromStack(i);
    } else if (tables && name == TdxHtmlTagNameID::Table) {
      tag.BeforeDeleteTagFromStack(i);
      SetAppendObjectProperty();
      tag.ParagraphFunctionalProcess();
    }
  }
  // Bookmarks still open end here.
  while (!FProcessBookmarks.empty()) ProcessBookmarkEnd();
}

void TdxHtmlImporter::TrimDocumentEnd() {
  richedit::PieceTable& table = PieceTable();
  const auto& paragraphs = table.Paragraphs();
  const Paragraph& last = paragraphs.back();
  // An empty paragraph consists of one run, its own mark. It goes to FixLastParagraph unless it is
  // the only paragraph, or it or the one before it lies in a table cell. In the other cases the
  // final mark takes the current character formatting.
  const bool empty = last.FirstRunIndex == last.LastRunIndex;
  if (empty && paragraphs.size() > 1 && !paragraphs[paragraphs.size() - 2].Cell && !last.Cell) {
    table.FixLastParagraph();
  } else {
    table.RunAt(last.LastRunIndex).CharacterPropertiesIndex = FPosition->CharacterPropertiesIndex();
  }
  const int32_t end = table.DocumentEndLogPosition();
  for (Bookmark& b : table.Bookmarks) {
    // The text may have become shorter, so bookmarks reaching past the new end are pulled back to
    // it: with an end of 49, a bookmark at 50 moves to 49.
    b.Start = std::min(b.Start, end);
    b.End = std::min(b.End, end);
  }
}

void TdxHtmlImporter::FixBordersAndParagraphBetweenTables() {
  richedit::PieceTable& table = PieceTable();
  // Works from the outermost tables inwards. The first level without a table that has rows ends
  // the loop.
  for (int32_t level = 0;; ++level) {
    std::vector<Table*> tables;
    for (const auto& t : table.Tables)
      if (t->NestedLevel() == level && !t->Rows.empty()) tables.push_back(t.get());
    if (tables.empty()) break;
    std::stable_sort(tables.begin(), tables.end(),
                     [](const Table* a, const Table* b) { return a->StartParagraphIndex() < b->StartParagraphIndex(); });
    // Touching tables: the model keeps them apart already; only the borders are fixed.
    for (Table* t : tables) RemoveDuplicateBorders(*t);
  }
}

void TdxHtmlImporter::RemoveDuplicateBorders(Table& table) {
  const TableProperties tp = DocumentModel().MergedTableProperties(table);
  // With space between the cells, table and cell borders are drawn apart, so neither replaces the
  // other.
  if (tp.UseCellSpacing() && tp.CellSpacing.Value > 0) return;
  // True when the table has a visible border on this side and the cell explicitly has none. The
  // cell's setting would hide the table's line, so it is reset below and the table's border
  // counts.
  auto duplicate = [](bool tableUse, bool cellUse, const BorderInfo& tableBorder, const BorderInfo& cellBorder) {
    return tableUse && cellUse && tableBorder.Style != BorderLineStyle::None &&
           tableBorder.Style != BorderLineStyle::Nil &&
           (cellBorder.Style == BorderLineStyle::None || cellBorder.Style == BorderLineStyle::Nil);
  };
  for (size_t r = 0; r < table.Rows.size(); ++r) {
    TableRow& row = *table.Rows[r];
    if (row.Cells.empty()) continue;
    for (size_t c = 0; c < row.Cells.size(); ++c) {
      TableCell& cell = *row.Cells[c];
      // A copy is edited and written back only if something changed. Just the outer edges of the
      // table are looked at: in a table of one cell all four sides are tested, in a middle cell
      // none.
      TableCellProperties p = cell.Properties();
      bool changed = false;
      if (c == 0 && duplicate(tp.UseLeftBorder(), p.UseLeftBorder(), tp.LeftBorder, p.LeftBorder))
        p.ResetUseLeftBorder(), changed = true;
      if (c + 1 == row.Cells.size() && duplicate(tp.UseRightBorder(), p.UseRightBorder(), tp.RightBorder, p.RightBorder))
        p.ResetUseRightBorder(), changed = true;
      if (r == 0 && duplicate(tp.UseTopBorder(), p.UseTopBorder(), tp.TopBorder, p.TopBorder))
        p.ResetUseTopBorder(), changed = true;
      if (r + 1 == table.Rows.size() &&
          duplicate(tp.UseBottomBorder(), p.UseBottomBorder(), tp.BottomBorder, p.BottomBorder))
        p.ResetUseBottomBorder(), changed = true;
      if (changed) cell.SetProperties(p);
    }
  }
}

// ---- hyperlinks and bookmarks ----------------------------------------------------------

void TdxHtmlImporter::ProcessHyperlinkStart(const HyperlinkInfo& info) {
  if (!DocumentModel().DocumentCapabilities.HyperlinksAllowed) return;
  auto field = std::make_unique<TdxImportFieldInfo>();
  field->FField.Hyperlink = info;
  TdxImportFieldHelper helper(PieceTable());
  // The field needs this order: begin, instruction, separator. What the page appends next becomes
  // the visible result, until ProcessHyperlinkEnd closes the field with the info kept in
  // FProcessHyperlink.
  helper.ProcessFieldBegin(*field, *FPosition);
  helper.InsertHyperlinkInstruction(info, *FPosition);
  helper.ProcessFieldSeparator(*field, *FPosition);
  FProcessHyperlink = std::move(field);
}

void TdxHtmlImporter::ProcessHyperlinkEnd() {
  // A closing without a stored field has nothing to end and is ignored.
  if (!DocumentModel().DocumentCapabilities.HyperlinksAllowed || !FProcessHyperlink) return;
  TdxImportFieldHelper helper(PieceTable());
  helper.ProcessFieldEnd(*FProcessHyperlink, *FPosition);
}

void TdxHtmlImporter::RemoveEmptyHyperlink(const TdxImportFieldInfo& info) {
  richedit::PieceTable& table = PieceTable();
  // The info holds run indexes, so it must be used before other changes to the runs shift them.
  // The deletion spans from the start of the code to the end of the result, field marks included.
  if (info.FResultEndIndex >= int32_t(table.Runs().size())) return;
  const int32_t start = table.Runs()[size_t(info.FCodeStartIndex)].Start;
  const int32_t end = table.Runs()[size_t(info.FResultEndIndex)].End();
  table.DeleteContent(start, end - start);
}

void TdxHtmlImporter::ProcessBookmarkStart(std::u16string name) {
  TdxHtmlBookmarkInfo info;
  info.FName = std::move(name);
  info.FStart = FPosition->LogPosition();
  // Open bookmarks form a stack: ProcessBookmarkEnd closes the one started last, which keeps
  // nested ones properly paired.
  FProcessBookmarks.push_back(std::move(info));
}

void TdxHtmlImporter::ProcessBookmarkEnd() {
  if (FProcessBookmarks.empty()) return;
  TdxHtmlBookmarkInfo info = std::move(FProcessBookmarks.back());
  // Taken off the stack even if no bookmark results, because CloseOpenTags loops until the stack
  // is empty.
  FProcessBookmarks.pop_back();
  info.FEnd = FPosition->LogPosition();
  richedit::PieceTable& table = PieceTable();
  if (DocumentModel().DocumentCapabilities.BookmarksAllowed && info.Validate(table))
    table.CreateBookmark(info.FStart, info.FEnd - info.FStart, info.FName);
}

// ---- addresses and pictures -------------------------------------------------------------

namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return html::StartsWithIgnoreCase(text, prefix);
}

std::optional<std::vector<uint8_t>> ReadLocalFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The size is checked before reading, so a huge file is refused without filling memory. An empty
  // file gives an empty vector, not nullopt.
  if (file.size() > int64_t(limits::kMaxInMemoryBytes)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<std::vector<uint8_t>> TdxHtmlImporter::OpenUriStream(std::u16string_view uri) {
  if (StartsWithNoCase(uri, u"data:")) {
    const size_t comma = uri.find(u',');
    if (comma == std::u16string_view::npos) return std::nullopt;
    // "data:" takes the first five characters. In "data:image/png;base64,AAAA" the header is
    // "image/png;base64", and its last seven characters announce Base64.
    const std::u16string_view header = uri.substr(5, comma - 5);
    const std::u16string_view data = uri.substr(comma + 1);
    const bool base64 = header.size() >= 7 && html::EqualsIgnoreCase(header.substr(header.size() - 7), u";base64");
    if (base64) {
      try {
        return ktv::dxBase64DecodeString(data);
      } catch (const std::exception&) {
        // Damaged Base64 costs the page one picture, not the whole import.
        return std::nullopt;
      }
    }
    // Without the Base64 mark the data is percent-encoded: "%41B" gives the bytes 0x41 and 0x42.
    const QByteArray decoded = QByteArray::fromPercentEncoding(QString::fromStdU16String(std::u16string(data)).toUtf8());
    return std::vector<uint8_t>(decoded.begin(), decoded.end());
  }
  // From here on only files on this machine are read. An address that starts with two slashes has
  // no scheme either, but names a host, so it is kept out of the plain paths below.
  const QUrl url(QString::fromStdU16String(std::u16string(uri)));
  if (url.isValid() && url.scheme() == QLatin1String("file")) return ReadLocalFile(url.toLocalFile());
  // A plain path (no scheme, or a drive letter) is a local file; any other address is not opened.
  if (!uri.empty() && (url.scheme().isEmpty() || url.scheme().size() == 1) && !StartsWithNoCase(uri, u"//"))
    return ReadLocalFile(QString::fromStdU16String(std::u16string(uri)));
  return std::nullopt;
}

int32_t TdxHtmlImporter::CreateUriBasedImage(const std::u16string& uri, int32_t pixelWidth, int32_t pixelHeight,
                                             bool& loaded) {
  // Returns an image index even when the picture cannot be read, and then "loaded" stays false. -1
  // is the answer for an empty address alone.
  loaded = false;
  if (uri.empty()) return -1;
  richedit::DocumentModel& model = DocumentModel();
  const auto cached = FUniqueUriBasedImages.find(uri);
  if (cached != FUniqueUriBasedImages.end()) {
    const OfficeImage& image = model.Images[cached->second];
    loaded = !image.Bytes.empty();
    // An entry without bytes is reused if the page gives no size. If it does, loading is tried
    // again, and a failure makes a new image with that size; the cache keeps pointing to the first
    // one.
    if (loaded || (pixelWidth <= 0 && pixelHeight <= 0)) return cached->second;
  }
  OfficeImage image;
  if (std::optional<std::vector<uint8_t>> bytes = OpenUriStream(uri)) {
    TRedorIvIO io;
    // The picture is accepted only if it decodes and both sides are greater than 0. Otherwise it
    // is treated like an address that could not be opened.
    if (!bytes->empty() && io.LoadFromBuffer(bytes->data(), int64_t(bytes->size())) && io.Params().Width() > 0 &&
        io.Params().Height() > 0) {
      image.SizeInPixels = {io.Params().Width(), io.Params().Height()};
      // A page measures pictures in its own pixels, whatever resolution the file states.
      image.DpiX = image.DpiY = HtmlScreenDpi();
      // The format has to be read from the bytes before the next line moves them away.
      image.RawFormat = SniffOfficeImageFormat(*bytes);
      image.Bytes = std::move(*bytes);
      loaded = true;
    }
  }
  if (!loaded) {
    // Not loaded: the address and the size the page gives.
    image.Uri = uri;
    // Sizes the page leaves out or gives as negative become 0.
    image.SizeInPixels = {std::max(0, pixelWidth), std::max(0, pixelHeight)};
  }
  const int32_t index = model.Images.AddImage(std::move(image));
  if (cached == FUniqueUriBasedImages.end()) FUniqueUriBasedImages.emplace(uri, index);
  return index;
}

// ---- entry ------------------------------------------------------------------------------

void ImportHtmlDocument(DocumentModel& model, TStream& stream, std::shared_ptr<TdxHtmlDocumentImporterOptions> options) {
  // Without options the defaults apply. The importer shares the options given, so they stay alive
  // for the whole import, and it is built anew for each document.
  if (!options) options = std::make_shared<TdxHtmlDocumentImporterOptions>();
  TdxHtmlImporter importer(model, options);
  importer.Import(&stream);
}
