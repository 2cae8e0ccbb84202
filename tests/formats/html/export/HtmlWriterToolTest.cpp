// ktvtool doc convert x.doc o.html from outside: the pages of the DOC
// fixtures read by xmllint, tinycss2, w3m, iconv and ImageMagick, beside
// LibreOffice's own plain text of each source.  Pages without options are
// made in this process by the load and save the tool makes; the options,
// their errors and the sameness of two runs go through the tool.
#include "formats/containers/richtext/ImportExportHelper.h"
#include "formats/containers/richtext/RichTextFormats.h"
#include "support/DocTool.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <exception>
#include <string>

namespace {

using ktv_test::CommandOutput;
using ktv_test::DocTool;
using ktv_test::HaveTool;
using ktv_test::RunShell;

// Pages reach the checks by two routes: Convert starts the tool as a process and passes options,
// while ConvertHere loads and saves inside the test process. Both write into a scratch folder
// owned by the test and return the page's path, or an empty string once a failure has been
// recorded. The tests then match the page as text through ReadText or hand its path to an external
// program whose exit status or output is compared. A test that needs an outside program skips its
// check when the program is not installed. LibreOffice itself is not run; its readings are stored
// beside the fixtures.
const std::string kData = KTV_TEST_DATA;
const std::string kChecker = std::string(KTV_TEST_SOURCE) + "/check_page.py";

// A file that cannot be opened gives a null string, and so does the empty path of a failed
// conversion, so a test that looks for text in the page fails there instead of crashing.
QString ReadText(const std::string& path) {
  // Opened without the Text flag, so the carriage returns stay in the string and the tests can
  // demand CRLF after the doctype.
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Converts a fixture; the page's path, or "" after a failure reported.
std::string Convert(const ktv_test::ScratchDir& dir, const std::string& name, const QStringList& options = {},
                    const std::string& out = "o.html") {
  QStringList args{"convert", QString::fromStdString(kData + "/doc/" + name), QString::fromStdString(dir / out)};
  // Each name=value pair gets an --opt of its own, after the two paths.
  for (const QString& option : options) args << "--opt" << option;
  const ktv_test::DocToolResult result = DocTool(args);
  // EXPECT and not ASSERT: the fatal macros return without a value and do not compile in a
  // function that returns a string. The caller learns of the failure from the empty path.
  EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err.toStdString();
  return result.exitCode == 0 ? dir / out : "";
}

// Ties the registration of the document formats to an object's lifetime, so that registering and
// unregistering stay paired.
struct Formats {
  Formats() { RegisterDocumentFormats(); }
  ~Formats() { UnregisterDocumentFormats(); }
};

// What Convert(dir, name) makes, without a program start per page.
std::string ConvertHere(const ktv_test::ScratchDir& dir, const std::string& name, const std::string& out = "o.html") {
  // A local static registers the formats at the first conversion and keeps them for the later
  // ones; the destructor unregisters them when the process ends.
  static const Formats formats;
  try {
    // Model and server are new for each page, so no document carries over into the next. The model
    // is declared first because the server is built on it and has to be destroyed before it.
    richedit::DocumentModel model;
    TdxRichEditDocumentServer server(model);
    server.LoadDocument(kData + "/doc/" + name);
    server.SaveDocument(dir / out);
  } catch (const std::exception& error) {
    // An exception becomes a recorded failure with the fixture's name, and a loop over the
    // fixtures goes on with the next one.
    ADD_FAILURE() << name << ": " << error.what();
    return "";
  }
  return dir / out;
}

const char* const kFixtures[] = {"latin.doc", "format.doc", "lists.doc", "table.doc", "notes.doc",
                                 "notes2.doc", "cyrillic.doc", "tracked.doc", "latin8.doc"};

TEST(HtmlWriterTool, PagesAreWellFormedXhtmlWithValidStyleSheets) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // Probed once before the loop: without tinycss2 the other checks of each page still run, and
  // only the style sheet check is left out.
  const bool css = RunShell("/usr/bin/python3 -c 'import tinycss2' 2>/dev/null") == 0;
  for (const char* name : kFixtures) {
    ktv_test::ScratchDir dir("html_writer");
    const std::string page = ConvertHere(dir, name);
    if (page.empty()) continue;
    // Without --valid xmllint checks well-formedness only, and --nonet keeps it from fetching the
    // DTD named in the doctype.
    EXPECT_EQ(RunShell("xmllint --noout --nonet " + page + " 2>/dev/null"), 0) << name;
    const std::vector<uint8_t> bytes = ktv_test::ReadFileBytes(page);
    // Guards the three index accesses below, which look for the UTF-8 byte order mark; the page
    // has to begin with the doctype itself.
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_FALSE(bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) << name;
    const QString text = ReadText(page);
    EXPECT_TRUE(text.startsWith("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                                "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"))
        << name;
    EXPECT_TRUE(text.contains("content=\"text/html; charset=utf-8\"")) << name;
    if (css) { EXPECT_EQ(RunShell("/usr/bin/python3 " + kChecker + " css " + page), 0) << name; }
  }
  // The skip comes last so that the checks already made count; a failure recorded above still
  // fails the test.
  if (!css) GTEST_SKIP() << "python3-tinycss2 is not installed";
}

TEST(HtmlWriterTool, W3mReadsTheTextLibreOfficeReads) {
  if (!HaveTool("w3m")) GTEST_SKIP() << "w3m is not installed";
  for (const char* name : kFixtures) {
    // LibreOffice's text of tracked.doc keeps the deleted revision, which
    // the DOC reader leaves out of the document.
    if (std::string(name) == "tracked.doc") continue;
    ktv_test::ScratchDir dir("html_writer");
    const std::string page = ConvertHere(dir, name);
    if (page.empty()) continue;
    // The reference is the stored text named after the whole fixture, such as latin.doc.txt for
    // latin.doc. The checker's exit status 0 means that the two agree.
    EXPECT_EQ(RunShell("/usr/bin/python3 " + kChecker + " text " + page + " " + kData + "/doc/" + name + ".txt"), 0)
        << name;
  }
}

TEST(HtmlWriterTool, ListsLinksBookmarksAndMergedCells) {
  ktv_test::ScratchDir dir("html_writer");
  const QString lists = ReadText(ConvertHere(dir, "lists.doc"));
  // Three levels nest inside the items of their parents, the bullet level
  // as a "ul" and the letters with their type; the list after the quote
  // starts again.
  const QRegularExpression nesting("<ol[^>]*>\\s*<li[^>]*>.*First item.*<li[^>]*><span[^>]*>Second item</span><ul[^>]*>\\s*"
                                   "<li[^>]*>.*Bullet one.*Bullet two</span><ol type=\"a\"[^>]*>\\s*<li[^>]*>.*Letter one.*</ol>\\s*"
                                   "</li></ul>\\s*</li><li[^>]*><span[^>]*>Third item.*</ol>",
                                   QRegularExpression::DotMatchesEverythingOption);
  EXPECT_TRUE(lists.contains(nesting)) << lists.toStdString();
  EXPECT_TRUE(lists.contains(QRegularExpression("<ol start=\"1\"[^>]*>\\s*<li[^>]*><span[^>]*>Restarted one")));
  EXPECT_TRUE(lists.contains("href=\"http://example.com/\""));
  EXPECT_TRUE(lists.contains("<a name=\"bm1\">"));

  // The option needs the tool, so this page comes from Convert, under a name of its own beside
  // o.html.
  const QString html5 = ReadText(Convert(dir, "lists.doc", {"UseHtml5=true"}, "h5.html"));
  EXPECT_TRUE(html5.startsWith("<!DOCTYPE html>\r\n"));
  // HTML5 no longer allows a name attribute on anchors, so the bookmark has to move to an id.
  EXPECT_TRUE(html5.contains("<a id=\"bm1\">"));

  const QString table = ReadText(ConvertHere(dir, "table.doc"));
  // [^>]* cannot cross the end of a tag, so the attribute must belong to the td itself.
  EXPECT_TRUE(table.contains(QRegularExpression("<td[^>]* colspan=\"2\"")));
  EXPECT_TRUE(table.contains(QRegularExpression("<td[^>]* rowspan=\"2\"")));
  // Every row of the 3 x 3 grid holds its cells once: 2 + 3 + 2 cells.
  const qsizetype first = table.indexOf("<table"), end = table.indexOf("</table>", first);
  // A merged cell is written only at its first position: 9 grid positions, less one covered by the
  // colspan and one by the rowspan, leave 7.
  EXPECT_EQ(table.mid(first, end - first).count("<td"), 7) << table.toStdString();
}

TEST(HtmlWriterTool, OptionsFromTheCommandLine) {
  ktv_test::ScratchDir dir("html_writer");
  const QString inlined = ReadText(Convert(dir, "format.doc", {"CssPropertiesExportType=Inline"}, "i.html"));
  // Inline puts the formatting into style attributes, so neither a style element nor a class that
  // refers to one may remain.
  EXPECT_FALSE(inlined.contains("<style"));
  EXPECT_FALSE(inlined.contains("class=\""));
  EXPECT_TRUE(inlined.contains("style=\""));
  const QString body = ReadText(Convert(dir, "format.doc", {"ExportRootTag=Body"}, "b.html"));
  EXPECT_TRUE(body.startsWith("<body>"));
  EXPECT_FALSE(body.contains("<html"));
  const QString linked = ReadText(Convert(dir, "format.doc", {"CssPropertiesExportType=Link"}, "l.html"));
  // The folder takes its name from the page, l.html giving l_files, and the link is relative to
  // the page.
  EXPECT_TRUE(linked.contains("<link rel=\"stylesheet\" type=\"text/css\" href=\"l_files/stylesheet.css\" />"));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir / "l_files/stylesheet.css")));
  // Calls DocTool directly because Convert would record the expected exit code as a failure.
  const ktv_test::DocToolResult bad =
      DocTool({"convert", QString::fromStdString(kData + "/doc/format.doc"), QString::fromStdString(dir / "x.html"),
               "--opt", "NoSuchOption=1"});
  EXPECT_EQ(bad.exitCode, 2);

