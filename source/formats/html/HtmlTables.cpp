/*
 * Repairs the table markup in a list of HTML elements, and turns table tags into tables, rows and
 * cells of the document model. The corrector feeds each element to the state on top of a stack,
 * adds the open and close tags that are missing, and moves stray content into cells. The tag
 * classes gather attributes, copy them to the input position in ApplyTagProperties, and build from
 * that position in AfterTagOpened. BeforeDeleteTagFromStack completes the table, row or cell
 * through the opener found on the tag stack, so flags set at opening are read from the opener.
 */
#include "formats/html/HtmlTables.h"

#include "formats/common/Limits.h"
#include "formats/html/CssColor.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlEnvironment.h"
#include "formats/html/HtmlImporter.h"
#include "formats/html/HtmlTags.h"
#include "formats/html/HtmlText.h"
#include "formats/html/LengthValueParser.h"

#include <algorithm>
#include <cmath>

using namespace richedit;
using ID = TdxHtmlTagNameID;
using ElementList = std::vector<TdxHtmlElementRef>;

// ---- corrector -----------------------------------------------------------------------

namespace {

// What the corrector is inside of. A full nesting on the stack runs default, table, section, row,
// cell; the section is absent when rows stand directly in the table, and a caption sits straight
// on its table.
enum Kind { kDefault, kTable, kSection, kRow, kCell, kCaption };

enum class Event { Table, Row, Cell, Caption, Tbody, Thead, Tfoot, Col, Other };

// TD and TH share one event, so Dispatch treats them alike. Whatever is not table markup becomes
// Other and is handled as content.
Event EventOf(ID id) {
  switch (id) {
    case ID::Table: return Event::Table;
    case ID::TR: return Event::Row;
    case ID::TD: case ID::TH: return Event::Cell;
    case ID::Caption: return Event::Caption;
    case ID::Tbody: return Event::Tbody;
    case ID::Thead: return Event::Thead;
    case ID::Tfoot: return Event::Tfoot;
    case ID::Col: case ID::ColGroup: return Event::Col;
    default: return Event::Other;
  }
}

// Comments count as white space, and so does content with empty raw text, since all_of holds for
// an empty range. Dispatch leaves such elements where they are instead of moving them into a cell.
bool IsWhiteSpaceElement(const TdxHtmlElement& element) {
  if (element.ElementType() == TdxHtmlElementType::Comment) return true;
  if (element.ElementType() != TdxHtmlElementType::Content) return false;
  const std::u16string_view text = element.RawText();
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return html::IsWhiteSpace(c); });
}

// With a source tag the new one takes over its name and attributes but gets its own type; without
// one it has the table name of the id, no attributes and an empty raw text.
std::shared_ptr<TdxTag> MakeTag(ID id, TdxHtmlElementType type, const TdxTag* from = nullptr) {
  auto tag = std::make_shared<TdxTag>(type);
  if (from) tag->CopyFrom(*from);
  tag->SetNameID(id);
  if (!from) tag->SetName(std::u16string(TagNameOf(id)));
  return tag;
}

}  // namespace

// One open construct. The inner list collects rows and cells, while header, footer and caption are
// kept apart so that CloseTable can put them in a fixed order; deferred holds content that came
// before there was a cell to take it.
struct TdxHtmlCorrector::State {
  int kind = kDefault;
  // Not owned. It points at the result list or into a list of an enclosing state, except for a
  // caption, which writes to its own inner list until it closes.
  ElementList* output = nullptr;
  // Tables and sections.
  ElementList inner, header, footer, caption, deferred;
  // Index in the inner list at which misplaced content is inserted. Once a cell has closed it is
  // the index of the close tag, so the insertion lands inside that cell; negative sends the
  // content to deferred.
  int32_t lastCellOutputPosition = -1;
  // Set by a row, and in a table also by a caption or a section, so EnsureRow adds a row only
  // where none of them was seen.
  bool hasRows = false;
  ID section = ID::Unknown;
  // Rows.
  bool firstRow = false, hasCells = false;
  // Holds a table opened directly in the row, outside a cell, until CloseTable moves it into a
  // cell.
  ElementList privateList;
  // Captions.
  bool empty = true;
  // The caption list of the table, whose last entry is the open tag of this caption until the
  // caption closes.
  ElementList* parentOutput = nullptr;
};

TdxHtmlCorrector::TdxHtmlCorrector() = default;
TdxHtmlCorrector::~TdxHtmlCorrector() = default;

// Opens a state and makes it current. Rows, cells and captions leave FLastOpenedTableState alone,
// so from inside them it still names the table or section that they belong to.
TdxHtmlCorrector::State& TdxHtmlCorrector::Push(int kind, ElementList* output) {
  // Each state is a separate heap object, and popped ones stay in the storage until the next run.
  // References to a state and pointers into its lists therefore survive both growth of the stack
  // and nested Process calls that pop it.
  FStatesStorage.push_back(std::make_unique<State>());
  State& state = *FStatesStorage.back();
  state.kind = kind;
  state.output = output;
  FStates.push_back(&state);
  if (kind == kTable || kind == kSection) FLastOpenedTableState = &state;
  return state;
}

// Pops the current state, but not the default one at the bottom, and works out again which table
// or section is the innermost. Process relies on the stack having at least one entry.
void TdxHtmlCorrector::ReturnToPrevState() {
  if (FStates.size() > 1) FStates.pop_back();
  if (FStates.size() == 1) {
    FLastOpenedTableState = nullptr;
    return;
  }
  State& top = *FStates.back();
  // The owner of a cell lies two below it, under the row. With default, table, row, cell the size
  // is 4 and index 1 is the table; with a section in between the size is 5 and index 2 is the
  // section.
  if (top.kind == kCell && FStates.size() >= 3) FLastOpenedTableState = FStates[FStates.size() - 3];
  else if (top.kind == kRow) FLastOpenedTableState = FStates[FStates.size() - 2];
  else if (top.kind == kTable) FLastOpenedTableState = &top;
}

void TdxHtmlCorrector::Synthetic(ID id, TdxHtmlElementType type) { Process(MakeTag(id, type)); }

// Expects the open tag of the cell to be in the output already, so the deferred content follows it
// and becomes the first content of the cell.
void TdxHtmlCorrector::StartCell(ElementList* output) {
  Push(kCell, output);
  if (State* table = FLastOpenedTableState; table && !table->deferred.empty()) {
    output->insert(output->end(), table->deferred.begin(), table->deferred.end());
    table->lastCellOutputPosition = int32_t(table->deferred.size());
    table->deferred.clear();
  }
}

