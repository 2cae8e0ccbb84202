/*
 * Drives the reading of XML as a stack of destinations, one for each open element that has
 * content. ProcessNode acts on the node the reader stands on: a start tag asks the destination for
 * a child and pushes it, text goes to the destination on top of the importer's stack, and an end
 * tag pops the top and then closes it. Element destinations find the child in a name table, while
 * transparent ones ask the destination they wrap, so that wrapper elements do not disturb how
 * their content is read.
 */
#include "formats/docx/reader/Destinations.h"

#include "formats/common/Errors.h"
#include "formats/docx/reader/OpenXmlImporter.h"

using ktv::TdxXmlNodeType;

TdxElementHandlerTable::TdxElementHandlerTable(
    std::initializer_list<std::pair<const char16_t*, TdxElementHandler>> items) {
  for (const auto& [name, handler] : items) Add(name, handler);
}

void TdxElementHandlerTable::Add(std::u16string_view name, TdxElementHandler handler) {
  if (!items_.emplace(std::u16string(name), handler).second) throw EListError("Duplicates not allowed");
}

bool TdxDestination::ProcessNode(TdxXmlReader& reader) {
  switch (reader.NodeType()) {
    case TdxXmlNodeType::EndElement: {
      // The pop comes before the close, so inside ProcessElementClose the top of the stack is
      // already the enclosing destination.
      TdxDestinationPtr top = FImporter.PopDestination();
      if (top) top->ProcessElementClose(reader);
      return true;
    }
    case TdxXmlNodeType::Text:
    case TdxXmlNodeType::CDATA:
    case TdxXmlNodeType::SignificantWhitespace: {
      TdxDestination* effective = FImporter.PeekDestination();
      return effective ? effective->ProcessText(reader) : true;
    }
    case TdxXmlNodeType::Element:
      break;
    default:
      return true;
  }
  TdxDestinationPtr child = LookupChildDestination(reader);
  if (!child) {
    // Skip leaves the reader on the node after the element; the false result keeps the caller from
    // reading on, which would lose that node.
    reader.Skip();
    return false;
  }
  // An empty element has no end tag to pop it, so it is opened and closed here without a push.
  // While it opens, the top of the stack is therefore still its parent.
  if (reader.IsEmptyElement()) {
    child->ProcessElementOpen(reader);
    child->ProcessElementClose(reader);
  } else {
    FImporter.PushDestination(child);
    child->ProcessElementOpen(reader);
  }
  return true;
}

TdxDestinationPtr TdxElementDestination::LookupChildDestination(TdxXmlReader& reader) {
  const std::u16string& name = reader.LocalName();
  // Tested ahead of the table, so an element destination accepts the block without listing it.
  if (name == u"AlternateContent") return std::make_shared<TdxAlternateContentDestination>(FImporter, *this);
  TdxElementHandler handler = ElementHandlerTable().Find(name);
  return handler ? handler(FImporter, reader) : nullptr;
}

const TdxElementHandlerTable& TdxLeafElementDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable empty;
  return empty;
}

// Wrapping the effective destination keeps nested wrappers one step away from the real one.
// shared_from_this needs that object to be held by a shared_ptr already.
TdxTransparentDestination::TdxTransparentDestination(TdxOpenXmlImporter& importer, TdxDestination& wrapped)
    : TdxDestination(importer), FDestination(wrapped.EffectiveDestination().shared_from_this()) {}

TdxDestinationPtr TdxStructuredDocumentDestination::LookupChildDestination(TdxXmlReader& reader) {
  if (reader.LocalName() == u"sdtContent")
    return std::make_shared<TdxStructuredDocumentContentDestination>(FImporter, *FDestination);
  // The control's properties and end marks mean nothing to the content around it.
  return std::make_shared<TdxEmptyDestination>(FImporter);
}

TdxDestinationPtr TdxStructuredDocumentContentDestination::LookupChildDestination(TdxXmlReader& reader) {
  if (reader.LocalName() == u"sdt") return std::make_shared<TdxStructuredDocumentDestination>(FImporter, *FDestination);
  return FDestination->LookupChildDestination(reader);
}

TdxDestinationPtr TdxRubyDestination::LookupChildDestination(TdxXmlReader& reader) {
  if (reader.LocalName() == u"rubyBase") return std::make_shared<TdxCustomXmlDestination>(FImporter, *FDestination);
  return std::make_shared<TdxEmptyDestination>(FImporter);
}

TdxAlternateContentDestination::TdxAlternateContentDestination(TdxOpenXmlImporter& importer,
                                                               TdxElementDestination& parent)
    : TdxElementDestination(importer),
      FParentDestination(std::static_pointer_cast<TdxElementDestination>(parent.shared_from_this())) {}

const TdxElementHandlerTable& TdxAlternateContentDestination::ElementHandlerTable() const {
  static const TdxElementHandlerTable empty;
  return empty;
}

// The chosen block is read through a transparent destination over the
// parent, so that its close does not close the parent a second time.
TdxDestinationPtr TdxAlternateContentDestination::LookupChildDestination(TdxXmlReader& reader) {
  const std::u16string& name = reader.LocalName();
  if (!FHasProcessedChoice && name == u"Choice") {
    // Requires is looked up as a namespace prefix, since a document chooses its prefixes freely
    // and the parent knows the URI. A refused Choice leaves the flag unset, so a later Choice or
    // the Fallback can still be taken.
    std::u16string requires_;
    reader.TryGetAttribute(u"Requires", requires_);
    const std::u16string uri = requires_.empty() ? std::u16string() : reader.LookupNamespace(requires_);
    if (!uri.empty() && FParentDestination->IsChoiceNamespaceSupported(uri)) {
      FHasProcessedChoice = true;
      return std::make_shared<TdxCustomXmlDestination>(FImporter, *FParentDestination);
    }
    return std::make_shared<TdxEmptyDestination>(FImporter);
  }
  if (!FHasProcessedChoice && name == u"Fallback")
    return std::make_shared<TdxCustomXmlDestination>(FImporter, *FParentDestination);
  return std::make_shared<TdxEmptyDestination>(FImporter);
}

TdxDestinationPtr dxCreateEmptyDestination(TdxOpenXmlImporter& importer, TdxXmlReader&) {
  return std::make_shared<TdxEmptyDestination>(importer);
}
