/*
 * Turns a DocumentModel into indented UTF-8 text, one record per line, without changing the model.
 * DumpDocument makes a Dumper, whose Run writes the document-wide settings, styles, lists and
 * sections, then each story, then the objects, pictures and images. Stories refer to styles, lists
 * and objects by index, and those indexes are the numbers printed on the matching lines. The Value
 * overloads format single values, Used joins the set fields of a property record, and each
 * finished line is appended to one shared string.
 */
#include "components/richedit/model/Dump.h"

#include "formats/common/Utf8.h"

#include <cstdio>
#include <type_traits>

namespace richedit {

std::string ToUtf8(std::u16string_view text) { return dxUtf16ToUtf8(text); }

namespace {

// Text with control characters shown as \t, \n, \xNN.
std::string Escaped(std::u16string_view text) {
  // Ordinary characters gather in this UTF-16 buffer and are converted as a block. Converting one
  // unit at a time would tear surrogate pairs apart, as each half alone is not a character.
  std::u16string shown;
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c != u'\\' && c != u'"') {
      shown += c;
      continue;
    }
    // What was gathered goes out before the escape, so the order is kept: for a, tab, b the output
    // grows as a, then \t, then b from the final flush.
    out += ToUtf8(shown);
    shown.clear();
    char buffer[8];
    if (c == u'\t') out += "\\t";
    else if (c == u'\\') out += "\\\\";
    else if (c == u'"') out += "\\\"";
    else {
      // Takes the control characters that have no short form, so a line feed appears as \x0A and a
      // paragraph mark as \x0D. Values here are below 0x20, so the result is four characters and
      // fits the buffer.
      std::snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(c));
      out += buffer;
    }
  }
  return out + ToUtf8(shown);
}

// Escaped also escapes quotes and backslashes, so the closing quote is unambiguous and a string
// with line breaks still fills just one line of the dump.
std::string Value(const std::u16string& v) { return "\"" + Escaped(v) + "\""; }
std::string Value(bool v) { return v ? "true" : "false"; }
// Gives the code unit as a number, not as a character: a full stop prints 46.
std::string Value(char16_t v) { return std::to_string(int(v)); }
std::string Value(float v) {
  char buffer[32];
  // %g keeps six significant digits and drops trailing zeros, so 100.0f prints as 100. Floats that
  // differ only beyond the sixth digit look the same in the dump.
  std::snprintf(buffer, sizeof buffer, "%g", double(v));
  return buffer;
}
std::string Value(const BorderInfo& b) {
  return "{style " + std::to_string(int(b.Style)) + " width " + std::to_string(b.Width) + " color " +
         std::to_string(b.BorderColor) + " offset " + std::to_string(b.Offset) + (b.Frame ? " frame" : "") +
         (b.Shadow ? " shadow" : "") + "}";
}
std::string Value(const WidthUnit& w) { return "{" + std::to_string(int(w.Type)) + " " + std::to_string(w.Value) + "}"; }
std::string Value(const HeightUnit& h) { return "{" + std::to_string(int(h.Type)) + " " + std::to_string(h.Value) + "}"; }
// The order is top, left, bottom, right, unlike the page margins in SectionLine, which go left,
// top, right, bottom.
std::string Value(const CellMargins& m) {
  return "{" + Value(m.Top) + " " + Value(m.Left) + " " + Value(m.Bottom) + " " + Value(m.Right) + "}";
}
std::string Value(const Size32& s) { return std::to_string(s.Width) + "x" + std::to_string(s.Height); }
std::string Value(const Point32& p) { return std::to_string(p.X) + "," + std::to_string(p.Y); }
std::string Value(const TableFloatingPosition& p) {
  return "{wrap " + std::to_string(p.TextWrapping) + " x " + std::to_string(p.TableHorizontalPosition) + " y " +
         std::to_string(p.TableVerticalPosition) + "}";
}
// Takes the integer and enum types without an overload of their own; enums print as their number.
// For bool, char16_t and float the plain overloads above win, being equally exact non-templates.
// An overload for a new field type must stand above Used, because lookup from that template does
// not find later functions in this unnamed namespace.
template <class T>
std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, std::string> Value(T v) {
  return std::to_string(static_cast<long long>(v));
}

// The used values of a record: " Name=value ...".
template <class Record>
std::string Used(const Record& record) {
  // Each entry brings its own leading space, so callers append the result straight to a line. A
  // record with nothing used gives an empty string, which Run tests to leave out the default
  // formatting lines.
  std::string out;
  record.ForEach([&](const char* name, const auto& value, bool used) {
    if (used) out += std::string(" ") + name + "=" + Value(value);
  });
  return out;
}