// Puts content that stands between cells, rows or sections into the last closed cell, or defers it
// to the next cell if there is none yet. A row has no inner list in use, so its content goes to
// the table or section around it.
void TdxHtmlCorrector::Misplaced(State& state, const TdxHtmlElementRef& element) {
  State* target = state.kind == kRow ? FLastOpenedTableState : &state;
  if (!target) return;
  if (target->lastCellOutputPosition < 0) {
    target->deferred.push_back(element);
    return;
  }
  // With tr, td, text and the td close tag at 0 to 3, the position is 3: the element takes index
  // 3, the close tag moves to 4, and 4 becomes the next position. Successive stray elements thus
  // keep their order inside the cell.
  const size_t at = std::min(size_t(target->lastCellOutputPosition), target->inner.size());
  target->inner.insert(target->inner.begin() + std::ptrdiff_t(at), element);
  target->lastCellOutputPosition = int32_t(at) + 1;
}

// The state must be on top of the stack, because the generated tags go through Process. Closing a
// first row without cells adds a cell in turn, so an empty table ends up with one row holding one
// empty cell.
void TdxHtmlCorrector::EnsureRow(State& state) {
  if (state.hasRows) return;
  Synthetic(ID::TR, TdxHtmlElementType::OpenTag);
  Synthetic(ID::TR, TdxHtmlElementType::CloseTag);
}

// Writes out the collected parts as caption, head, body and foot, whatever their order in the
// source, then the close tag. White space directly in the table is not among them: it went to the
// output as it came, ahead of all these parts.
void TdxHtmlCorrector::CloseTable(State& state, const TdxHtmlElementRef& close) {
  EnsureRow(state);
  ElementList* out = state.output;
  out->insert(out->end(), state.caption.begin(), state.caption.end());
  out->insert(out->end(), state.header.begin(), state.header.end());
  out->insert(out->end(), state.inner.begin(), state.inner.end());
  out->insert(out->end(), state.footer.begin(), state.footer.end());
  out->push_back(close);
  // Popping first makes the top the state in which this table stood, and FLastOpenedTableState the
  // table around it, if there is one.
  ReturnToPrevState();
  State& top = *FStates.back();
  if (top.output == out) {
    // The nested table is now part of the open cell of the outer table, so the insertion position
    // moves past it.
    if (FLastOpenedTableState) FLastOpenedTableState->lastCellOutputPosition = int32_t(FLastOpenedTableState->inner.size());
  } else {
    // The table opened directly in a row, in the row's private list: it moves
    // into the last cell as misplaced content.
    ElementList moved;
    // Emptying the private list lets another table in the same row start with a clean one;
    // otherwise the first table would be moved twice.
    moved.swap(*out);
    if (FLastOpenedTableState)
      for (const auto& element : moved) Misplaced(*FLastOpenedTableState, element);
  }
}

void TdxHtmlCorrector::Process(const TdxHtmlElementRef& element) { Dispatch(*FStates.back(), element); }

