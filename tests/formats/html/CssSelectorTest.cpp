// Selectors: what the parser makes of selector texts, specificity, and
// matching against a small document (CSS 2.1 combinators and attribute
// conditions).
#include "formats/html/CssSelector.h"
#include "formats/html/HtmlText.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Joins the parsed selectors with " | ". A selector the parser drops leaves no gap, so 1abc, p
// comes out as P alone, and a text with none left gives an empty string.
std::string Texts(const std::string& selectorText) {
  std::string out;
  for (const auto& selector : TdxSelectorParser(html::FromAscii(selectorText)).Parse()) {
    if (!out.empty()) out += " | ";
    out += html::ToUtf8(SelectorText(*selector));
  }
  return out;
}

// Element names, ids and attribute names come back upper-cased; classes, attribute values and
// pseudo names keep their case. Input that breaks off is not all treated alike: div > loses the
// whole selector, p[unclosed just the condition.
TEST(CssSelectors, Parse) {
  const std::pair<const char*, const char*> cases[] = {
      {"P", "P"},
      {"h1, h2", "H1 | H2"},
      {"div p", "DIV P"},
      {"div>p", "DIV > P"},
      {"div > p", "DIV > P"},
      {"h1 + p", "H1 + P"},
      {"p.note.big", "P.note.big"},
      {"#Main", "#MAIN"},
      {"#a p", "#A P"},
      {"#main.box", "#MAIN.box"},
      {"p.x[title]:hover", "P.x[TITLE]:hover"},
      {"a[title^=Intro]", "A[TITLE^=Intro]"},
      {"a[title=\"In tro\"]", "A[TITLE=In tro]"},
      {"a[lang|='en']", "A[LANG|=en]"},
      {"input[disabled]", "INPUT[DISABLED]"},
      {"a:hover", "A:hover"},
      {"p::first-line", "P:first-line"},
      {"td p, h1.western", "TD P | H1.western"},
      {"* .x", "* .x"},
      {"1abc, p", "P"},
      {"div >", ""},
      {"h1,", "H1"},
      {"p[unclosed", "P"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Texts(text), expected) << text;

  // Blank text is not the same as no selector: it gives one selector whose single element has no
  // name, whereas h1, adds nothing for the part after the comma.
  const TdxSelectorList empty = TdxSelectorParser(u"  ").Parse();
  ASSERT_EQ(empty.size(), 1u);
  ASSERT_EQ(empty[0]->Elements().size(), 1u);
  EXPECT_TRUE(empty[0]->Elements()[0].FSimpleSelector.FName.empty());

  // The combinator is stored with the element on its right, so the first element of a chain has
  // None.
  const TdxSelectorList chain = TdxSelectorParser(u"div p").Parse();
  ASSERT_EQ(chain[0]->Elements().size(), 2u);
  EXPECT_EQ(chain[0]->Elements()[0].FCombinator, TdxCombinator::None);
  EXPECT_EQ(chain[0]->Elements()[1].FCombinator, TdxCombinator::WhiteSpace);
}

// An id counts 65536, a class, attribute condition or pseudo-class 256, an element name or *
// counts 1. So div p.x[title] is 1 + 1 + 256 + 256 = 514.
TEST(CssSelectors, Specificity) {
  const std::pair<const char*, int32_t> cases[] = {
      {"p", 1}, {"p.x", 257}, {"#a", 65536}, {"div p.x[title]", 514}, {"*", 1}, {"div > p.note", 258},
      {"a[title^=Intro]", 257}, {"a:hover", 257},
  };
  for (const auto& [text, specificity] : cases) {
    TdxSelectorList selectors = TdxSelectorParser(html::FromAscii(text)).Parse();
    ASSERT_EQ(selectors.size(), 1u) << text;
    EXPECT_EQ(selectors[0]->GetSpecificity(), specificity) << text;
  }
}

// <html><body>
//   <div id=main class="Box wide" lang=en>
//     <h1>  <p class=first>  <p title="x y" data-v=En-us>
//     <ul> <li> <div> <ul> <li class=deep> ...
TdxTag Tag(const char* name, std::vector<std::pair<const char*, const char*>> attributes = {}) {
  TdxTag tag(TdxHtmlElementType::OpenTag);
  tag.SetName(html::FromAscii(name));
  // The name and its ID come from the same string so that they agree. Callers write names in upper
  // case, the form in which parsed selectors hold them.
  tag.SetNameID(HtmlTagNameID(html::FromAscii(name)));
  for (const auto& [n, v] : attributes) tag.Attributes().Add({html::FromAscii(n), html::FromAscii(v)});
  return tag;
}

// subject has to repeat one of the names in subjects exactly: it is compared as text, and a name
// not listed there runs no builder.
struct MatchCase {
  const char* selector;
  const char* subject;  // which element of the document is being opened
  bool matches;
};

TEST(CssSelectors, MatchAgainstTheOpenElements) {
  // Builds the document up to the subject and asks there.
  const std::vector<std::pair<const char*, std::function<void(TdxSelectorElementStack&)>>> subjects = {
      {"h1", [](TdxSelectorElementStack& s) {}},
      {"first p", [](TdxSelectorElementStack& s) {
         // Opening H1 and closing it at once leaves it behind as an earlier sibling, which is what
         // the + combinator looks at.
         s.Open(TdxSelectorElementStack::EntryOf(Tag("H1")));
         s.Close();
       }},
      {"second p", [](TdxSelectorElementStack& s) {
         s.Open(TdxSelectorElementStack::EntryOf(Tag("H1")));
         s.Close();
         s.Open(TdxSelectorElementStack::EntryOf(Tag("P", {{"CLASS", "first"}})));
         s.Close();
       }},
      {"deep li", [](TdxSelectorElementStack& s) {
         // These stay open, so the deep LI has them as ancestors: DIV, UL, LI, SPAN, UL from the
         // outside in.
         s.Open(TdxSelectorElementStack::EntryOf(Tag("UL")));
         s.Open(TdxSelectorElementStack::EntryOf(Tag("LI")));
         s.Open(TdxSelectorElementStack::EntryOf(Tag("SPAN")));
         s.Open(TdxSelectorElementStack::EntryOf(Tag("UL")));
       }},
  };
  auto subjectTag = [](const std::string& name) {
    if (name == "h1") return Tag("H1");
    if (name == "first p") return Tag("P", {{"CLASS", "first"}});
    if (name == "second p") return Tag("P", {{"TITLE", "x y"}, {"DATA", "En-us"}});
    return Tag("LI", {{"CLASS", "deep"}});
  };
  // For div > ul li the nearest UL sits in the SPAN, so the match is found only if the outer UL is
  // tried as well. ~= wants one whole word, so the condition x y fails on the title x y. ^=
  // ignores case here, $= does not. |= takes the value up to a hyphen, so en fits En-us and e does
  // not.
  const MatchCase cases[] = {
      {"h1", "h1", true},
      {"p", "h1", false},
      {"*", "h1", true},
      {"div h1", "h1", true},
      {"body > div > h1", "h1", true},
      {"html > h1", "h1", false},
      {"#main h1", "h1", true},
      {"#MAIN h1", "h1", true},
      {".box h1", "h1", true},     // class names compare without regard to case
      {".wide.box h1", "h1", true},
      {".tall h1", "h1", false},
      {"h1:first-child", "h1", false},  // pseudo-classes never match
      {"div[lang=en] h1", "h1", true},  // the condition is on the div
      {"h1[lang]", "h1", false},
      {"h1 + p", "first p", true},
      {"h1 + p", "second p", false},
      {"h1 + p + p", "second p", true},
      {"p.first + p", "second p", true},
      {"div > h1 + p", "first p", true},
      {"p[title~=y]", "second p", true},
      {"p[title~=x y]", "second p", false},
      {"p[title~=\"x\"]", "second p", true},
      {"p[title=x y]", "second p", true},
      {"p[title^=X]", "second p", true},
      {"p[title$=Y]", "second p", false},
      {"p[title*=\" \"]", "second p", true},
      {"p[data|=en]", "second p", true},
      {"p[data|=e]", "second p", false},
      {"div ul li", "deep li", true},  // any chain of ancestors, not only the outermost one
      {"div > ul li", "deep li", true},
      {"li > span > ul > li", "deep li", true},
      {"div > ul > li > span > ul > li.deep", "deep li", true},
      {"body > ul li", "deep li", false},
      {"span li.deep", "deep li", true},
      {"li span li span li", "deep li", false},
  };
  for (const MatchCase& c : cases) {
    TdxSelectorElementStack stack;
    stack.Open(TdxSelectorElementStack::EntryOf(Tag("HTML")));
    stack.Open(TdxSelectorElementStack::EntryOf(Tag("BODY")));
    // The class value has blanks at both ends and two in the middle, so .wide.box also checks the
    // splitting into words.
    stack.Open(TdxSelectorElementStack::EntryOf(Tag("DIV", {{"ID", "main"}, {"CLASS", " Box  wide "}, {"LANG", "en"}})));
    for (const auto& [name, build] : subjects)
      if (name == std::string(c.subject)) build(stack);
    // The subject must be opened last: SelectorMatches asks about the innermost open element, with
    // the others as its context.
    stack.Open(TdxSelectorElementStack::EntryOf(subjectTag(c.subject)));
    TdxSelectorList selectors = TdxSelectorParser(html::FromAscii(c.selector)).Parse();
    ASSERT_EQ(selectors.size(), 1u) << c.selector;
    EXPECT_EQ(SelectorMatches(*selectors[0], stack), c.matches) << c.selector << " on " << c.subject;
  }
}

TEST(CssSelectors, ClosedElementsForgetTheirChildren) {
  TdxSelectorElementStack stack;
  stack.Open(TdxSelectorElementStack::EntryOf(Tag("DIV")));
  stack.Open(TdxSelectorElementStack::EntryOf(Tag("H1")));
  stack.Close();
  // Closes the DIV, and its H1 child must be forgotten with it. The P opened next has the DIV as
  // its earlier sibling, so div + p fits and h1 + p does not.
  stack.Close();
  stack.Open(TdxSelectorElementStack::EntryOf(Tag("P")));
  EXPECT_EQ(stack.Depth(), 1);
  const TdxSelectorList sibling = TdxSelectorParser(u"div + p").Parse();
  const TdxSelectorList nested = TdxSelectorParser(u"h1 + p").Parse();
  EXPECT_TRUE(SelectorMatches(*sibling[0], stack));
  EXPECT_FALSE(SelectorMatches(*nested[0], stack));
  // A selector without elements matches nothing rather than everything.
  TdxSelector none;
  EXPECT_FALSE(SelectorMatches(none, stack));
}

TEST(CssSelectors, DeepDocumentsMatchInLinearTime) {
  // Each descendant step takes the nearest ancestor that fits, so a chain
  // of descendant combinators over a deep stack is not a search of all paths.
  TdxSelectorElementStack stack;
  for (int i = 0; i < 5000; ++i) stack.Open(TdxSelectorElementStack::EntryOf(Tag("DIV")));
  std::u16string text = u"span";
  // The selector becomes one SPAN followed by 40 DIVs. No SPAN is open, so the match has to fail,
  // which is the costly case: trying every choice of 39 further ancestors among thousands would
  // not finish. No time is measured, so such a search would show as a test that hangs.
  for (int i = 0; i < 40; ++i) text += u" div";
  const TdxSelectorList selectors = TdxSelectorParser(text).Parse();
  EXPECT_FALSE(SelectorMatches(*selectors[0], stack));
}

}  // namespace