  if (!HaveTool("iconv")) GTEST_SKIP() << "iconv is not installed";
  const std::string utf8 = Convert(dir, "cyrillic.doc", {}, "u.html");
  const std::string cp1251 = Convert(dir, "cyrillic.doc", {"Encoding=1251"}, "w.html");
  // The path goes into a shell command next, and iconv without a file name would wait on standard
  // input.
  ASSERT_FALSE(cp1251.empty());
  // ReadText decodes as UTF-8, which garbles the Cyrillic bytes of this page but leaves the ASCII
  // charset name readable.
  EXPECT_TRUE(ReadText(cp1251).contains("charset=windows-1251"));
  // Once decoded, the page may differ from the UTF-8 one only in the charset it declares, so sed
  // replaces that name before the two are compared whole.
  const std::string decoded = CommandOutput("iconv -f windows-1251 -t utf-8 " + cp1251 + " | sed 's/windows-1251/utf-8/'");
  EXPECT_EQ(decoded, ReadText(utf8).toStdString());
}

TEST(HtmlWriterTool, PicturesInTheFolderOrEmbedded) {
  if (!HaveTool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  ktv_test::ScratchDir dir("html_writer");
  const QString page = ReadText(ConvertHere(dir, "redpng.doc"));
  const QRegularExpression image("<img src=\"(o_files/image[0-9]+\\.[a-z]+)\"[^>]*/>");
  QRegularExpressionMatchIterator it = image.globalMatch(page);
  int count = 0;
  QStringList sizes;
  while (it.hasNext()) {
    // The captured source is relative to the page, so it is resolved against the scratch folder
    // that holds o.html.
    const std::string file = dir / it.next().captured(1).toStdString();
    sizes << QString::fromStdString(CommandOutput("identify -format '%wx%h' " + file));
    ++count;
  }
  ASSERT_GT(count, 0) << page.toStdString();
  const std::string source = CommandOutput("identify -format '%wx%h' " + kData + "/doc/red.png");
  // One exported image of the original size is enough; others on the page may have other sizes.
  EXPECT_TRUE(sizes.contains(QString::fromStdString(source))) << sizes.join(' ').toStdString() << " vs " << source;

  const QString embedded = ReadText(Convert(dir, "redpng.doc", {"EmbedImages=true"}, "e.html"));
  const QRegularExpressionMatch data = QRegularExpression("src=\"data:image/([a-z]+);base64,([^\"]+)\"").match(embedded);
  ASSERT_TRUE(data.hasMatch());
  // The decoded bytes go to a file with a neutral extension, so identify has to tell the format
  // from the content.
  ktv_test::WriteFileBytes(dir / "embedded.bin", [&] {
    const QByteArray bytes = QByteArray::fromBase64(data.captured(2).toLatin1());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }());
  EXPECT_EQ(QString::fromStdString(CommandOutput("identify -format '%wx%h' " + dir / "embedded.bin")),
            QString::fromStdString(source));
  // With the picture inside the page, no picture folder may be left beside it.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "e_files")));
}

// LibreOffice's reading of the page is made once (tests/data/html/writer/
// make_fixtures.sh); the page must still be the one it read.
TEST(HtmlWriterTool, LibreOfficeKeepsTheFormatting) {
  ktv_test::ScratchDir dir("html_writer");
  const std::string page = ConvertHere(dir, "latin.doc");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(ktv_test::ReadFileBytes(page), ktv_test::ReadFileBytes(kData + "/html/writer/latin.html"))
      << "the page changed: run tests/data/html/writer/make_fixtures.sh";
  const std::string checker = std::string(KTV_TEST_SOURCE) + "/check_fodt.py";
  // Checks the stored reading, which speaks for the current page only because the bytes were equal
  // above.
  EXPECT_EQ(RunShell("/usr/bin/python3 " + checker + " " + kData + "/html/writer/latin.html.fodt"), 0);
}

TEST(HtmlWriterTool, TwoConversionsGiveTheSameBytes) {
  ktv_test::ScratchDir dir("html_writer");
  for (const char* name : {"lists.doc", "table.doc", "notes.doc"}) {
    // Two separate processes, so anything that varies from run to run, such as Qt's hash seed,
    // would show. The output names differ too, so a page that held its own name would fail.
    const std::string a = Convert(dir, name, {}, "a.html"), b = Convert(dir, name, {}, "b.html");
    EXPECT_EQ(ktv_test::ReadFileBytes(a), ktv_test::ReadFileBytes(b)) << name;
  }
}

}  // namespace