// Decides by the kind of the current state and the tag. A tag that does not fit closes the current
// state or opens a missing one with a generated tag and is then processed again, so each step
// deals with just one level of nesting.
void TdxHtmlCorrector::Dispatch(State& s, const TdxHtmlElementRef& element) {
  const auto* tag = dynamic_cast<const TdxTag*>(element.get());
  const Event event = tag ? EventOf(tag->NameID()) : Event::Other;
  const TdxHtmlElementType type = element->ElementType();
  // An empty table tag is split into an open and a close tag, so the cases below need to know only
  // these two.
  if (tag && event != Event::Other && type == TdxHtmlElementType::EmptyTag) {
    Process(MakeTag(tag->NameID(), TdxHtmlElementType::OpenTag, tag));
    Process(MakeTag(tag->NameID(), TdxHtmlElementType::CloseTag, tag));
    return;
  }
  if (!tag || event == Event::Other) {
    // Written to the output of the state without going through Misplaced, so a line break between
    // two rows neither ends up in a cell nor makes a caption count as filled.
    if (IsWhiteSpaceElement(*element)) {
      s.output->push_back(element);
      return;
    }
    switch (s.kind) {
      case kDefault: case kCell: s.output->push_back(element); break;
      case kCaption: s.output->push_back(element); s.empty = false; break;
      default: Misplaced(s, element); break;
    }
    return;
  }
  const bool open = type == TdxHtmlElementType::OpenTag;
  // Closes the current state with a generated tag, then offers the element to the state below. The
  // stack shrinks before each repeat, which keeps the recursion finite.
  auto redispatch = [&](ID id) {
    Synthetic(id, TdxHtmlElementType::CloseTag);
    Process(element);
  };
  auto openThen = [&](ID id) {
    Synthetic(id, TdxHtmlElementType::OpenTag);
    Process(element);
  };
  // Climbs one level out of a section, row, cell or caption. In the default and table states it
  // does nothing and returns false, so callers handle those kinds themselves.
  auto closeOwn = [&]() {
    switch (s.kind) {
      case kSection: redispatch(s.section); return true;
      case kRow: redispatch(ID::TR); return true;
      case kCell: redispatch(ID::TD); return true;
      case kCaption: redispatch(ID::Caption); return true;
      default: return false;
    }
  };
  switch (event) {
    case Event::Table:
      if (open) {
        switch (s.kind) {
          case kDefault: case kCell: case kCaption:
            // A nesting level takes up to four states, table, section, row and cell, hence the
            // factor. Beyond the limit only the open tag is dropped; the elements after it are
            // processed in the state that is still open.
            if (FStates.size() > size_t(limits::kMaxTableDepth) * 4) return;  // nesting beyond reason is dropped
            s.output->push_back(element);
            Push(kTable, s.output);
            break;
          // A table directly inside a table, outside any row, does not nest: the open one is
          // closed and the new one follows it.
          case kTable:
            Synthetic(ID::Table, TdxHtmlElementType::CloseTag);
            Process(element);
            break;
          case kSection:
            Synthetic(s.section, TdxHtmlElementType::CloseTag);
            Synthetic(ID::Table, TdxHtmlElementType::CloseTag);
            Process(element);
            break;
          // Between cells there is nowhere to put the table yet, so it is gathered in the private
          // list. The differing output list is how CloseTable recognizes this case.
          case kRow:
            s.privateList.push_back(element);
            Push(kTable, &s.privateList);
            break;
        }
      } else {
        // A close tag with no table open is dropped.
        if (s.kind == kDefault) return;
        if (s.kind == kTable) {
          CloseTable(s, element);
          return;
        }
        // For table, tr, td, text and then the table close tag, the first pass generates the td
        // close, the second the tr close, and the third finds the table on top and closes it.
        closeOwn();
      }
      return;
    case Event::Row:
      if (open) {
        if (s.kind == kTable || s.kind == kSection) {
          s.inner.push_back(element);
          State& row = Push(kRow, &s.inner);
          // Must be read before hasRows is set, or no row would ever count as the first.
          row.firstRow = !s.hasRows;
          s.hasRows = true;
        } else if (s.kind != kDefault) {
          closeOwn();
        }
      } else {
        if (s.kind == kTable || s.kind == kSection) {
          // A row close without any row becomes an empty row; after a first row it is a stray tag
          // and is dropped.
          if (!s.hasRows) {
            openThen(ID::TR);
          }
        } else if (s.kind == kRow) {
          // Only the first row of a table or section is given a cell when it has none; a later
          // empty row passes through without one.
          if (!s.hasCells && s.firstRow) {
            Synthetic(ID::TD, TdxHtmlElementType::OpenTag);
            Synthetic(ID::TD, TdxHtmlElementType::CloseTag);
          }
          s.output->push_back(element);
          ReturnToPrevState();
        } else if (s.kind != kDefault) {
          closeOwn();
        }
      }
      return;
    case Event::Cell:
      if (open) {
        if (s.kind == kTable || s.kind == kSection) {
          // A cell directly in a table or section gets a row generated around it.
          openThen(ID::TR);
        } else if (s.kind == kRow) {
          s.hasCells = true;
          s.output->push_back(element);
          StartCell(s.output);
        } else if (s.kind != kDefault) {
          closeOwn();
        }
      } else {
        if (s.kind == kTable || s.kind == kSection) {
          if (!s.hasRows) {
            openThen(ID::TR);
          }
        } else if (s.kind == kRow) {
          // A lone cell close becomes an empty cell in a row that has none, and is dropped if the
          // row already has cells.
          if (!s.hasCells) {
            openThen(ID::TD);
          }
        } else if (s.kind == kCell) {
          // Taken before the close tag is appended, so the position is that of the tag itself and
          // later stray content lands in front of it.
          if (FLastOpenedTableState) FLastOpenedTableState->lastCellOutputPosition = int32_t(s.output->size());
          s.output->push_back(element);
          ReturnToPrevState();
        } else if (s.kind == kCaption) {
          // Ends the caption only. The cell close tag is not processed again and disappears.
          Synthetic(ID::Caption, TdxHtmlElementType::CloseTag);
        }
      }
      return;
    case Event::Caption:
      if (open) {
        if (s.kind == kTable) {
          s.caption.push_back(element);
          // The caption output is its own inner list, which can be given only once the state
          // exists. That keeps its content apart until the close decides whether the caption
          // stays.
          State& caption = Push(kCaption, nullptr);
          caption.output = &caption.inner;
          caption.parentOutput = &s.caption;
          s.hasRows = true;
        } else if (s.kind == kSection || s.kind == kRow || s.kind == kCell) {
          closeOwn();
        }
      } else {
        if (s.kind == kTable) {
          openThen(ID::Caption);
        } else if (s.kind == kRow || s.kind == kCell) {
          closeOwn();
        } else if (s.kind == kCaption) {
          if (s.empty) {
            // A caption that received nothing but white space is discarded, content and all, by
            // taking its open tag back out of the list of the table.
            if (!s.parentOutput->empty()) s.parentOutput->pop_back();
          } else {
            s.output->push_back(element);
            s.parentOutput->insert(s.parentOutput->end(), s.output->begin(), s.output->end());
          }
          ReturnToPrevState();
        }
      }
      return;
    case Event::Tbody: case Event::Thead: case Event::Tfoot: {
      const ID id = tag->NameID();
      if (open) {
        if (s.kind == kTable) {
          // Heads and feet go to separate lists, so a tfoot written before the tbody still comes
          // out after it.
          ElementList& list = id == ID::Thead ? s.header : id == ID::Tfoot ? s.footer : s.inner;
          list.push_back(element);
          State& section = Push(kSection, &list);
          section.section = id;
          s.hasRows = true;
        } else if (s.kind == kSection) {
          // From a tbody, a thead or tfoot starts a new section; from a thead or tfoot, only a
          // tbody does. Any other section tag is ignored and the rows that follow stay in the open
          // section, as with a tbody inside a tbody.
          const bool closes = s.section == ID::Tbody ? id != ID::Tbody : id == ID::Tbody;
          if (closes) redispatch(s.section);
        }
      } else if (s.kind == kSection && id == s.section) {
        EnsureRow(s);
        s.output->insert(s.output->end(), s.inner.begin(), s.inner.end());
        s.output->push_back(element);
        ReturnToPrevState();
      }
      return;
    }
    default:
      // Column tags are dropped, so none of them reaches the corrected list.
      return;  // col, colgroup
  }
}

// Closes what the document left open, from the innermost state outwards, through the same path as
// real close tags. Tables held back in inner lists reach the output only through this.
void TdxHtmlCorrector::ProcessEnd() {
  while (FStates.size() > 1) {
    const size_t depth = FStates.size();
    State& s = *FStates.back();
    switch (s.kind) {
      case kTable: Synthetic(ID::Table, TdxHtmlElementType::CloseTag); break;
      case kSection: Synthetic(s.section, TdxHtmlElementType::CloseTag); break;
      case kRow: Synthetic(ID::TR, TdxHtmlElementType::CloseTag); break;
      case kCell: Synthetic(ID::TD, TdxHtmlElementType::CloseTag); break;
      case kCaption: Synthetic(ID::Caption, TdxHtmlElementType::CloseTag); break;
    }
    if (FStates.size() >= depth) ReturnToPrevState();  // never loops on a state that does not close
  }
}

// Runs one document through the corrector. The two fragment markers are taken out first and put
// back afterwards next to the elements they stood beside, because correction may move elements or
// insert new ones around them.
std::vector<TdxHtmlElementRef> TdxHtmlCorrector::GetCorrectedHtmlElements(const std::vector<TdxHtmlElementRef>& elements,
                                                                          bool& htmlTagPresent) {
  ElementList output;
  output.reserve(elements.size());
  FStates.clear();
  FStatesStorage.clear();
  FLastOpenedTableState = nullptr;
  Push(kDefault, &output);
  htmlTagPresent = false;
  TdxHtmlElementRef startFragment, endFragment, beforeStart, afterEnd;
  bool wantAfterEnd = false;
  for (const TdxHtmlElementRef& element : elements) {
    if (element->ElementType() == TdxHtmlElementType::Comment) {
      const std::u16string& text = static_cast<const TdxComment&>(*element).CommentText();
      if (text == u"StartFragment") {
        startFragment = element;
        continue;
      }
      if (text == u"EndFragment") {
        endFragment = element;
        wantAfterEnd = true;
        continue;
      }
    }
    if (!IsWhiteSpaceElement(*element)) {
      // The neighbours are the last element before the start marker and the first after the end
      // marker, leaving out white space and comments, which say little about the position.
      if (!startFragment) beforeStart = element;
      if (wantAfterEnd && !afterEnd) afterEnd = element;
    }
    if (const auto* tag = dynamic_cast<const TdxTag*>(element.get());
        tag && tag->NameID() == ID::Html && element->ElementType() == TdxHtmlElementType::OpenTag)
      htmlTagPresent = true;
    Process(element);
  }
  ProcessEnd();
  if (startFragment) {
    // Searches for the same element object, not an equal one. If it was dropped or split during
    // correction, the start marker goes to the very beginning of the output.
    auto it = beforeStart ? std::find(output.begin(), output.end(), beforeStart) : output.end();
    output.insert(it == output.end() ? output.begin() : it + 1, startFragment);
  }
  if (endFragment) {
    // The end marker goes in front of its neighbour, or to the end of the output when there is no
    // neighbour or it is not found.
    auto it = afterEnd ? std::find(output.begin(), output.end(), afterEnd) : output.end();
    output.insert(it, endFragment);
  }
  return output;
}

