/*
 * Drives the handler-based XML walk, in which each element is served by a handler object chosen by
 * element name. Walk builds a document handler over a string, lets the caller register handlers,
 * runs it and returns the events logged by Recorder. The owner pointer given to the document
 * handler reaches the handlers and is how they share a log or a counter. Malformed XML ends a run
 * quietly and is kept for ReadError, while exceptions from handlers leave Run.
 */
#include <gtest/gtest.h>

#include "formats/containers/xml/XmlNodeHandlers.h"
#include "formats/containers/xml/XmlTestUtil.h"

namespace ktv {
namespace {

using namespace xmltest;

struct Log {
  std::vector<std::string> events;
};

// Records its element's attributes, text and end; children by registration.
class Recorder : public TdxXMLNodeHandler {
 public:
  Recorder(void* owner, void* data) : TdxXMLNodeHandler(owner, data) {}
  void OnAttributes(TdxXmlReader& reader) override {
    // OnEnd gets no reader, so the name has to be kept from here.
    name_ = S(reader.Name());
    Out().push_back("start " + name_ + " a=" + S(reader.GetAttribute(u"a")));
  }
  void OnText(TdxXmlReader& reader) override { Out().push_back("text " + S(reader.Value())); }
  void OnEnd() override { Out().push_back("end " + name_); }
  // Registered handlers come first; any other child gets a new Recorder with the same owner, so no
  // element below a Recorder goes unlogged.
  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& reader) override {
    if (TdxXMLNodeHandler* h = TdxXMLNodeHandler::CreateHandler(reader)) return h;
    return new Recorder(Owner(), nullptr);
  }

 private:
  // The cast is unchecked: a Recorder may only run under a document handler whose owner is a Log.
  std::vector<std::string>& Out() { return static_cast<Log*>(Owner())->events; }
  std::string name_;
};

struct Progress : TdxProgressCalculator {
  int begun = 0, ended = 0, last = -1;
  // Counts only stages announced with 100 steps, so a different step count fails the test too.
  void BeginStage(int steps) override { begun += steps == 100; }
  void SetTaskNumber(int step) override { last = step; }
  void EndStage() override { ++ended; }
};

// Registration must come before Run, and ReadError is read after it. The document handler owns the
// stream and the log lives here, so the events are returned by value.
std::vector<std::string> Walk(const std::string& xml, const std::function<void(TdxXMLDocumentHandler&)>& setup,
                             std::u16string* error = nullptr) {
  Log log;
  TdxXMLDocumentHandler doc(new TStringStream(xml), TStreamOwnership::soOwned, &log);
  setup(doc);
  doc.Run();
  if (error) *error = doc.ReadError();
  return log.events;
}

TEST(XmlHandlers, DispatchesRegisteredElementsOnly) {
  auto events = Walk("<root a=\"1\"><known a=\"2\">t<deep/></known><unknown><known/></unknown></root>",
                    [](TdxXMLDocumentHandler& d) { d.Handlers().Add(u"root", dxXMLNodeHandlerClassOf<Recorder>); });
  // every element below a recorder gets a recorder; nothing exists for unregistered roots
  EXPECT_EQ(events, (std::vector<std::string>{"start root a=1", "start known a=2", "text t", "start deep a=",
                                              "end deep", "end known", "start unknown a=", "start known a=",
                                              "end known", "end unknown", "end root"}));
  // The table is consulted for the top element. Since other is not registered, the root nested in
  // it is never reached.
  auto silent = Walk("<other><root/></other>",
                    [](TdxXMLDocumentHandler& d) { d.Handlers().Add(u"root", dxXMLNodeHandlerClassOf<Recorder>); });
  EXPECT_TRUE(silent.empty());
}

TEST(XmlHandlers, SkipRootNodeLooksChildrenUpAtTheTop) {
  auto events = Walk("<root><c a=\"x\"/></root>", [](TdxXMLDocumentHandler& d) {
    // The root's own name is not looked up; the table applies to its children instead.
    d.SkipRootNode = true;
    d.Handlers().Add(u"c", dxXMLNodeHandlerClassOf<Recorder>);
  });
  EXPECT_EQ(events, (std::vector<std::string>{"start c a=x", "end c"}));
}

TEST(XmlHandlers, TextProcedures) {
  std::vector<std::u16string> texts;
  auto proc = [&](const std::u16string& t) { texts.push_back(t); };
  // The reader turns a&amp;lt;b into a&lt;b, and the text procedure decodes it once more to a<b.
  // The comment splits the text of p into two runs, of which the procedure gets the later. The
  // empty e still causes a call, with an empty string.
  Walk("<r><v>a&amp;lt;b</v><s> x\ty </s><p>one<!--c-->two</p><e/></r>", [&](TdxXMLDocumentHandler& d) {
    d.SkipRootNode = true;
    d.Handlers().Add(u"v", proc, false);
    d.Handlers().Add(u"s", proc, true);
    d.Handlers().Add(u"p", proc, false);
    d.Handlers().Add(u"e", [](const std::u16string&) {}, false);
    d.Handlers().Add(u"e", proc, false);  // the second registration wins
  });
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"a<b", u" x\ty ", u"two", u""}));
}

