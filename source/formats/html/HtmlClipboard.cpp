/*
 * Turns clipboard bytes into a document that holds just the copied fragment. The header's byte
 * offsets are read first and converted to character positions in the decoded markup. The import
 * then puts one pair of fragment comments at those positions, runs the HTML importer with these
 * comments registered as marks, and trims the model to what lies between them. Text without the
 * header goes through the same import unaltered, so it is trimmed only if it carries such comments
 * itself.
 */
#include "formats/html/HtmlClipboard.h"

#include "formats/common/Stream.h"
#include "formats/containers/codepage/Encoding.h"
#include "formats/html/HtmlImporter.h"
#include "formats/html/HtmlText.h"

#include <algorithm>
#include <map>

namespace {

std::vector<uint8_t> UpToNul(const std::vector<uint8_t>& content) {
  const auto nul = std::find(content.begin(), content.end(), uint8_t(0));
  return std::vector<uint8_t>(content.begin(), nul);
}

// Gives -1 for a missing, blank, signed, non-numeric or too large value, so callers test one
// condition. At most ten digits reach stoll, which fits a long long and cannot throw: "0000000105"
// gives 105, "-1" gives -1 because of its sign.
int32_t Number(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end()) return -1;
  const std::string& v = it->second;
  const size_t first = v.find_first_not_of(" \t");
  const size_t last = v.find_last_not_of(" \t");
  if (first == std::string::npos) return -1;
  const std::string digits = v.substr(first, last - first + 1);
  if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  const long long value = std::stoll(digits);
  return value > INT32_MAX ? -1 : int32_t(value);
}

// Turns a byte distance into UTF-16 units by decoding the stretch: three bytes holding "a" and "é"
// count as 2.
int32_t Utf8Length(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  return int32_t(TdxEncoding::UTF8()->GetString(bytes.data() + from, to - from).size());
}

// Searches from the start after each erase, so a match formed by joining the two sides goes too.
// The searched text must not be empty, as it would match at 0 for ever.
std::u16string RemoveAll(std::u16string text, std::u16string_view what) {
  for (size_t at; (at = text.find(what)) != std::u16string::npos;) text.erase(at, what.size());
  return text;
}

}  // namespace

bool HasHtmlClipboardHeader(const std::vector<uint8_t>& content) {
  static const std::string kVersion = "Version:";
  return content.size() >= kVersion.size() && std::equal(kVersion.begin(), kVersion.end(), content.begin());
}

TdxHtmlClipboardData::TdxHtmlClipboardData(const std::vector<uint8_t>& raw) {
  const std::vector<uint8_t> content = UpToNul(raw);
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = pos;
    while (end < content.size() && content[end] != '\n' && content[end] != '\r') ++end;
    const std::string line(content.begin() + std::ptrdiff_t(pos), content.begin() + std::ptrdiff_t(end));
    pos = end;
    while (pos < content.size() && (content[pos] == '\n' || content[pos] == '\r')) ++pos;
    // Runs of line breaks are skipped above, so a line is empty only when the block begins with a
    // break.
    if (line.empty()) continue;
    // Splitting at the first colon keeps later ones in the value, as a URL needs. The first line
    // without a colon ends the header.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    values[line.substr(0, colon)] = line.substr(colon + 1);
  }
  const int32_t length = int32_t(std::min<size_t>(content.size(), INT32_MAX));
  int32_t start = Number(values, "StartHTML");
  int32_t fragmentStart = Number(values, "StartFragment");
  int32_t fragmentEnd = Number(values, "EndFragment");
  // Each missing offset falls back on another: with StartHTML -1 and StartFragment 120, the markup
  // starts at 120 and the fragment at character 0 of it.
  if (fragmentStart < 0) fragmentStart = start;
  if (fragmentEnd < 0) fragmentEnd = length;
  if (start < 0 && fragmentStart >= 0) start = fragmentStart;
  if (start < 0) return;
  // Offsets past the block or out of order are cut to the block.
  start = std::min(start, length);
  // std::clamp needs ordered bounds, so start is capped first and fragmentStart settled before
  // fragmentEnd. With length 500 and start 100, offsets 50 and 900 become 100 and 500.
  fragmentStart = std::clamp(fragmentStart, start, length);
  fragmentEnd = std::clamp(fragmentEnd, fragmentStart, length);
  FHtmlContent = TdxEncoding::UTF8()->GetString(content.data() + start, size_t(length - start));
  FStartFragment = Utf8Length(content, size_t(start), size_t(fragmentStart));
  FEndFragment = Utf8Length(content, size_t(start), size_t(fragmentEnd));
  if (const auto it = values.find("SourceURL"); it != values.end())
    FSourceUri = TdxEncoding::UTF8()->GetString(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size());
  FEmpty = false;
}