// ---- table import helper ------------------------------------------------------------

void TdxHtmlImportedTableInfo::SetCaptionColSpan(int32_t value) {
  // Called with a growing total as the cells of the first row are added. Going from 0 to 1 leaves
  // the caption cells alone; with cells spanning 1 and 2 columns the total goes 0, 1, 3, and only
  // the last step writes a span, 3, to the captions.
  const bool update = !(FCaptionColSpan == 0 && value == 1);
  FCaptionColSpan = value;
  if (!update) return;
  for (TableCell* cell : FTableCaption) {
    TableCellProperties p = cell->Properties();
    p.SetColumnSpan(std::max(1, value));
    cell->SetProperties(p);
  }
}

// Adds a cell that covers exactly one paragraph, the current one. The index is read only after the
// paragraph step, since that step may change the position.
TableCell& TdxHtmlTablesImportHelper::CreateCoveredCell(TableRow& row) {
  TableCell& cell = row.AddCell();
  auto& stack = FImporter.TagsStack();
  if (!FImporter.IsEmptyParagraph() && !stack.empty()) stack.front().FTag->ParagraphFunctionalProcess();
  FImporter.SetIsEmptyParagraph(false);
  const int32_t p = FImporter.Position().ParagraphIndex();
  FPieceTable->InitializeTableCell(cell, p, p);
  return cell;
}

// ---- table tags ---------------------------------------------------------------------