// Meant for one run: out_ is not cleared, so a second call of Run would append a second dump to
// the first. The model is held by reference and must outlive the object.
class Dumper {
 public:
  explicit Dumper(const DocumentModel& model) : model_(model) {}

  std::string Run() {
    Line("document");
    for (const auto& warning : model_.Warnings) Line("  warning " + Value(warning));
    const auto& d = model_.DocumentProperties;
    Line("  properties defaultTabWidth=" + Value(d.DefaultTabWidth) + " differentOddEven=" +
         Value(d.DifferentOddAndEvenPages) + " pageBackColor=" + Value(d.PageBackColor));
    if (!Used(model_.DefaultCharacterProperties).empty()) Line("  default character" + Used(model_.DefaultCharacterProperties));
    if (!Used(model_.DefaultParagraphProperties).empty()) Line("  default paragraph" + Used(model_.DefaultParagraphProperties));
    if (model_.ProtectionProperties.EnforceProtection)
      Line("  protection type=" + Value(model_.ProtectionProperties.ProtectionType));
    for (const auto& [name, value] : model_.Variables) Line("  variable " + Value(name) + "=" + Value(value));
    Styles();
    Lists();
    for (size_t s = 0; s < model_.Sections.size(); ++s) SectionLine(s);
    Story("main", model_.MainPieceTable());
    for (size_t s = 0; s < model_.Sections.size(); ++s) {
      // The order must match the values of HeaderFooterType (First 0, Odd 1, Even 2), since k
      // indexes both this array and the header and footer slots.
      static const char* const kinds[] = {"first", "odd", "even"};
      for (int k = 0; k < 3; ++k) {
        // An empty slot means the section has no header of that kind and prints nothing. A linked
        // one is marked and its own content is still written out.
        if (auto* h = model_.Sections[s].Headers[size_t(k)].get())
          Story("section " + std::to_string(s) + " header " + kinds[k] + (h->LinkedToPrevious ? " linked" : ""), *h->Content);
        if (auto* f = model_.Sections[s].Footers[size_t(k)].get())
          Story("section " + std::to_string(s) + " footer " + kinds[k] + (f->LinkedToPrevious ? " linked" : ""), *f->Content);
      }
    }
    for (size_t n = 0; n < model_.FootNotes.size(); ++n) Story("footnote " + std::to_string(n), *model_.FootNotes[n].Content);
    for (size_t n = 0; n < model_.EndNotes.size(); ++n) Story("endnote " + std::to_string(n), *model_.EndNotes[n].Content);
    for (size_t n = 0; n < model_.Comments.size(); ++n) {
      const Comment& c = model_.Comments[n];
      // The range holds positions in the main text, while the story below it is the comment's own
      // text.
      Story("comment " + std::to_string(n) + " author=" + Value(c.Author) + " range=" + std::to_string(c.Start) + ".." +
                std::to_string(c.End),
            *c.Content);
    }
    for (size_t n = 0; n < model_.FloatingObjects.size(); ++n) {
      const FloatingObject& o = model_.FloatingObjects[n];
      Line("object " + std::to_string(n) + " name=" + Value(o.Name) + (o.IsTextBox ? " textbox" : " picture") +
           " image=" + std::to_string(o.ImageIndex) + Used(o.Properties) + Used(o.Shape));
      // Decided by the content, not by IsTextBox, so the story follows its object line whenever
      // there is one.
      if (o.TextBoxContent) Story("textbox " + std::to_string(n), *o.TextBoxContent);
    }
    for (size_t n = 0; n < model_.InlinePictures.size(); ++n) {
      const InlinePicture& p = model_.InlinePictures[n];
      Line("picture " + std::to_string(n) + " image=" + std::to_string(p.ImageIndex) + " scale=" + Value(p.ScaleX) + "x" +
           Value(p.ScaleY) + " size=" + Value(p.OriginalSize));
    }
    for (int32_t i = 0; i < model_.Images.Count(); ++i) {
      const OfficeImage& image = model_.Images[i];
      // Only the byte count is shown, so two images of equal format, length and pixel size cannot
      // be told apart here.
      Line("image " + std::to_string(i) + " format=" + Value(image.RawFormat) + " bytes=" +
           std::to_string(image.Bytes.size()) + " pixels=" + Value(image.SizeInPixels));
    }
    return out_;
  }

 private:
  void Line(const std::string& text) { out_ += text + "\n"; }

