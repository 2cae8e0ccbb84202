/*
 * Copies the main story of one document model onto the end of a story in another. The constructor
 * copies the numbering lists first, because styles and paragraphs need the resulting list offset.
 * CopyStory then appends the runs in order, formats the closed paragraphs and finally places
 * fields, bookmarks, permissions and tables, which refer to what was appended. Notes and text
 * boxes call CopyStory again for their own stories and share the style maps. Indexes from the
 * source model mean nothing in the target, so they are interned, mapped or offset on the way.
 */
#include "components/richedit/model/ContentCopy.h"

#include <map>

namespace richedit {

namespace {

class ContentCopier {
 public:
  ContentCopier(DocumentModel& target, const DocumentModel& source) : to_(target), from_(source) { CopyLists(); }

  void CopyStory(PieceTable& target, const PieceTable& source) {
    // The target's last paragraph takes in the source's first one, so source paragraph p lands at
    // paragraphBase + p. With 3 paragraphs in the target the base is 2, and source paragraph 1
    // becomes paragraph 3.
    const int32_t paragraphBase = int32_t(target.Paragraphs().size()) - 1;
    const int32_t logBase = target.DocumentEndLogPosition();
    // Maps source run indexes to target ones for the fields below; the final mark keeps -1, as it
    // is not copied.
    std::vector<int32_t> runMap(source.Runs().size(), -1);
    for (size_t p = 0; p < source.Paragraphs().size(); ++p) {
      const Paragraph& paragraph = source.Paragraphs()[p];
      for (int32_t r = paragraph.FirstRunIndex; r <= paragraph.LastRunIndex; ++r) {
        const Run& run = source.Runs()[size_t(r)];
        const bool last = p + 1 == source.Paragraphs().size() && r == paragraph.LastRunIndex;
        if (last) break;  // the final mark: the target's paragraph goes on
        runMap[size_t(r)] = CopyRun(target, source, run);
      }
      // Formatting is set after the paragraph's mark went in. InsertMark has by then copied the
      // paragraph as it was into the next one, so the paragraph left open at the end keeps the
      // target's own formatting.
      if (p + 1 < source.Paragraphs().size()) CopyParagraphFormatting(target.ParagraphAt(paragraphBase + int32_t(p)), paragraph);
    }
    for (const Field& field : source.Fields) {
      Field copy = field;
      copy.CodeStartRunIndex = runMap[size_t(field.CodeStartRunIndex)];
      copy.CodeEndRunIndex = runMap[size_t(field.CodeEndRunIndex)];
      copy.ResultEndRunIndex = runMap[size_t(field.ResultEndRunIndex)];
      // AddField sets the parents anew: an enclosing field added later adopts the fields inside
      // it.
      copy.Parent = -1;
      if (copy.CodeStartRunIndex >= 0 && copy.CodeEndRunIndex >= 0 && copy.ResultEndRunIndex >= 0) target.AddField(copy);
    }
    // On a name clash the bookmark already in the target stays and the source's is dropped.
    for (const Bookmark& b : source.Bookmarks)
      if (!target.FindBookmark(b.Name)) target.CreateBookmark(logBase + b.Start, b.End - b.Start, b.Name, b.Hidden);
    for (const RangePermission& r : source.RangePermissions)
      target.ApplyRangePermission(logBase + r.Start, logBase + r.End, r.UserName, r.Group);
    CopyTables(target, source, paragraphBase);
  }

 private:
  int32_t Char(int32_t index) { return to_.CharacterPropertiesCache.Intern(from_.CharacterPropertiesCache[index]); }
  int32_t Para(int32_t index) { return to_.ParagraphPropertiesCache.Intern(from_.ParagraphPropertiesCache[index]); }