namespace {

// Callers return early on true, and only then may they dereference the current table of the
// helper.
bool TablesDisabled(TdxHtmlImporter& importer) {
  return !importer.TablesImportHelper().TablesAllowed() || !importer.TablesImportHelper().IsInTable();
}

// Height attributes: a minimum row height in model units, or none.
bool ReadRowHeight(std::u16string_view value, int32_t& height) {
  // The unit is appended so that a bare number such as 20 is read as pixels. Relative, zero and
  // negative results are refused and leave the output argument unchanged.
  const TdxLengthValueParser length(std::u16string(html::Trim(value)) + u"px", float(HtmlScreenDpi()));
  if (!length.Success() || length.IsRelativeUnit() || !(length.PointsValue() > 0)) return false;
  height = std::max(0, int32_t(std::lround(UnitConverter::PointsToModelUnitsF(length.PointsValue()))));
  return true;
}

// Common base of the table tags: their functional step is the paragraph step. Section tags use it
// as it stands, with no table work of their own.
class TdxTableTagBase : public TdxTagBase {
 public:
  using TdxTagBase::TdxTagBase;
  void FunctionalTagProcess() override { ParagraphFunctionalProcess(); }
};

class TdxTableTag : public TdxTableTagBase {
 public:
  // Starts from zero border widths and takes over a right or centre alignment from the paragraph
  // around the table, so a table in centred text is centred too unless ALIGN says otherwise.
  explicit TdxTableTag(TdxHtmlImporter& importer) : TdxTableTagBase(importer) {
    TdxHtmlBordersProperties& b = FTableProperties.BordersProperties();
    for (TdxHtmlBorderProperty* side : {&b.FTopBorder, &b.FLeftBorder, &b.FBottomBorder, &b.FRightBorder}) side->SetWidth(0);
    const ParagraphProperties& p = Position().FParagraphFormatting;
    if (p.UseAlignment() && p.Alignment == ParagraphAlignment::Right) FTableProperties.SetTableAlignment(TableRowAlignment::Right);
    if (p.UseAlignment() && p.Alignment == ParagraphAlignment::Center) FTableProperties.SetTableAlignment(TableRowAlignment::Center);
    const auto& options = importer.HtmlOptions();
    if (options.DefaultTableCellSpacing > 0)
      FTableProperties.SetCellSpacing({WidthUnitType::ModelUnits, UnitConverter::TwipsToModelUnits(options.DefaultTableCellSpacing)});
    if (options.DefaultTableCellMarging > 0)
      FTableProperties.SetCellMargins({WidthUnitType::ModelUnits, UnitConverter::TwipsToModelUnits(options.DefaultTableCellMarging)});
  }
  bool TableNotCreated() const { return tableNotCreated_; }
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"ALIGN") {
      TableRowAlignment alignment;
      if (ImportTableAlignment(value, alignment)) FTableProperties.SetTableAlignment(alignment);
    } else if (name == u"BGCOLOR") {
      if (const Color color = ImportColor(value)) FTableProperties.SetBackgroundColor(color);
    } else if (name == u"BORDER") {
      TdxHtmlBordersProperties& b = FTableProperties.BordersProperties();
      ImportBordersWidths(value, b);
      // A border width above zero also asks for borders around the cells, which the cell tag draws
      // when it creates each cell. The line style is filled in only if none has been set.
      if (b.FTopBorder.Width() > 0) {
        FTableProperties.SetSetInnerBorders(true);
        if (!b.FTopBorder.UseLineStyle())
          for (TdxHtmlBorderProperty* side : {&b.FTopBorder, &b.FLeftBorder, &b.FBottomBorder, &b.FRightBorder})
            side->SetLineStyle(BorderLineStyle::Single);
      }
    } else if (name == u"BORDERCOLOR") {
      ImportBordersColors(value, FTableProperties.BordersProperties());
    } else if (name == u"CELLPADDING" || name == u"CELLSPACING" || name == u"WIDTH") {
      const WidthUnit unit = ConvertPixelsValueToWidthUnitInfo(value);
      // An unreadable or negative measure is ignored, so the default from the options stays in
      // force.
      if (unit.Type == WidthUnitType::Nil || unit.Value < 0) return;
      if (name == u"CELLPADDING") FTableProperties.SetCellMargins(unit);
      else if (name == u"CELLSPACING") FTableProperties.SetCellSpacing(unit);
      else FTableProperties.SetWidth(unit);
    }
  }
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    position.FTableProperties.CopyFrom(FTableProperties);
    // The indent in the position is the own indent plus the additional one there, so the tag keeps
    // its own value unchanged.
    position.FTableProperties.SetIndent({WidthUnitType::ModelUnits, FTableProperties.Indent().Value + position.FAdditionalIndent});
    FTableProperties.ApplyPropertiesToCharacter(position.CharacterFormatting);
  }
  uint64_t ApplyCssProperties() override {
    // Read from the enclosing position before the CSS is applied to this tag.
    const int32_t before = EnclosingPosition() ? EnclosingPosition()->FParagraphFormatting.LeftIndent : 0;
    const uint64_t flags = TdxTagBase::ApplyCssProperties();
    auto& stack = FImporter.TagsStack();
    // The table itself is on top of the stack, so the entry below is its parent. Directly in a
    // list item the indent is the item indent plus the CSS one: 720 and 100 give 820, and without
    // a CSS indent it stays 720.
    if (stack.size() >= 2 && stack[stack.size() - 2].FTag->Name() == ID::LI) {
      const bool set = (flags >> ParagraphProperties::BitLeftIndent) & 1u;
      Position().FTableProperties.SetIndent(
          {WidthUnitType::ModelUnits, (set ? Position().FParagraphFormatting.LeftIndent : 0) + before});
    }
    return flags;
  }
  bool ShouldAppendParagraph() const override { return !FImporter.IsEmptyParagraph(); }
  void AfterTagOpened() override {
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    if (!helper.TablesAllowed()) return;
    auto& stack = FImporter.TagsStack();
    // A table tag found before any cell or row means this one stands directly inside another
    // table. It then creates nothing, and the flag keeps its close tag from finalizing the outer
    // table.
    for (int32_t i = int32_t(stack.size()) - 2; i >= 0; --i) {
      const ID name = stack[size_t(i)].FTag->Name();
      if (name == ID::Table) {
        tableNotCreated_ = true;
        return;
      }
      if (name == ID::TD || name == ID::TH || name == ID::TR) break;
    }
    if (helper.TableStackCount() >= limits::kMaxTableDepth) {
      tableNotCreated_ = true;
      return;
    }
    TdxHtmlInputPosition& position = Position();
    // The content of the table must not inherit paragraph formatting, indents or a row span from
    // around it. Without the reset, cells of a nested table would take the row span of the outer
    // cell.
    position.FParagraphFormatting = ParagraphProperties();
    position.FParagraphTabs = {};
    position.FDefaultAlignment.ResetDefaultAlignment();
    position.FTableCellRowSpan = 1;
    position.CharacterFormatting.ResetUseBackColor();
    position.FAdditionalIndent = 0;
    // Has to come before the new table is created, while the current table of the helper is still
    // the one around it.
    TableCell* parent = ParentCell();
    SeparateFromTableBefore(parent);
    Table& table = helper.CreateTable(parent);
    TableProperties properties = table.Properties();
    position.FTableProperties.ApplyPropertiesToTable(properties);
    if (position.FTableProperties.UseTableAlignment()) properties.SetTableAlignment(position.FTableProperties.TableAlignment());
    if (position.FTableProperties.UseIndent() && position.FTableProperties.Indent().Value != 0)
      properties.SetTableIndent(position.FTableProperties.Indent());
    if (position.FTableProperties.UseBackgroundColor()) properties.SetBackgroundColor(position.FTableProperties.BackgroundColor());
    table.SetProperties(properties);
    if (FImporter.IsEmptyLine()) {
      FImporter.SetAppendObjectProperty();
      ParagraphFunctionalProcess();
    }
  }
  // The index is that of the opening tag on the stack. Its flags, not those of the closing tag
  // object, tell whether a table was created and whether it was already finalized.
  void BeforeDeleteTagFromStack(int32_t index) override {
    auto& stack = FImporter.TagsStack();
    const auto* opener = index >= 0 && index < int32_t(stack.size()) ? dynamic_cast<TdxTableTag*>(stack[size_t(index)].FTag) : nullptr;
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    if (!opener || opener->tableNotCreated_ || !helper.TablesAllowed() || !helper.IsInTable()) return;
    if (opener->finalized_) return;
    const_cast<TdxTableTag*>(opener)->finalized_ = true;
    const int32_t paragraphs = int32_t(FImporter.PieceTable().Paragraphs().size());
    helper.FinalizeTableCreation();
    (void)paragraphs;
  }
  // When a table closes, ends the cells, rows and captions still open above its opening tag, from
  // the top of the stack down. The bound is tested on each pass because closing a tag can shorten
  // the stack.
  void DeleteOldOpenTag() override {
    if (!FImporter.Element() || FImporter.Element()->ElementType() == TdxHtmlElementType::OpenTag) return;
    auto& stack = FImporter.TagsStack();
    for (int32_t i = int32_t(stack.size()) - 1; i >= 0 && i < int32_t(stack.size()); --i) {
      const ID name = stack[size_t(i)].FTag->Name();
      if (name == ID::Table) return;
      if (name == ID::TD || name == ID::TH || name == ID::TR || name == ID::Caption)
        FImporter.CloseUnClosedTag(FImporter.MakeTag(name), i);
    }
  }

 private:
  // A table that would touch the one before it at its level is kept apart by
  // an empty paragraph with a hidden mark.
  void SeparateFromTableBefore(const TableCell* parent) {
    richedit::PieceTable& table = FImporter.PieceTable();
    const int32_t current = Position().ParagraphIndex();
    if (current == 0) return;
    const Paragraph& paragraph = table.ParagraphAt(current);
    const Paragraph& previous = table.ParagraphAt(current - 1);
    // Nothing to do if the current paragraph has more than its mark, which already separates the
    // tables, or if the paragraph before is not in a cell.
    if (paragraph.FirstRunIndex != paragraph.LastRunIndex || !previous.Cell) return;
    bool touching = false;
    // The paragraph before may lie in a table nested deeper, so the walk goes outwards. If it ends
    // table B inside top-level table A and the new table has no parent, B does not match but A
    // does, and the tables touch.
    for (const Table* t = &previous.Cell->GetTable(); t && !touching; t = t->ParentCell ? &t->ParentCell->GetTable() : nullptr)
      touching = t->ParentCell == parent;
    if (!touching) return;
    richedit::DocumentModel& model = DocumentModel();
    table.ParagraphAt(current).ParagraphPropertiesIndex = 0;
    table.ParagraphAt(current).TabsIndex = 0;
    CharacterProperties hidden;
    hidden.SetHidden(true);
    table.InsertParagraph(model.CharacterPropertiesCache.Intern(hidden), 0);
  }

  TableCell* ParentCell() {
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    Table* table = helper.Table();
    if (!table || table->Rows.empty()) return nullptr;
    auto& stack = FImporter.TagsStack();
    // Starts below the table's own entry. The nearest cell or caption tag means the new table
    // belongs in the last cell of the current row; a row tag comes first when no cell is open, and
    // then there is no parent.
    for (int32_t i = int32_t(stack.size()) - 2; i >= 0; --i) {
      const ID name = stack[size_t(i)].FTag->Name();
      if (name == ID::TD || name == ID::TH || name == ID::Caption) {
        TableRow& row = *table->Rows.back();
        return row.Cells.empty() ? nullptr : row.Cells.back().get();
      }
      if (name == ID::TR) return nullptr;
    }
    return nullptr;
  }

  TdxHtmlTableProperties FTableProperties;
  bool tableNotCreated_ = false;
  bool finalized_ = false;
};