  void Styles() {
    for (int32_t i = 0; i < model_.ParagraphStyles.Count(); ++i) {
      const ParagraphStyle& s = model_.ParagraphStyles[i];
      // A list of -1 means not set and is omitted, but -2, numbering removed, is printed.
      // Paragraph and character properties follow each other on the same line with no separator.
      Line("  paragraph style " + std::to_string(i) + " " + Value(s.StyleName) + " parent=" + std::to_string(s.Parent) +
           " next=" + std::to_string(s.NextParagraphStyle) + " linked=" + std::to_string(s.LinkedStyle) +
           (s.NumberingListIndex != -1 ? " list=" + std::to_string(s.NumberingListIndex) : "") +
           Used(model_.ParagraphPropertiesCache[s.ParagraphPropertiesIndex]) +
           Used(model_.CharacterPropertiesCache[s.CharacterPropertiesIndex]));
    }
    for (int32_t i = 0; i < model_.CharacterStyles.Count(); ++i) {
      const CharacterStyle& s = model_.CharacterStyles[i];
      Line("  character style " + std::to_string(i) + " " + Value(s.StyleName) + " parent=" + std::to_string(s.Parent) +
           " linked=" + std::to_string(s.LinkedStyle) + Used(model_.CharacterPropertiesCache[s.CharacterPropertiesIndex]));
    }
    for (int32_t i = 0; i < model_.TableStyles.Count(); ++i) {
      const TableStyle& s = model_.TableStyles[i];
      // The conditional parts are only counted; a change inside one of them does not show in the
      // dump.
      Line("  table style " + std::to_string(i) + " " + Value(s.StyleName) + " parent=" + std::to_string(s.Parent) +
           Used(model_.TablePropertiesCache[s.TablePropertiesIndex]) + " conditional=" +
           std::to_string(s.ConditionalStyles.size()));
    }
    for (int32_t i = 0; i < model_.NumberingListStyles.Count(); ++i)
      Line("  numbering style " + std::to_string(i) + " " + Value(model_.NumberingListStyles[i].StyleName) +
           " list=" + std::to_string(model_.NumberingListStyles[i].NumberingListIndex));
  }

  void Lists() {
    for (size_t i = 0; i < model_.AbstractNumberingLists.size(); ++i) {
      const AbstractNumberingList& list = model_.AbstractNumberingLists[i];
      Line("  abstract list " + std::to_string(i) + " id=" + std::to_string(list.Id) + " type=" + Value(list.Type()));
      for (int l = 0; l < kListLevelCount; ++l)
        Line("    level " + std::to_string(l) + Used(list.Levels[size_t(l)].ListLevelProperties));
    }
    for (size_t i = 0; i < model_.NumberingLists.size(); ++i) {
      const NumberingList& list = model_.NumberingLists[i];
      std::string overrides;
      for (int l = 0; l < kListLevelCount; ++l) {
        const NumberingListLevel& slot = list.Levels[size_t(l)];
        // The two flags are independent, so one level can give both entries: level 0 restarted at
        // 5 and replaced prints level0.start=5 level0.override. The replacing level's own
        // properties are not printed.
        if (slot.OverrideStart) overrides += " level" + std::to_string(l) + ".start=" + std::to_string(slot.NewStart);
        if (slot.IsOverride) overrides += " level" + std::to_string(l) + ".override";
      }
      Line("  list " + std::to_string(i) + " abstract=" + std::to_string(list.AbstractNumberingListIndex) + overrides);
    }
  }

  void SectionLine(size_t index) {
    const Section& s = model_.Sections[index];
    // A section with default settings shows page=12240x15840 and margins=1800,1440,1800,1440, all
    // in twips. Line numbering appears only when its step is not zero.
    Line("section " + std::to_string(index) + " paragraphs=" + std::to_string(s.FirstParagraphIndex) + ".." +
         std::to_string(s.LastParagraphIndex) + " page=" + std::to_string(s.Page.Width) + "x" +
         std::to_string(s.Page.Height) + (s.Page.Landscape ? " landscape" : "") + " margins=" +
         std::to_string(s.Margins.Left) + "," + std::to_string(s.Margins.Top) + "," + std::to_string(s.Margins.Right) +
         "," + std::to_string(s.Margins.Bottom) + " columns=" + std::to_string(s.Columns.ColumnCount) + " start=" +
         Value(s.GeneralSettings.StartType) + (s.GeneralSettings.DifferentFirstPage ? " titlepg" : "") +
         (s.LineNumbering.Step ? " linenumbers=" + std::to_string(s.LineNumbering.Step) : ""));
  }