  template <class S>
  int32_t MapStyle(StyleCollection<S>& to, const StyleCollection<S>& from, int32_t index,
                   std::map<int32_t, int32_t>& done) {
    // A negative index means no style and passes through; one past the end falls back to style 0.
    if (index < 0 || index >= from.Count()) return index < 0 ? index : 0;
    if (auto it = done.find(index); it != done.end()) return it->second;
    // A style the target already has under this name wins, and the source's definition is not
    // merged into it.
    const int32_t found = to.GetStyleIndexByName(from[index].StyleName);
    if (found >= 0) return done[index] = found;
    S copy = from[index];
    const int32_t added = to.Add(copy);
    // Recorded before the parent is mapped, so that a chain that loops back to this style finds it
    // here and ends.
    done[index] = added;
    S& style = to[added];
    style.Parent = MapStyle(to, from, copy.Parent, done);
    if constexpr (requires { style.CharacterPropertiesIndex; }) style.CharacterPropertiesIndex = Char(copy.CharacterPropertiesIndex);
    if constexpr (requires { style.ParagraphPropertiesIndex; }) style.ParagraphPropertiesIndex = Para(copy.ParagraphPropertiesIndex);
    // Negative list indexes are markers rather than positions, so they are not shifted. With
    // listBase_ 5, list 2 becomes 7 and -1 stays.
    if constexpr (requires { style.NumberingListIndex; })
      style.NumberingListIndex = copy.NumberingListIndex >= 0 ? copy.NumberingListIndex + listBase_ : copy.NumberingListIndex;
    return added;
  }

  void CopyLists() {
    const int32_t abstractBase = int32_t(to_.AbstractNumberingLists.size());
    listBase_ = int32_t(to_.NumberingLists.size());
    auto copyLevel = [&](ListLevel& level) {
      level.CharacterPropertiesIndex = Char(level.CharacterPropertiesIndex);
      level.ParagraphPropertiesIndex = Para(level.ParagraphPropertiesIndex);
      level.TabsIndex = to_.TabsCache.Intern(from_.TabsCache[level.TabsIndex]);
      // The source's style numbers would point at unrelated styles in the target, so the links are
      // cleared here and below.
      level.ParagraphStyleIndex = -1;
    };
    for (AbstractNumberingList list : from_.AbstractNumberingLists) {
      for (ListLevel& level : list.Levels) copyLevel(level);
      list.StyleLinkIndex = list.NumberingStyleReferenceIndex = -1;
      to_.AbstractNumberingLists.push_back(list);
    }
    for (NumberingList list : from_.NumberingLists) {
      list.AbstractNumberingListIndex += abstractBase;
      // Slots without an override take their level from the abstract list, so their own level is
      // not remapped.
      for (NumberingListLevel& slot : list.Levels)
        if (slot.IsOverride) copyLevel(slot.Level);
      to_.NumberingLists.push_back(list);
    }
  }

  int32_t CopyRun(PieceTable& target, const PieceTable& source, const Run& run) {
    const int32_t props = Char(run.CharacterPropertiesIndex);
    const int32_t style = MapStyle(to_.CharacterStyles, from_.CharacterStyles, run.CharacterStyleIndex, characterStyles_);
    switch (run.Kind) {
      case RunKind::Text:
        // Merging is switched off so that the text gets a run of its own, which fields can refer
        // to. The final mark is the last run, so the new one is at size - 2.
        target.ResetRunMerging();
        target.AppendText(source.GetPlainText(run), props, style);
        return int32_t(target.Runs().size()) - 2;
      // A section break becomes an ordinary paragraph mark, so the source's page setup does not
      // come along.
      case RunKind::Paragraph:
      case RunKind::Section:
        target.InsertParagraph(props, style);
        return int32_t(target.Runs().size()) - 2;
      default:
        return target.InsertObjectRun(run.Kind, CopyObject(run), props, style);
    }
  }

  int32_t CopyNote(std::vector<Note>& to, const std::vector<Note>& from, int32_t index, PieceTableKind kind) {
    if (index < 0 || index >= int32_t(from.size())) return -1;
    to.push_back(Note{to_.CreatePieceTable(kind)});
    // The index is taken before CopyStory, since notes inside the note may add further entries.
    // The Content reference stays good, as the piece table is allocated on its own.
    const int32_t added = int32_t(to.size()) - 1;
    CopyStory(*to[size_t(added)].Content, *from[size_t(index)].Content);
    return added;
  }

  int32_t CopyImage(int32_t index) {
    return index >= 0 && index < from_.Images.Count() ? to_.Images.AddImage(from_.Images[index]) : -1;
  }

