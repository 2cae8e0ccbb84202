// The destination machinery of the DOCX reader: one destination object per
// open XML element, chosen for each child by the local name through the
// class-level element table of its parent.  Transparent destinations pass
// their children on to the destination they wrap (content controls, custom
// XML, tracked insertions); markup-compatibility blocks take the first
// choice the parent understands, else the fallback.
#pragma once

#include "formats/containers/xml/XmlReader.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class TdxOpenXmlImporter;
class TdxDestination;

using ktv::TdxXmlReader;
using TdxDestinationPtr = std::shared_ptr<TdxDestination>;
// Gives the destination of the child element the reader stands on, or none
// (the element is then skipped with its content).
using TdxElementHandler = TdxDestinationPtr (*)(TdxOpenXmlImporter& importer, TdxXmlReader& reader);

// Local element name to handler; exact, case-sensitive.
class TdxElementHandlerTable {
 public:
  TdxElementHandlerTable() = default;
  TdxElementHandlerTable(std::initializer_list<std::pair<const char16_t*, TdxElementHandler>> items);
  // A name already present raises EListError "Duplicates not allowed".
  void Add(std::u16string_view name, TdxElementHandler handler);
  // Adds or replaces (the later readers' elements go in through this).
  void Set(std::u16string_view name, TdxElementHandler handler) { items_[std::u16string(name)] = handler; }
  TdxElementHandler Find(const std::u16string& name) const {
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::u16string, TdxElementHandler> items_;
};

class TdxDestination : public std::enable_shared_from_this<TdxDestination> {
 public:
  explicit TdxDestination(TdxOpenXmlImporter& importer) : FImporter(importer) {}
  virtual ~TdxDestination() = default;
  TdxOpenXmlImporter& Importer() const { return FImporter; }

  virtual TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) = 0;
  // False when the reader already stands on the next node (after a skip).
  bool ProcessNode(TdxXmlReader& reader);
  virtual TdxDestination& EffectiveDestination() { return *this; }
  virtual void ProcessElementOpen(TdxXmlReader& reader) {}
  // True when the reader is to move on to the next node.
  virtual bool ProcessText(TdxXmlReader& reader) { return true; }
  virtual void ProcessElementClose(TdxXmlReader& reader) {}

 protected:
  TdxOpenXmlImporter& FImporter;
};

class TdxElementDestination : public TdxDestination {
 public:
  using TdxDestination::TdxDestination;
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override;
  virtual const TdxElementHandlerTable& ElementHandlerTable() const = 0;
  virtual bool IsChoiceNamespaceSupported(std::u16string_view namespaceUri) const { return false; }
};

// Every child is skipped.
class TdxLeafElementDestination : public TdxElementDestination {
 public:
  using TdxElementDestination::TdxElementDestination;
  const TdxElementHandlerTable& ElementHandlerTable() const override;
};

// Swallows the element with everything in it.
class TdxEmptyDestination : public TdxLeafElementDestination {
 public:
  using TdxLeafElementDestination::TdxLeafElementDestination;
};

// Children and text go to the destination that was effective when it opened.
class TdxTransparentDestination : public TdxDestination {
 public:
  TdxTransparentDestination(TdxOpenXmlImporter& importer, TdxDestination& wrapped);
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override {
    return FDestination->LookupChildDestination(reader);
  }
  TdxDestination& EffectiveDestination() override { return FDestination->EffectiveDestination(); }
  bool ProcessText(TdxXmlReader& reader) override { return FDestination->ProcessText(reader); }

 protected:
  TdxDestinationPtr FDestination;
};

// "sdt": only "sdtContent" is read, as if the control were absent.
class TdxStructuredDocumentDestination : public TdxTransparentDestination {
 public:
  using TdxTransparentDestination::TdxTransparentDestination;
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override;
};

class TdxStructuredDocumentContentDestination : public TdxTransparentDestination {
 public:
  using TdxTransparentDestination::TdxTransparentDestination;
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override;
};

// "ruby" of a run: the base text is read as the run's text; the guide text
// above it ("rt") and the ruby's properties stay out.
class TdxRubyDestination : public TdxTransparentDestination {
 public:
  using TdxTransparentDestination::TdxTransparentDestination;
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override;
};

// "customXml", "smartTag" content, tracked insertions and moves.
class TdxCustomXmlDestination : public TdxTransparentDestination {
 public:
  using TdxTransparentDestination::TdxTransparentDestination;
};

class TdxAlternateContentDestination : public TdxElementDestination {
 public:
  TdxAlternateContentDestination(TdxOpenXmlImporter& importer, TdxElementDestination& parent);
  TdxDestinationPtr LookupChildDestination(TdxXmlReader& reader) override;
  const TdxElementHandlerTable& ElementHandlerTable() const override;

 private:
  std::shared_ptr<TdxElementDestination> FParentDestination;
  bool FHasProcessedChoice = false;
};

// Handlers that only create a destination of a class.
template <class D>
TdxDestinationPtr dxCreateDestination(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return std::make_shared<D>(importer);
}
// A transparent destination over the destination in force.
template <class D>
TdxDestinationPtr dxCreateTransparentDestination(TdxOpenXmlImporter& importer, TdxXmlReader& reader);
TdxDestinationPtr dxCreateEmptyDestination(TdxOpenXmlImporter& importer, TdxXmlReader& reader);
