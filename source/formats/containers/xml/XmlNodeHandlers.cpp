/*
 * Walks an XML stream and hands its elements to handler objects. Run reads node after node and
 * keeps a stack in step with the open elements; the handler on top is asked for a child handler,
 * which it looks up by qualified name in its own table. A name without a handler puts a null on
 * the stack, and its whole subtree is then passed over. Handlers start with no references: Push
 * adds one, and Pop removes it, which deletes a handler nobody else holds.
 */
#include "formats/containers/xml/XmlNodeHandlers.h"

#include <cassert>

#include "formats/containers/xml/XmlChars.h"

namespace ktv {

// Where asserts are enabled, this catches a handler deleted directly while a stack or another
// holder still refers to it.
TdxXMLNodeHandler::~TdxXMLNodeHandler() { assert(refCount_ == 0 && "use Free or RemoveReference"); }

void TdxXMLNodeHandler::Free(TdxXMLNodeHandler* handler) {
  if (!handler) return;
  if (handler->refCount_ > 0) throw EInvalidOperation(u"You cannot destroy the Handler that has references!");
  delete handler;
}

// Without a table there are no registered children, so the result is null and Run ignores the
// child's subtree. A created child gets this handler's owner, not this handler.
TdxXMLNodeHandler* TdxXMLNodeHandler::CreateHandler(TdxXmlReader& reader) {
  return handlers_ ? handlers_->CreateHandler(owner_, reader, reader.GetName()) : nullptr;
}

// The object may be gone when this returns, so the caller must not touch it afterwards.
void TdxXMLNodeHandler::RemoveReference() {
  if (--refCount_ == 0) delete this;
}

// Passes itself as data, which the skip handler keeps as a plain pointer without a reference. This
// handler has to outlive it, as it does while it lies below it on the stack.
TdxXMLNodeHandler* TdxXMLNodeHandler::CreateSkipHandler(TdxXmlReader&) {
  return new TdxXMLNodeSkipHandler(owner_, this);
}

TdxXMLNodeHandlers& TdxXMLNodeHandler::GetHandlers() {
  if (!handlers_) handlers_ = std::make_unique<TdxXMLNodeHandlers>();
  return *handlers_;
}

void TdxXMLNodeTextHandler::OnText(TdxXmlReader& reader) {
  value_ = ignoreSpaceControl_ ? reader.GetValue() : reader.GetActualValue();
}

// The callback runs at the end tag, so it also runs for an element without text, with value_ still
// empty.
void TdxXMLNodeTextHandler::OnEnd() {
  if (proc_) proc_(TdxXmlConvert::DecodeName(value_));
}

// The result must equal the name the reader reports, prefix included: "w" and "p" give "w:p", the
// same key as registering "w:p" without a namespace.
std::u16string TdxXMLNodeHandlers::Key(std::u16string_view ns, std::u16string_view nodeName) {
  if (ns.empty()) return std::u16string(nodeName);
  return std::u16string(ns) + u":" + std::u16string(nodeName);
}

void TdxXMLNodeHandlers::Add(std::u16string_view nodeName, TdxXMLNodeHandlerClass createClass, void* data) {
  Add(u"", nodeName, createClass, data);
}
void TdxXMLNodeHandlers::Add(std::u16string_view ns, std::u16string_view nodeName,
                             TdxXMLNodeHandlerClass createClass, void* data) {
  HandlerInfo info;
  info.createClass = createClass;
  info.data = data;
  // Assignment replaces an earlier entry for the same name, whichever overload made it, so the
  // last registration counts.
  data_[Key(ns, nodeName)] = std::move(info);
}
void TdxXMLNodeHandlers::Add(std::u16string_view nodeName, TdxXMLNodeHandlerCreateFunc func) {
  Add(u"", nodeName, std::move(func));
}
void TdxXMLNodeHandlers::Add(std::u16string_view ns, std::u16string_view nodeName,
                             TdxXMLNodeHandlerCreateFunc func) {
  HandlerInfo info;
  info.createFunc = std::move(func);
  data_[Key(ns, nodeName)] = std::move(info);
}
void TdxXMLNodeHandlers::Add(std::u16string_view nodeName, TdxXMLNodeHandlerCreateFuncEx func, void* data) {
  Add(u"", nodeName, std::move(func), data);
}
void TdxXMLNodeHandlers::Add(std::u16string_view ns, std::u16string_view nodeName,
                             TdxXMLNodeHandlerCreateFuncEx func, void* data) {
  HandlerInfo info;
  info.createFuncEx = std::move(func);
  info.data = data;
  data_[Key(ns, nodeName)] = std::move(info);
}
void TdxXMLNodeHandlers::Add(std::u16string_view nodeName, TdxXMLNodeHandlerTextProc proc, bool ignoreSpaceControl) {
  Add(u"", nodeName, std::move(proc), ignoreSpaceControl);
}
void TdxXMLNodeHandlers::Add(std::u16string_view ns, std::u16string_view nodeName, TdxXMLNodeHandlerTextProc proc,
                             bool ignoreSpaceControl) {
  HandlerInfo info;
  info.textProc = std::move(proc);
  info.ignoreSpaceControl = ignoreSpaceControl;
  data_[Key(ns, nodeName)] = std::move(info);
}

TdxXMLNodeHandler* TdxXMLNodeHandlers::CreateHandler(void* owner, TdxXmlReader& reader,
                                                     const std::u16string& name) const {
  auto it = data_.find(name);
  if (it == data_.end()) return nullptr;
  const HandlerInfo& info = it->second;
  if (info.createFunc) return info.createFunc(reader);
  if (info.createFuncEx) return info.createFuncEx(info.data);
  if (info.createClass) return info.createClass(owner, info.data);
  // The callback is copied into the handler because the table entry serves further elements of the
  // same name.
  if (info.textProc) return new TdxXMLNodeTextHandler(info.textProc, info.ignoreSpaceControl);
  return nullptr;
}

// Releases the handlers still open when Run ends early, be it by a read error or an exception from
// a handler.
TdxXMLNodeHandlerStack::~TdxXMLNodeHandlerStack() {
  while (!list_.empty()) Pop();
}

// Null is stored too, so that the end tag of an ignored element has an entry to pop.
void TdxXMLNodeHandlerStack::Push(TdxXMLNodeHandler* value) {
  if (value) value->AddReference();
  list_.push_back(value);
}

void TdxXMLNodeHandlerStack::Pop() {
  if (list_.empty()) throw EdxException(u"Stack is empty");
  TdxXMLNodeHandler* top = list_.back();
  // Taken off the list before the release, which may delete the handler.
  list_.pop_back();
  if (top) top->RemoveReference();
}

TdxXMLNodeHandler* TdxXMLNodeHandlerStack::Peek() const {
  if (list_.empty()) throw EdxException(u"Stack is empty");
  return list_.back();
}

TdxXMLDocumentHandler::TdxXMLDocumentHandler(TStream* stream, TStreamOwnership ownership, void* owner,
                                             TdxProgressCalculator* progress)
    : owner_(owner), progress_(progress), stream_(stream), ownership_(ownership) {
  settings_.IgnoreComments = true;
  settings_.IgnoreWhitespace = true;
}

TdxXMLDocumentHandler::~TdxXMLDocumentHandler() {
  if (ownership_ == TStreamOwnership::soOwned) delete stream_;
}

TdxXMLNodeHandler* TdxXMLDocumentHandler::CreateRootHandler(TdxXmlReader& reader) {
  return handlers_.CreateHandler(owner_, reader, reader.GetName());
}

void TdxXMLDocumentHandler::Run() {
  readError_.clear();
  // Ties EndStage to the scope, so it also runs on the early return below and when a handler
  // throws.
  struct Stage {
    TdxProgressCalculator* p;
    explicit Stage(TdxProgressCalculator* p) : p(p) {
      if (p) p->BeginStage(100);
    }
    ~Stage() {
      if (p) p->EndStage();
    }
  } stage(progress_);
  if (!stream_ || stream_->Position() >= stream_->Size()) return;
  TdxXMLNodeHandlerStack stack;
  std::unique_ptr<TdxXmlReader> reader = settings_.CreateReader(stream_);
  // The catch covers reading alone; handlers are called outside it, so their exceptions reach the
  // caller of Run.
  auto read = [&] {
    try {
      return reader->Read();
    } catch (const Exception& e) {
      readError_ = e.Message();
      return false;
    }
  };
  while (read()) {
    switch (reader->NodeType()) {
      case TdxXmlNodeType::Element: {
        // The skipped root is not pushed, so its children find an empty stack and go to
        // CreateRootHandler. EndElement makes the same test; if the two differed, the stack would
        // be popped once too often.
        if (SkipRootNode && reader->Depth() == 0) break;
        TdxXMLNodeHandler* handler;
        if (stack.IsEmpty())
          handler = CreateRootHandler(*reader);
        else if (!stack.Peek())
          handler = nullptr;
        else
          handler = stack.Peek()->CreateHandler(*reader);
        stack.Push(handler);
        if (handler) handler->OnAttributes(*reader);
        // An empty element is finished at once, with the same OnEnd and Pop that EndElement
        // performs for the others.
        if (reader->IsEmptyElement()) {
          if (stack.Peek()) stack.Peek()->OnEnd();
          stack.Pop();
        }
        if (progress_) progress_->SetTaskNumber(reader->GetProgress());
        break;
      }
      case TdxXmlNodeType::Text:
        if (!stack.IsEmpty() && stack.Peek()) stack.Peek()->OnText(*reader);
        break;
      case TdxXmlNodeType::Whitespace:
      case TdxXmlNodeType::SignificantWhitespace:
        if (!stack.IsEmpty() && stack.Peek() && stack.Peek()->KeepsWhitespace()) stack.Peek()->OnText(*reader);
        break;
      case TdxXmlNodeType::EndElement:
        if (SkipRootNode && reader->Depth() == 0) break;
        if (stack.Peek()) stack.Peek()->OnEnd();
        stack.Pop();
        break;
      default:
        break;
    }
  }
}

}  // namespace ktv