void ImportHtmlClipboardContent(richedit::DocumentModel& model, const std::vector<uint8_t>& content) {
  auto options = std::make_shared<TdxHtmlDocumentImporterOptions>();
  // Matches the UTF-8 bytes built below. Choosing it explicitly also makes IsDefaultEncoding
  // false, which turns encoding detection off.
  options->SetEncoding(65001);
  std::u16string text;
  if (HasHtmlClipboardHeader(content)) {
    const TdxHtmlClipboardData data(content);
    if (data.IsEmpty()) {
      model.BeginSetContent();
      model.EndSetContent(false);
      return;
    }
    options->SourceUri = data.SourceUri();
    const std::u16string& html = data.HtmlContent();
    const size_t from = size_t(std::clamp<int32_t>(data.StartFragment(), 0, int32_t(html.size())));
    const size_t to = std::max(from, size_t(std::clamp<int32_t>(data.EndFragment(), 0, int32_t(html.size()))));
    // Comments already in the markup are dropped, so the header's offsets alone decide: "abcdef"
    // with 2 and 4 becomes ab, start mark, cd, end mark, ef.
    text = RemoveAll(RemoveAll(html.substr(0, from), u"<!--StartFragment-->"), u"<!--EndFragment-->") +
           u"<!--StartFragment-->" +
           RemoveAll(RemoveAll(html.substr(from, to - from), u"<!--StartFragment-->"), u"<!--EndFragment-->") +
           u"<!--EndFragment-->" +
           RemoveAll(RemoveAll(html.substr(to), u"<!--StartFragment-->"), u"<!--EndFragment-->");
  } else {
    // Keeps a meta charset from switching the decoder away from UTF-8.
    options->IgnoreMetaCharset = true;
    const std::vector<uint8_t> bytes = UpToNul(content);
    text = TdxEncoding::UTF8()->GetString(bytes.data(), bytes.size());
  }
  const std::string utf8 = html::ToUtf8(text);
  TMemoryStream stream(std::vector<uint8_t>(utf8.begin(), utf8.end()));
  TdxHtmlImporter importer(model, options);
  importer.RegisterCommentMarksToCollectPositions({u"StartFragment", u"EndFragment"});
  importer.Import(&stream);
  const int32_t start = importer.GetMarkPosition(u"StartFragment");
  const int32_t end = importer.GetMarkPosition(u"EndFragment");
  richedit::PieceTable& table = model.MainPieceTable();
  // Done before the early return, so these bookmarks also go when the whole document stays.
  std::erase_if(table.Bookmarks, [](const richedit::Bookmark& b) { return b.Name.rfind(u"_dx_frag_", 0) == 0; });
  if (start < 0 || end < start) return;
  // Only the fragment stays: what follows it first, then what precedes it.
  const int32_t documentEnd = table.DocumentEndLogPosition();
  // A fragment that ends with its paragraph takes that paragraph's mark as the last one.
  const int32_t cut = end > start && table.Text()[size_t(end - 1)] == richedit::kParagraphMark ? end - 1 : end;
  // Deleting the tail first leaves start valid. With start 10, end 20 and a paragraph mark at 19,
  // the text from 19 on goes, then the first 10 characters.
  if (cut < documentEnd) table.DeleteContent(cut, documentEnd - cut);
  if (start > 0) table.DeleteContent(0, start);
}