// Row tag. Its properties travel through the position, because the cells read them there for their
// vertical alignment, background and height.
class TdxTrTag : public TdxTableTagBase {
 public:
  using TdxTableTagBase::TdxTableTagBase;
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    if (name == u"ALIGN") {
      ParagraphAlignment alignment;
      if (ReadParagraphAlignment(value, alignment)) alignment_.Set(alignment);
    } else if (name == u"BGCOLOR") {
      if (const Color color = ImportColor(value)) rowProperties_.SetBackgroundColor(color);
    } else if (name == u"VALIGN") {
      rowProperties_.SetVerticalAlignment(ReadVerticalAlignment(value));
    } else if (name == u"HEIGHT") {
      int32_t height;
      // Keeps the larger of this height and one already set, so the attribute can raise the row
      // height but not lower it.
      if (ReadRowHeight(value, height) && (!rowProperties_.UseHeight() || height > rowProperties_.Height().Value))
        rowProperties_.SetHeight({HeightUnitType::Minimum, height});
    }
  }
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    position.FRowProperties = rowProperties_;
    if (alignment_.FUseAlignment) {
      position.FDefaultAlignment = alignment_;
      position.FParagraphFormatting.SetAlignment(alignment_.FAlignmentValue);
    }
    rowProperties_.ApplyPropertiesToCharacter(position.CharacterFormatting);
  }
  void AfterTagOpened() override {
    if (TablesDisabled(FImporter)) return;
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    startParagraphIndex_ = Position().ParagraphIndex();
    Table& table = *helper.Table();
    // A last row that still has no cells is used again, so rows without content leave no empty
    // rows in the table.
    TableRow& row = !table.Rows.empty() && table.Rows.back()->Cells.empty() ? *table.Rows.back() : helper.CreateNewRow();
    TableRowProperties properties = row.Properties();
    Position().FRowProperties.ApplyPropertiesToRow(properties);
    row.SetProperties(properties);
  }
  void BeforeDeleteTagFromStack(int32_t index) override {
    if (TablesDisabled(FImporter)) return;
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    Table& table = *helper.Table();
    if (table.Rows.empty()) return;
    auto& stack = FImporter.TagsStack();
    // The cells may have changed the row properties in the position, so those of the opening tag
    // are put back.
    if (auto* opener = index >= 0 && index < int32_t(stack.size()) ? dynamic_cast<TdxTrTag*>(stack[size_t(index)].FTag) : nullptr)
      Position().FRowProperties = opener->rowProperties_;
    TableRow& row = *table.Rows.back();
    // Text placed in the row outside any cell gets a cell of its own, since it could not belong to
    // the table otherwise.
    if (!FImporter.IsEmptyParagraph() && row.Cells.empty()) {
      TableCell& cell = row.AddCell();
      const int32_t p = Position().ParagraphIndex();
      helper.InitializeTableCell(&cell, helper.FindStartParagraphIndexForCell(p), p);
    }
    if (row.Properties().UseHeight() && row.Properties().Height.Type == HeightUnitType::Minimum) {
      // Limits the mark of an empty cell so that its font does not make a low row taller than
      // asked. A height of 200 gives 10, so a double size of 24 is reduced to 20; the lower bound
      // of 1 keeps the size above zero.
      const int32_t h = std::max(1, row.Properties().Height.Value / 20);
      richedit::PieceTable& pieceTable = FImporter.PieceTable();
      richedit::DocumentModel& model = DocumentModel();
      for (auto& cell : row.Cells) {
        if (cell->StartParagraphIndex < 0 || cell->StartParagraphIndex != cell->EndParagraphIndex) continue;
        Paragraph& paragraph = pieceTable.ParagraphAt(cell->StartParagraphIndex);
        if (paragraph.FirstRunIndex != paragraph.LastRunIndex) continue;  // only the mark: an empty cell
        Run& run = pieceTable.RunAt(paragraph.FirstRunIndex);
        CharacterProperties c = model.CharacterPropertiesCache[run.CharacterPropertiesIndex];
        const int32_t size = c.UseDoubleFontSize() ? c.DoubleFontSize : 24;
        if (size > 2 * h) {
          c.SetDoubleFontSize(2 * h);
          run.CharacterPropertiesIndex = model.CharacterPropertiesCache.Intern(c);
        }
      }
    }
  }
  // A new row first ends the open cell and then the open row, and stops there or at the table, so
  // rows of an outer table are not touched.
  void DeleteOldOpenTag() override {
    if (!FImporter.Element() || FImporter.Element()->ElementType() == TdxHtmlElementType::CloseTag) return;
    auto& stack = FImporter.TagsStack();
    for (int32_t i = int32_t(stack.size()) - 1; i >= 0 && i < int32_t(stack.size()); --i) {
      const ID name = stack[size_t(i)].FTag->Name();
      if (name == ID::Table) return;
      if (name == ID::TD || name == ID::TH) {
        FImporter.CloseUnClosedTag(FImporter.MakeTag(name), i);
      } else if (name == ID::TR) {
        FImporter.CloseUnClosedTag(FImporter.MakeTag(name), i);
        return;
      }
    }
  }

 private:
  TdxHtmlTableRowProperties rowProperties_;
  TdxHtmlParagraphAlignment alignment_;
  int32_t startParagraphIndex_ = 0;
};