  int32_t CopyObject(const Run& run) {
    const int32_t i = run.ObjectIndex;
    switch (run.Kind) {
      case RunKind::FootNote: return CopyNote(to_.FootNotes, from_.FootNotes, i, PieceTableKind::FootNote);
      case RunKind::EndNote: return CopyNote(to_.EndNotes, from_.EndNotes, i, PieceTableKind::EndNote);
      case RunKind::InlinePicture: {
        if (i < 0 || i >= int32_t(from_.InlinePictures.size())) return -1;
        InlinePicture picture = from_.InlinePictures[size_t(i)];
        picture.ImageIndex = CopyImage(picture.ImageIndex);
        to_.InlinePictures.push_back(picture);
        return int32_t(to_.InlinePictures.size()) - 1;
      }
      case RunKind::FloatingObjectAnchor: {
        if (i < 0 || i >= int32_t(from_.FloatingObjects.size())) return -1;
        const FloatingObject& object = from_.FloatingObjects[size_t(i)];
        FloatingObject copy;
        copy.Name = object.Name;
        copy.Properties = object.Properties;
        copy.Shape = object.Shape;
        copy.IsTextBox = object.IsTextBox;
        copy.ImageIndex = CopyImage(object.ImageIndex);
        copy.OriginalSize = object.OriginalSize;
        copy.TextBox = object.TextBox;
        if (object.TextBoxContent) {
          // The story is rebuilt in a piece table of the target model, whose caches its indexes
          // must refer to.
          copy.TextBoxContent = to_.CreatePieceTable(PieceTableKind::TextBox);
          CopyStory(*copy.TextBoxContent, *object.TextBoxContent);
        }
        to_.FloatingObjects.push_back(std::move(copy));
        // Objects nested in the text box were pushed before this one, so the index is read after
        // its own push.
        return int32_t(to_.FloatingObjects.size()) - 1;
      }
      default: return -1;  // field marks, separators, comment references
    }
  }

  void CopyParagraphFormatting(Paragraph& to, const Paragraph& from) {
    to.ParagraphPropertiesIndex = Para(from.ParagraphPropertiesIndex);
    to.ParagraphStyleIndex = MapStyle(to_.ParagraphStyles, from_.ParagraphStyles, from.ParagraphStyleIndex, paragraphStyles_);
    to.NumberingListIndex = from.NumberingListIndex >= 0 ? from.NumberingListIndex + listBase_ : from.NumberingListIndex;
    to.ListLevelIndex = from.ListLevelIndex;
    to.TabsIndex = to_.TabsCache.Intern(from_.TabsCache[from.TabsIndex]);
    to.FrameIndex = to_.FramePropertiesCache.Intern(from_.FramePropertiesCache[from.FrameIndex]);
  }

  void CopyTables(PieceTable& target, const PieceTable& source, int32_t paragraphBase) {
    std::map<const TableCell*, TableCell*> cells;
    for (const auto& table : source.Tables) {
      TableCell* parent = table->ParentCell ? cells[table->ParentCell] : nullptr;
      if (table->ParentCell && !parent) continue;  // the parent came later: not copied
      Table& copy = target.CreateTable(parent);
      copy.SetProperties(table->Properties());
      copy.StyleIndex = MapStyle(to_.TableStyles, from_.TableStyles, table->StyleIndex, tableStyles_);
      for (const auto& row : table->Rows) {
        TableRow& newRow = copy.AddRow();
        newRow.SetProperties(row->Properties());
        for (const auto& cell : row->Cells) {
          TableCell& newCell = newRow.AddCell();
          newCell.SetProperties(cell->Properties());
          cells[cell.get()] = &newCell;
        }
      }
    }
    // Binding order does not matter: a paragraph keeps its innermost cell.
    for (const auto& [from, to] : cells)
      if (from->StartParagraphIndex >= 0 && from->EndParagraphIndex >= 0)
        target.InitializeTableCell(*to, paragraphBase + from->StartParagraphIndex, paragraphBase + from->EndParagraphIndex);
  }

  DocumentModel& to_;
  const DocumentModel& from_;
  int32_t listBase_ = 0;
  std::map<int32_t, int32_t> characterStyles_, paragraphStyles_, tableStyles_;
};

}  // namespace

void InsertDocumentModelContent(PieceTable& target, const DocumentModel& source) {
  ContentCopier(target.Model(), source).CopyStory(target, source.MainPieceTable());
}

}  // namespace richedit
