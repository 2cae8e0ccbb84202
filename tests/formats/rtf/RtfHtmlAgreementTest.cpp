// RTF and HTML files made by their own tools (pandoc, LibreOffice, a page
// saved as a browser serialises it), read by us beside LibreOffice's text
// export of each (tests/data/agreement/make_agreement.sh made both): the
// paragraphs agree exactly, list labels aside.  What we write of each is read
// back by LibreOffice with the same paragraphs.
#include "RtfTestSupport.h"

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/Stream.h"
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace richedit;

namespace {

struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

const std::string kData = std::string(KTV_TEST_DATA) + "/agreement/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of LibreOffice's text export (byte-order mark and final break
// dropped).  The export writes each blank of a run of blanks as U+2006 and a
// blank; those are the run's blanks again.
std::vector<std::string> Lines(std::string text) {
  for (size_t at = text.find("\xE2\x80\x86 "); at != std::string::npos; at = text.find("\xE2\x80\x86 ", at + 1))
    text.replace(at, 4, " ");
  return rtf_test::TextLines(std::move(text));
}

struct Paragraphs {
  std::vector<std::string> texts;
  std::vector<bool> listed;
};

// Each paragraph of the main story as LibreOffice's text shows it: field
// results without codes, a footnote's reference as its number, objects left out.
Paragraphs OurParagraphs(const DocumentModel& model) {
  const PieceTable& table = model.MainPieceTable();
  Paragraphs out;
  int code = 0, footnotes = 0;
  for (const Paragraph& p : table.Paragraphs()) {
    std::u16string text;
    for (int32_t r = p.FirstRunIndex; r < p.LastRunIndex; ++r) {
      const Run& run = table.Runs()[size_t(r)];
      if (run.Kind == RunKind::FieldCodeStart) ++code;
      else if (run.Kind == RunKind::FieldCodeEnd) --code;
      else if (code > 0) continue;
      else if (IsTextRun(run.Kind)) text += table.GetPlainText(run);
      else if (run.Kind == RunKind::FootNote) text += QString::number(++footnotes).toStdU16String();
    }
    // A line break inside a paragraph ends a line of LibreOffice's text.
    for (const QString& line : QString::fromStdU16String(text).split(QChar(u'\v'))) {
      out.texts.push_back(line.toStdString());
      out.listed.push_back(p.IsInList());
    }
  }
  return out;
}

// LibreOffice's lines with the label of each of our list items taken out:
// its indent, the bullet or number and the blank after it.
std::vector<std::string> WithoutLabels(std::vector<std::string> lines, const Paragraphs& ours) {
  static const QRegularExpression label(
      QStringLiteral("^\\s*((\u2022|\u25E6|\u25AA|\u25A0|\u2013|[0-9]+[.)]|[a-zA-Z][.)]|[ivxlcdmIVXLCDM]+[.)]) )?"));
  std::set<std::string> items;
  for (size_t i = 0; i < ours.texts.size(); ++i)
    if (ours.listed[i]) items.insert(ours.texts[i]);
  for (std::string& line : lines) {
    const std::string bare = QString::fromStdString(line).remove(label).toStdString();
    if (items.count(bare)) line = bare;
  }
  return lines;
}

// The lines only one side shows, in order, a longest common subsequence
// apart: "-" LibreOffice's, "+" ours.
std::vector<std::string> Differences(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
  const size_t n = ours.size(), m = theirs.size();
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = ours[i] == theirs[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && ours[i] == theirs[j]) {
      ++i, ++j;
    } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
      out.push_back("-" + theirs[j++]);
    } else {
      out.push_back("+" + ours[i++]);
    }
  }
  return out;
}

std::unique_ptr<DocumentModel> Load(const std::string& path, DocumentFormat format) {
  auto model = std::make_unique<DocumentModel>();
  TdxRichEditDocumentServer server(*model);
  const std::string bytes = ReadFile(path);
  TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  server.LoadDocument(stream, format, QString::fromStdString(path).toStdU16String());
  return model;
}

void Save(DocumentModel& model, DocumentFormat format, const std::string& path) {
  TdxRichEditDocumentServer server(model);
  TMemoryStream stream;
  server.SaveDocument(stream, format, QString::fromStdString(path).toStdU16String());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.Bytes().data()),
                                              std::streamsize(stream.Bytes().size()));
}

// The files, by the tool that made them; every one is compared, none is left out.
const char* const kFiles[] = {
    "pandoc-prose.rtf",  "pandoc-lists.rtf",  "pandoc-table.rtf",  "pandoc-notes.rtf",  "pandoc-blocks.rtf",
    "pandoc-intl.rtf",   "lo-prose.rtf",      "lo-lists.rtf",      "lo-table.rtf",      "lo-notes.rtf",
    "lo-blocks.rtf",     "lo-intl.rtf",       "lo-sections.rtf",   "pandoc-prose.html", "pandoc-lists.html", "pandoc-table.html",
    "pandoc-notes.html", "pandoc-blocks.html", "pandoc-intl.html", "lo-prose.html",     "lo-lists.html",
    "lo-table.html",     "lo-notes.html",     "lo-blocks.html",    "lo-intl.html",      "saved-prose.html",
    "saved-lists.html",  "saved-table.html",  "pandoc-terms.rtf",  "lo-terms.rtf",      "pandoc-terms.html",
    "lo-terms.html",
};

// The files that still differ, with every line that differs and its cause.
struct Known {
  std::vector<std::string> differences;
  const char* cause;
};