TEST(XmlHandlers, XmlErrorsEndTheWalkAndAreKept) {
  std::u16string error;
  auto events = Walk("<root><a/><b>", [](TdxXMLDocumentHandler& d) {
    d.Handlers().Add(u"root", dxXMLNodeHandlerClassOf<Recorder>);
  }, &error);
  // Events logged before the error stay. There is no end for b or root, because their end tags
  // were never read.
  EXPECT_EQ(events, (std::vector<std::string>{"start root a=", "start a a=", "end a", "start b a="}));
  EXPECT_EQ(S(error), "Unexpected end of file has occurred. The following elements are not closed: b, root. Line 1, "
                      "position 14");
}

TEST(XmlHandlers, HandlerExceptionsLeaveRunAfterCleanUp) {
  Progress progress;
  Log log;
  TdxXMLDocumentHandler doc(new TStringStream("<r><boom/></r>"), TStreamOwnership::soOwned, &log, &progress);
  // The error is raised while a handler for boom is being chosen, when the one for r is already in
  // use, so Run has to unwind an open element. The equal counts of begun and ended stages show
  // that it did.
  doc.Handlers().Add(u"r", [](TdxXmlReader&) -> TdxXMLNodeHandler* {
    struct Thrower : TdxXMLNodeHandler {
      Thrower() : TdxXMLNodeHandler(nullptr, nullptr) {}
      TdxXMLNodeHandler* CreateHandler(TdxXmlReader&) override { throw EdxException(u"handler failed"); }
    };
    return new Thrower();
  });
  EXPECT_THROW(doc.Run(), EdxException);
  EXPECT_EQ(progress.begun, 1);
  EXPECT_EQ(progress.ended, 1);
}

TEST(XmlHandlers, SkipHandlerAndReferenceRules) {
  struct Parent : TdxXMLNodeHandler {
    Parent(void* owner, void* data) : TdxXMLNodeHandler(owner, data) {
      // A handler fills its own table in its constructor, before any child is looked up.
      GetHandlers().Add(u"leaf", dxXMLNodeHandlerClassOf<Recorder>);
    }
    TdxXMLNodeHandler* CreateHandler(TdxXmlReader& reader) override {
      // The skip handler passes over wrap itself but resolves its children against this handler's
      // table, so leaf is found one level further down.
      if (reader.Name() == u"wrap") return CreateSkipHandler(reader);
      return TdxXMLNodeHandler::CreateHandler(reader);
    }
  };
  auto events = Walk("<p><wrap a=\"w\"><leaf a=\"1\"/></wrap></p>",
                    [](TdxXMLDocumentHandler& d) { d.Handlers().Add(u"p", dxXMLNodeHandlerClassOf<Parent>); });
  EXPECT_EQ(events, (std::vector<std::string>{"start leaf a=1", "end leaf"}));

  TdxXMLNodeHandlerStack stack;
  try {
    stack.Pop();
    ADD_FAILURE();
  } catch (const EdxException& e) {
    EXPECT_STREQ(e.what(), "Stack is empty");
  }
  auto* h = new TdxXMLNodeHandler(nullptr, nullptr);
  // Being on the stack counts as a reference, which makes Free refuse h. A null entry is allowed
  // as well, and Peek returns it.
  stack.Push(h);
  stack.Push(nullptr);
  try {
    TdxXMLNodeHandler::Free(h);
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "You cannot destroy the Handler that has references!");
  }
  EXPECT_EQ(stack.Peek(), nullptr);
}

TEST(XmlHandlers, CountsCellsOfASheetLikeElementTree) {
  std::string sheet = std::string(KTV_TEST_DATA) + "/xml/xlsx/xl_worksheets_sheet1.xml";
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  // ElementTree writes a name as {namespace}c, hence the test for the ending }c.
  std::string theirs = RunCommand(
      "python3 -c \"import sys,xml.etree.ElementTree as E; "
      "print(sum(1 for e in E.parse(sys.argv[1]).iter() if e.tag.endswith('}c')))\" '" + sheet + "'");
  int cells = 0;
  struct Cell : TdxXMLNodeHandler {
    // Creating the handler is the count: one object is made per c element, and the owner is the
    // int declared above.
    Cell(void* owner, void* data) : TdxXMLNodeHandler(owner, data) { ++*static_cast<int*>(owner); }
  };
  struct Walk : TdxXMLNodeHandler {
    Walk(void* owner, void* data) : TdxXMLNodeHandler(owner, data) {
      GetHandlers().Add(u"c", dxXMLNodeHandlerClassOf<Cell>);
    }
    TdxXMLNodeHandler* CreateHandler(TdxXmlReader& reader) override {
      if (TdxXMLNodeHandler* h = TdxXMLNodeHandler::CreateHandler(reader)) return h;
      // Falling back to another Walk carries the search down through elements of any name, so c is
      // found at any depth.
      return new Walk(Owner(), nullptr);
    }
  };
  // The stream is a local object, so it is passed as soReference; soOwned is for streams made with
  // new.
  TFileStream stream(sheet, TFileStream::Mode::Read);
  TdxXMLDocumentHandler doc(&stream, TStreamOwnership::soReference, &cells);
  doc.Handlers().Add(u"worksheet", dxXMLNodeHandlerClassOf<Walk>);
  doc.Run();
  EXPECT_EQ(std::to_string(cells) + "\n", theirs);
  // Guards against the comparison passing with zero cells on both sides.
  EXPECT_GT(cells, 0);
}

}  // namespace
}  // namespace ktv
