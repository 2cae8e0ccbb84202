// Element handler tree over the pull reader: a document handler walks one
// stream and, for every start tag, asks the handler of the enclosing element
// (or its own table at the top) for a handler of the new element by its
// qualified name. Handlers are reference counted and kept on a stack that
// mirrors the open elements.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/containers/xml/XmlReader.h"

namespace ktv {

class TdxXMLNodeHandler;
class TdxXMLNodeHandlers;

// Progress of a long operation: a stage of a number of steps.
class TdxProgressCalculator {
 public:
  virtual ~TdxProgressCalculator() = default;
  virtual void BeginStage(int stepCount) = 0;
  virtual void SetTaskNumber(int step) = 0;
  virtual void EndStage() = 0;
};

// Stands for a class reference: creates a handler for (owner, data).
using TdxXMLNodeHandlerClass = TdxXMLNodeHandler* (*)(void* owner, void* data);
using TdxXMLNodeHandlerCreateFunc = std::function<TdxXMLNodeHandler*(TdxXmlReader& reader)>;
using TdxXMLNodeHandlerCreateFuncEx = std::function<TdxXMLNodeHandler*(void* data)>;
using TdxXMLNodeHandlerTextProc = std::function<void(const std::u16string& text)>;

template <class T>
TdxXMLNodeHandler* dxXMLNodeHandlerClassOf(void* owner, void* data) {
  return new T(owner, data);
}

class TdxXMLNodeHandler {
 public:
  TdxXMLNodeHandler(void* owner, void* data) : owner_(owner) {}
  TdxXMLNodeHandler(const TdxXMLNodeHandler&) = delete;
  TdxXMLNodeHandler& operator=(const TdxXMLNodeHandler&) = delete;
  virtual ~TdxXMLNodeHandler();

  virtual TdxXMLNodeHandler* CreateHandler(TdxXmlReader& reader);
  virtual void OnAttributes(TdxXmlReader& reader) {}
  virtual void OnEnd() {}
  virtual void OnText(TdxXmlReader& reader) {}
  // Whether text of white space only reaches OnText (the document handler
  // then has to read white space: Settings().IgnoreWhitespace off).
  virtual bool KeepsWhitespace() const { return false; }

  void AddReference() { ++refCount_; }
  // Frees the handler when the last reference goes.
  void RemoveReference();
  int RefCount() const { return refCount_; }
  // Deletes an unreferenced handler; EInvalidOperation when it has references.
  static void Free(TdxXMLNodeHandler* handler);
  TdxXMLNodeHandler* CreateSkipHandler(TdxXmlReader& reader);
  TdxXMLNodeHandlers& GetHandlers();
  void* Owner() const { return owner_; }

 private:
  std::unique_ptr<TdxXMLNodeHandlers> handlers_;
  int refCount_ = 0;
  void* owner_;
};

// Looks children up as if they were children of the handler that created it.
class TdxXMLNodeSkipHandler : public TdxXMLNodeHandler {
 public:
  TdxXMLNodeSkipHandler(void* owner, void* data)
      : TdxXMLNodeHandler(owner, data), ownerHandler_(static_cast<TdxXMLNodeHandler*>(data)) {}
  TdxXMLNodeHandler* CreateHandler(TdxXmlReader& reader) override { return ownerHandler_->CreateHandler(reader); }

 private:
  TdxXMLNodeHandler* ownerHandler_;
};

class TdxXMLNodeTextHandler : public TdxXMLNodeHandler {
 public:
  TdxXMLNodeTextHandler(TdxXMLNodeHandlerTextProc proc, bool ignoreSpaceControl)
      : TdxXMLNodeHandler(nullptr, nullptr), ignoreSpaceControl_(ignoreSpaceControl), proc_(std::move(proc)) {}
  void OnEnd() override;
  void OnText(TdxXmlReader& reader) override;

 private:
  bool ignoreSpaceControl_;
  TdxXMLNodeHandlerTextProc proc_;
  std::u16string value_;
};

class TdxXMLNodeHandlers {
 public:
  // A non-empty namespace is put before the name with ":" (the qualified name as written).
  void Add(std::u16string_view nodeName, TdxXMLNodeHandlerClass createClass, void* data = nullptr);
  void Add(std::u16string_view ns, std::u16string_view nodeName, TdxXMLNodeHandlerClass createClass,
           void* data = nullptr);
  void Add(std::u16string_view nodeName, TdxXMLNodeHandlerCreateFunc func);
  void Add(std::u16string_view ns, std::u16string_view nodeName, TdxXMLNodeHandlerCreateFunc func);
  void Add(std::u16string_view nodeName, TdxXMLNodeHandlerCreateFuncEx func, void* data);
  void Add(std::u16string_view ns, std::u16string_view nodeName, TdxXMLNodeHandlerCreateFuncEx func, void* data);
  void Add(std::u16string_view nodeName, TdxXMLNodeHandlerTextProc proc, bool ignoreSpaceControl);
  void Add(std::u16string_view ns, std::u16string_view nodeName, TdxXMLNodeHandlerTextProc proc,
           bool ignoreSpaceControl);
  // Null when the name has no registration.
  TdxXMLNodeHandler* CreateHandler(void* owner, TdxXmlReader& reader, const std::u16string& name) const;

 private:
  struct HandlerInfo {
    TdxXMLNodeHandlerClass createClass = nullptr;
    TdxXMLNodeHandlerCreateFunc createFunc;
    TdxXMLNodeHandlerCreateFuncEx createFuncEx;
    void* data = nullptr;
    TdxXMLNodeHandlerTextProc textProc;
    bool ignoreSpaceControl = false;
  };
  static std::u16string Key(std::u16string_view ns, std::u16string_view nodeName);
  std::unordered_map<std::u16string, HandlerInfo> data_;
};

class TdxXMLNodeHandlerStack {
 public:
  TdxXMLNodeHandlerStack() { list_.reserve(16); }
  ~TdxXMLNodeHandlerStack();
  void Push(TdxXMLNodeHandler* value);
  void Pop();  // EdxException "Stack is empty"
  TdxXMLNodeHandler* Peek() const;
  bool IsEmpty() const { return list_.empty(); }

 private:
  std::vector<TdxXMLNodeHandler*> list_;
};

enum class TStreamOwnership : uint8_t { soReference, soOwned };

class TdxXMLDocumentHandler {
 public:
  TdxXMLDocumentHandler(TStream* stream, TStreamOwnership ownership, void* owner,
                        TdxProgressCalculator* progress = nullptr);
  virtual ~TdxXMLDocumentHandler();

  TdxXMLNodeHandlers& Handlers() { return handlers_; }
  bool SkipRootNode = false;
  TdxXmlReaderSettings& Settings() { return settings_; }

  virtual TdxXMLNodeHandler* CreateRootHandler(TdxXmlReader& reader);
  // Walks the stream. An XML error ends the walk like the end of the document
  // and is kept in ReadError; exceptions of handlers leave Run.
  void Run();
  // The message of the XML error that ended the last Run; empty when none.
  const std::u16string& ReadError() const { return readError_; }

 private:
  TdxXMLNodeHandlers handlers_;
  void* owner_;
  TdxProgressCalculator* progress_;
  TdxXmlReaderSettings settings_;
  TStream* stream_;
  TStreamOwnership ownership_;
  std::u16string readError_;
};

}  // namespace ktv