// Shared course of cells and captions: the derived class creates the model cell at opening, and
// the close determines which paragraphs it covers.
class TdxTableCellTag : public TdxTableTagBase {
 public:
  using TdxTableTagBase::TdxTableTagBase;
  void AfterTagOpened() override {
    if (TablesDisabled(FImporter)) {
      withoutTable_ = true;
      return;
    }
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    TableCell& cell = CreateCell();
    startParagraphIndex_ = helper.FindStartParagraphIndexForCell(Position().ParagraphIndex());
    cell.StartParagraphIndex = startParagraphIndex_;
    tablesCountOnOpen_ = int32_t(FImporter.PieceTable().Tables.size());
    // Kept in the opening tag, because the position may hold another value by the time the cell
    // closes.
    rowSpan_ = Position().FTableCellRowSpan;
    FImporter.SetIsEmptyParagraph(true);
  }
  // Finishes the cell of the opening tag at the index: ends the tags left open inside it,
  // determines its last paragraph and records its row span.
  void BeforeDeleteTagFromStack(int32_t index) override {
    auto& stack = FImporter.TagsStack();
    auto* opener = index >= 0 && index < int32_t(stack.size()) ? dynamic_cast<TdxTableCellTag*>(stack[size_t(index)].FTag) : nullptr;
    if (!opener || opener->withoutTable_ || opener->finished_ || TablesDisabled(FImporter)) return;
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    Table& table = *helper.Table();
    if (table.Rows.empty() || table.Rows.back()->Cells.empty()) return;
    // Set before the inner tags are closed, so that a further call for the same opener does
    // nothing.
    opener->finished_ = true;
    // Tags opened inside the cell end with it.
    for (int32_t i = int32_t(stack.size()) - 1; i > index; --i)
      if (i < int32_t(stack.size())) FImporter.CloseUnClosedTag(FImporter.MakeTag(stack[size_t(i)].FTag->Name()), i);
    const int32_t start = opener->startParagraphIndex_;
    const int32_t current = Position().ParagraphIndex();
    int32_t end;
    richedit::PieceTable& pieceTable = FImporter.PieceTable();
    // If the cell starts at paragraph 4 and the current one is 6, it ends at 6 when that paragraph
    // has content and at 5 when it is empty. If the current one is still 4 and empty, the cell
    // keeps 4, as it needs at least one paragraph.
    if (!FImporter.IsEmptyParagraph()) {
      end = current;
    } else if (current <= start) {
      FImporter.SetAppendObjectProperty();
      end = start;
    } else if (pieceTable.ParagraphAt(current - 1).Cell &&
               pieceTable.ParagraphAt(current - 1).Cell->Row->Owner != &table) {
      // A nested table ended the cell's content: the cell keeps the paragraph after it.
      FImporter.SetAppendObjectProperty();
      end = current;
    } else {
      end = current - 1;
    }
    helper.InitializeTableCell(table.Rows.back()->Cells.back().get(), start, std::max(start, end));
    if (opener->Name() != ID::Caption) helper.UpdateFirstRowSpanCollection(opener->rowSpan_, opener->ColumnSpan());
  }
  // Returns the index of the innermost open row, or 0 if there is none. Cells of an outer table
  // lie below that row on the stack.
  int32_t GetStartIndexAllowedSearchScope() const override {
    auto& stack = FImporter.TagsStack();
    for (int32_t i = int32_t(stack.size()) - 1; i >= 0; --i)
      if (stack[size_t(i)].FTag->Name() == ID::TR) return i;
    return 0;
  }
  void DeleteOldOpenTag() override {
    auto& stack = FImporter.TagsStack();
    const bool closing = FImporter.Element() && FImporter.Element()->ElementType() == TdxHtmlElementType::CloseTag;
    for (int32_t i = int32_t(stack.size()) - 1; i >= 0 && i < int32_t(stack.size()); --i) {
      const ID name = stack[size_t(i)].FTag->Name();
      if (closing) {
        if (name == ID::Table) {
          FImporter.OpenTagIsFoundAndRemoved(FImporter.MakeTag(ID::Table));
          return;
        }
        if (name == ID::TR || name == ID::TD || name == ID::TH || name == ID::Caption) return;
      } else {
        // A new cell ends the one still open in the same row. The search stops at a row or table,
        // so the cell around a nested table stays open.
        if (name == ID::Table || name == ID::TR) return;
        if (name == ID::TD || name == ID::TH) {
          FImporter.CloseUnClosedTag(FImporter.MakeTag(name), i);
          return;
        }
      }
    }
  }

 protected:
  virtual TableCell& CreateCell() = 0;
  virtual int32_t ColumnSpan() const { return 1; }
  int32_t startParagraphIndex_ = 0;
  int32_t tablesCountOnOpen_ = 0;
  int32_t rowSpan_ = 1;
  bool withoutTable_ = false;
  bool finished_ = false;
};

class TdxTdTag : public TdxTableCellTag {
 public:
  explicit TdxTdTag(TdxHtmlImporter& importer, bool header = false) : TdxTableCellTag(importer), header_(header) {}
  void ApplyAttribute(const std::u16string& name, const std::u16string& value) override {
    int32_t n;
    if (name == u"ROWSPAN") {
      // Stored in the position rather than in the cell properties, since creation and closing of
      // the cell both work from it. Spans of 1 or less are ignored and large ones are capped.
      if (ReadHtmlInteger(value, n) && n > 1) Position().FTableCellRowSpan = std::min(n, 1000);
    } else if (name == u"COLSPAN") {
      if (ReadHtmlInteger(value, n) && n > 1) cell_.SetColumnSpan(std::min(n, limits::kMaxLayoutTableColumns));
    } else if (name == u"NOWRAP") {
      cell_.SetNoWrap(true);
    } else if (name == u"WIDTH") {
      const WidthUnit unit = ConvertPixelsValueToWidthUnitInfo(value);
      if (unit.Type != WidthUnitType::Nil && unit.Value >= 0) cell_.SetPreferredWidth(unit);
    } else if (name == u"HEIGHT") {
      int32_t height;
      if (ReadRowHeight(value, height)) Position().FRowProperties.SetHeight({HeightUnitType::Minimum, height});
    } else if (name == u"ALIGN") {
      ParagraphAlignment alignment;
      if (ReadParagraphAlignment(value, alignment)) alignment_.Set(alignment);
    } else if (name == u"VALIGN") {
      cell_.SetVerticalAlignment(ReadVerticalAlignment(value));
    } else if (name == u"BORDERCOLOR") {
      if (const Color color = ImportColor(value)) {
        // Writes just the colour fields and sets no border as a whole, so the table's BORDER can
        // still supply style and width when the cell is created, starting from this colour.
        for (auto member : {&TableCellProperties::TopBorder, &TableCellProperties::LeftBorder,
                            &TableCellProperties::BottomBorder, &TableCellProperties::RightBorder})
          (cell_.*member).BorderColor = color;
      }
    } else if (name == u"BGCOLOR") {
      if (const Color color = ImportColor(value)) cell_.SetBackgroundColor(color);
    }
  }
  void ApplyTagProperties() override {
    TdxHtmlInputPosition& position = Position();
    position.FCellProperties = cell_;
    if (alignment_.FUseAlignment) {
      position.FDefaultAlignment = alignment_;
      position.FParagraphFormatting.SetAlignment(alignment_.FAlignmentValue);
    }
    if (header_) {
      position.CharacterFormatting.SetFontBold(true);
      position.FParagraphFormatting.SetAlignment(ParagraphAlignment::Center);
      position.FDefaultAlignment.Set(ParagraphAlignment::Center);
    }
  }