const char* const kFooter = "LibreOffice's page footer (<div title=footer>, its own form) is its footer, to us the last paragraph";
const std::vector<std::string> kListBlanks = {
    "-    \u2022 apples ", "+apples", "-        \u25E6 green pears ", "-        \u25E6 red pears ", "-    \u2022 plums ",
    "+green pears", "+red pears", "+plums", "-    1. open the box ", "-    2. take out the parts ",
    "-    3. read the guide ", "+open the box", "+take out the parts", "+read the guide"};
const char* const kListBlanksCause =
    "LibreOffice keeps the line break before </li> as a blank at the item's end; we drop it (a browser shows none)";

const char* const kSectionBreak =
    "a section break after a paragraph's end (\\par\\sect) stands on an empty paragraph of its own; LibreOffice shows none";

const std::map<std::string, Known> kReadDifferences = {
    {"lo-sections.rtf", {{"+"}, kSectionBreak}},
    {"pandoc-lists.html", {kListBlanks, kListBlanksCause}},
    {"saved-lists.html", {kListBlanks, kListBlanksCause}},
    {"pandoc-notes.html", {{"-"}, "LibreOffice shows the notes' <hr> as an empty paragraph; a rule is no paragraph to us"}},
    {"lo-prose.html", {{"+1 "}, kFooter}},
    {"lo-lists.html", {{"+1 "}, kFooter}},
    {"lo-table.html", {{"+1 "}, kFooter}},
    {"lo-blocks.html", {{"+1 "}, kFooter}},
    {"lo-intl.html", {{"+1 "}, kFooter}},
    {"lo-terms.html", {{"+1 "}, kFooter}},
    {"pandoc-terms.html",
     {{"-Apple ", "+Apple", "-Pear ", "+Pear"},
      "LibreOffice keeps the line break before </dt> as a blank at the term's end; we drop it (a browser shows none)"}},
    {"lo-notes.html",
     {{"+1The first note\u2019s text.", "+2The second note.", "+1 "},
      "LibreOffice's notes (<div id=sdfootnote1>, its own form) are notes to it, paragraphs to us; and its footer"}},
};

const char* const kEmptyCell =
    "an empty paragraph is written as <o:p>&nbsp;</o:p>, for a browser to give it its height; LibreOffice keeps the &nbsp;";

const std::map<std::string, Known> kWriteDifferences = {
    {"lo-sections.rtf", {{"+"}, kSectionBreak}},
    {"lo-table.html", {{"-\u00A0", "+"}, kEmptyCell}},
    {"pandoc-table.html", {{"-\u00A0", "+"}, kEmptyCell}},
    {"saved-table.html", {{"-\u00A0", "+"}, kEmptyCell}},
};

void ExpectKnown(const std::map<std::string, Known>& known, const std::string& name,
                 const std::vector<std::string>& differences) {
  const auto it = known.find(name);
  if (it == known.end()) {
    EXPECT_EQ(differences, std::vector<std::string>{}) << name;
    return;
  }
  std::vector<std::string> expected;
  for (const std::string& line : it->second.differences) expected.push_back(QString::fromUtf8(line.c_str()).toStdString());
  EXPECT_EQ(differences, expected) << name << ": " << it->second.cause;
}

DocumentFormat FormatOf(const std::string& name) {
  return name.ends_with(".rtf") ? DocumentFormat::Rtf : DocumentFormat::Html;
}

}  // namespace

TEST(RtfHtmlAgreement, ParagraphsEqualLibreOfficeTextOfFilesMadeByTheirTools) {
  Formats formats;
  for (const std::string name : kFiles) {
    const auto model = Load(kData + name, FormatOf(name));
    const Paragraphs ours = OurParagraphs(*model);
    ExpectKnown(kReadDifferences, name, Differences(ours.texts, WithoutLabels(Lines(ReadFile(kData + name + ".txt")), ours)));
  }
}

TEST(RtfHtmlAgreement, WhatWeWriteLibreOfficeReadsWithTheSameParagraphs) {
  if (!ktv_test::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  Formats formats;
  ktv_test::ScratchDir dir("agreement");
  std::map<std::string, Paragraphs> written;
  for (const std::string name : kFiles) {
    const auto model = Load(kData + name, FormatOf(name));
    Save(*model, FormatOf(name), dir / ("ours-" + name));
    written[name] = OurParagraphs(*model);
  }
  // One start of LibreOffice for each format; the pages through Writer's HTML filter.
  const std::string profile = "-env:UserInstallation=file://" + dir.Path() + "/profile";
  ASSERT_EQ(ktv_test::RunShell("cd '" + dir.Path() + "' && soffice --headless " + profile +
                               " --convert-to txt:Text --outdir txt ./*.rtf >/dev/null 2>&1"),
            0);
  ASSERT_EQ(ktv_test::RunShell("cd '" + dir.Path() + "' && soffice --headless " + profile +
                               " '--infilter=HTML (StarWriter)' --convert-to txt:Text --outdir txt/html ./*.html"
                               " >/dev/null 2>&1"),
            0);
  for (const auto& [name, ours] : written) {
    const std::string stem = std::filesystem::path("ours-" + name).stem().string();
    const std::string text = ReadFile(dir.Path() + (FormatOf(name) == DocumentFormat::Rtf ? "/txt/" : "/txt/html/") +
                                      stem + ".txt");
    ASSERT_FALSE(text.empty()) << name << ": LibreOffice made no text of our file";
    ExpectKnown(kWriteDifferences, name, Differences(ours.texts, WithoutLabels(Lines(text), ours)));
  }
}