  // Writes any story the same way, whether body, header, note, comment or text box: paragraphs
  // with their runs first, then tables, fields, bookmarks and permissions, which refer back to the
  // paragraph and run numbers or to text positions.
  void Story(const std::string& title, const PieceTable& table) {
    Line(title);
    for (size_t p = 0; p < table.Paragraphs().size(); ++p) {
      const Paragraph& paragraph = table.Paragraphs()[p];
      std::string head = "  paragraph " + std::to_string(p) + " style=" + std::to_string(paragraph.ParagraphStyleIndex) +
                         " props=" + std::to_string(paragraph.ParagraphPropertiesIndex);
      // Written as list:level. A paragraph whose numbering was removed shows list=-2, which keeps
      // it apart from one that never set a list.
      if (paragraph.NumberingListIndex != -1)
        head += " list=" + std::to_string(paragraph.NumberingListIndex) + ":" + std::to_string(paragraph.ListLevelIndex);
      // Written as row:cell@level for the innermost cell, where level 0 is a table that is not
      // nested. This follows the links from cell to row to table, so they must be set.
      if (paragraph.Cell)
        head += " cell=" + std::to_string(paragraph.Cell->Row->IndexInTable()) + ":" +
                std::to_string(paragraph.Cell->IndexInRow()) + "@" + std::to_string(paragraph.Cell->GetTable().NestedLevel());
      Line(head + Used(model_.ParagraphPropertiesCache[paragraph.ParagraphPropertiesIndex]) +
           (paragraph.TabsIndex ? " tabs=" + std::to_string(model_.TabsCache[paragraph.TabsIndex].Items.size()) : ""));
      // The last index is included because it is the paragraph or section mark, which gets its own
      // line.
      for (int32_t r = paragraph.FirstRunIndex; r <= paragraph.LastRunIndex; ++r) {
        // The type needs its namespace here, as the plain name Run means the member function
        // inside this class.
        const richedit::Run& run = table.Runs()[size_t(r)];
        std::string line = std::string("    ") + RunKindName(run.Kind);
        // Separator runs pass IsTextRun but fail the second test, so they show their kind without
        // text.
        if (IsTextRun(run.Kind) && run.Kind == RunKind::Text) line += " \"" + Escaped(table.GetPlainText(run)) + "\"";
        if (run.ObjectIndex >= 0) line += " object=" + std::to_string(run.ObjectIndex);
        if (run.CharacterStyleIndex) line += " charstyle=" + std::to_string(run.CharacterStyleIndex);
        line += Used(model_.CharacterPropertiesCache[run.CharacterPropertiesIndex]);
        Line(line);
      }
    }
    for (size_t t = 0; t < table.Tables.size(); ++t) {
      // The story keeps its tables in one flat list, so the level is what marks a nested one.
      const Table& tab = *table.Tables[t];
      Line("  table " + std::to_string(t) + " level=" + std::to_string(tab.NestedLevel()) + " rows=" +
           std::to_string(tab.Rows.size()) + " paragraphs=" + std::to_string(tab.StartParagraphIndex()) + ".." +
           std::to_string(tab.EndParagraphIndex()) + Used(tab.Properties()));
      for (size_t r = 0; r < tab.Rows.size(); ++r) {
        const TableRow& row = *tab.Rows[r];
        Line("    row " + std::to_string(r) + Used(row.Properties()));
        for (size_t c = 0; c < row.Cells.size(); ++c)
          Line("      cell " + std::to_string(c) + " paragraphs=" + std::to_string(row.Cells[c]->StartParagraphIndex) +
               ".." + std::to_string(row.Cells[c]->EndParagraphIndex) + Used(row.Cells[c]->Properties()));
      }
    }
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      const Field& field = table.Fields[f];
      std::u16string code;
      // Joins the runs strictly between the two code marks: with marks at runs 4 and 7 it takes 5
      // and 6, and with adjacent marks the code is empty. Runs of a field nested in the code lie
      // in this range too.
      for (int32_t r = field.CodeStartRunIndex + 1; r < field.CodeEndRunIndex; ++r) code += table.GetPlainText(table.Runs()[size_t(r)]);
      // The three run numbers are code start, code end and result end. The parent is an index into
      // the same field list, -1 at the top level.
      Line("  field " + std::to_string(f) + " runs=" + std::to_string(field.CodeStartRunIndex) + "," +
           std::to_string(field.CodeEndRunIndex) + "," + std::to_string(field.ResultEndRunIndex) + " parent=" +
           std::to_string(field.Parent) + " code=" + Value(code) + (field.Locked ? " locked" : "") +
           (field.Hyperlink ? " hyperlink=" + Value(field.Hyperlink->NavigateUri) : ""));
    }
    for (const Bookmark& b : table.Bookmarks)
      Line("  bookmark " + Value(b.Name) + " " + std::to_string(b.Start) + ".." + std::to_string(b.End));
    for (const RangePermission& p : table.RangePermissions)
      Line("  permission " + std::to_string(p.Start) + ".." + std::to_string(p.End) + " user=" + Value(p.UserName) +
           " group=" + Value(p.Group));
  }

  const DocumentModel& model_;
  std::string out_;
};

}  // namespace

std::string DumpDocument(const DocumentModel& model) { return Dumper(model).Run(); }

}  // namespace richedit