 protected:
  int32_t ColumnSpan() const override { return std::max(1, cell_.ColumnSpan); }
  // Builds the cell from the position: its own properties come first, and gaps are filled from the
  // row and the table. A row is created if the table has none yet.
  TableCell& CreateCell() override {
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    Table& table = *helper.Table();
    if (table.Rows.empty()) helper.CreateNewRow();
    TableRow& row = *table.Rows.back();
    TdxHtmlInputPosition& position = Position();
    TableCellProperties properties = position.FCellProperties;
    if (position.FTableCellRowSpan > 1) properties.SetVerticalMerging(MergingState::Restart);
    if (!properties.UseBackgroundColor()) {
      TableCellProperties tmp = properties;
      position.FTableProperties.ApplyBackgroundColorToCell(tmp);
      if (!tmp.UseBackgroundColor()) position.FRowProperties.ApplyBackgroundColorToCell(tmp);
      properties = tmp;
    }
    if (!properties.UseVerticalAlignment()) {
      position.FRowProperties.ApplyVerticalAlignmentToCell(properties);
      // Without a vertical alignment on the cell or the row, the cell is centred.
      if (!properties.UseVerticalAlignment()) properties.SetVerticalAlignment(VerticalAlignment::Center);
    }
    if (!properties.UsePreferredWidth()) properties.SetPreferredWidth({WidthUnitType::Auto, 0});
    if (position.FTableProperties.SetInnerBorders()) {
      // The table's border attribute draws every cell's borders.
      const TdxHtmlBordersProperties& b = position.FTableProperties.BordersProperties();
      auto side = [](const TdxHtmlBorderProperty& border, const BorderInfo& current) {
        BorderInfo info = current;
        info.Style = BorderLineStyle::Single;
        // Widths are kept between 1 and 20: a side of 0 still draws a line of 1, and one of 30 is
        // cut to 20.
        info.Width = std::max(1, border.Width() > 0 ? std::min(border.Width(), 20) : 1);
        if (border.UseColor()) info.BorderColor = border.Color();
        return info;
      };
      if (!properties.UseTopBorder()) properties.SetTopBorder(side(b.FTopBorder, properties.TopBorder));
      if (!properties.UseLeftBorder()) properties.SetLeftBorder(side(b.FLeftBorder, properties.LeftBorder));
      if (!properties.UseBottomBorder()) properties.SetBottomBorder(side(b.FBottomBorder, properties.BottomBorder));
      if (!properties.UseRightBorder()) properties.SetRightBorder(side(b.FRightBorder, properties.RightBorder));
    }
    TableCell& cell = row.AddCell();
    cell.SetProperties(properties);
    // A cell's HEIGHT arrives through the row properties, so a cell spanning several rows must not
    // give its whole height to the first of them.
    if (position.FTableCellRowSpan <= 1) {
      TableRowProperties rowProperties = row.Properties();
      position.FRowProperties.ApplyPropertiesToRow(rowProperties);
      row.SetProperties(rowProperties);
    }
    TdxHtmlImportedTableInfo& info = *helper.HtmlTableInfo();
    const int32_t span = std::max(1, properties.ColumnSpan);
    // Each caption cell has a row of its own, so this holds for the first real row. Its cells set
    // up the row span collection, one entry after another, and add their spans to the width of the
    // captions.
    if (int32_t(table.Rows.size()) == int32_t(info.FTableCaption.size()) + 1) {
      helper.AddCellToSpanCollection(position.FTableCellRowSpan, span);
      info.SetCaptionColSpan(info.FCaptionColSpan + span);
    } else if (int32_t(info.FCellsRowSpanCollection.size()) < info.FColumnIndex + span) {
      helper.ExpandSpanCollection(position.FTableCellRowSpan, span);
    }
    return cell;
  }

 private:
  TableCellProperties cell_;
  TdxHtmlParagraphAlignment alignment_;
  bool header_;
};

// A caption becomes a borderless cell with bold, centred text in a row of its own, spanning the
// columns of the table.
class TdxCaptionTag : public TdxTableCellTag {
 public:
  using TdxTableCellTag::TdxTableCellTag;
  void ApplyTagProperties() override {
    Position().CharacterFormatting.SetFontBold(true);
    Position().FParagraphFormatting.SetAlignment(ParagraphAlignment::Center);
  }

 protected:
  TableCell& CreateCell() override {
    TdxHtmlTablesImportHelper& helper = FImporter.TablesImportHelper();
    Table& table = *helper.Table();
    TableRow& row = !table.Rows.empty() && table.Rows.back()->Cells.empty() ? *table.Rows.back() : helper.CreateNewRow();
    TableRowProperties rowProperties = row.Properties();
    Position().FRowProperties.ApplyPropertiesToRow(rowProperties);
    row.SetProperties(rowProperties);
    TableCell& cell = row.AddCell();
    TableCellProperties properties;
    BorderInfo none;
    none.Style = BorderLineStyle::None;
    properties.SetTopBorder(none);
    properties.SetLeftBorder(none);
    properties.SetBottomBorder(none);
    properties.SetRightBorder(none);
    TdxHtmlImportedTableInfo& info = *helper.HtmlTableInfo();
    // Nonzero only if cells of the first row came before the caption; otherwise SetCaptionColSpan
    // sets the span later, through the pointer stored below.
    if (info.FCaptionColSpan > 0) properties.SetColumnSpan(info.FCaptionColSpan);
    cell.SetProperties(properties);
    info.FTableCaption.push_back(&cell);
    return cell;
  }
};

}  // namespace

// Column tags are left out: they have no tag class here.
bool IsHtmlTableTag(TdxHtmlTagNameID id) {
  switch (id) {
    case ID::Table: case ID::TR: case ID::TD: case ID::TH: case ID::Caption: case ID::Tbody: case ID::Thead:
    case ID::Tfoot:
      return true;
    default:
      return false;
  }
}

// Does not return null; an id without a class of its own gets the plain base tag.
std::unique_ptr<TdxTagBase> CreateHtmlTableTag(TdxHtmlImporter& importer, TdxHtmlTagNameID id) {
  switch (id) {
    case ID::Table: return std::make_unique<TdxTableTag>(importer);
    case ID::TR: return std::make_unique<TdxTrTag>(importer);
    case ID::TD: return std::make_unique<TdxTdTag>(importer);
    case ID::TH: return std::make_unique<TdxTdTag>(importer, true);
    case ID::Caption: return std::make_unique<TdxCaptionTag>(importer);
    default: return std::make_unique<TdxTableTagBase>(importer);  // tbody, thead, tfoot
  }
}
