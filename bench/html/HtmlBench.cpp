// Speed of the HTML tokenizer and the CSS parser.
//   html_bench [benchmark options]   a generated page and style sheet
//   html_bench --tokenize FILE       tokenizes FILE as the importer does, once
//   html_bench --css FILE            parses FILE as a style sheet, once
//   html_bench --import FILE         imports FILE into a document model, once
// The last three print the count and the milliseconds the work took in the
// process (compare.sh times them beside xmllint, tinycss2 and LibreOffice).
#include "formats/common/Stream.h"
#include "formats/html/CssPropertyHandlers.h"
#include "formats/html/HtmlDump.h"
#include "formats/html/HtmlImporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Measures tokenizing HTML, parsing CSS and importing HTML into a document model. Three helpers
// each take a stream, do the work once and return a count of elements, rules or paragraphs. The
// benchmarks feed them text generated before the timed loop, with a new stream in each iteration,
// while main runs the same helper once on a named file and times it itself.
size_t Tokenize(TStream& stream) {
  TdxHtmlDocumentImporterOptions options;
  TdxHtmlContentDecoder decoder(options);
  return ReadHtmlElements(stream, decoder).size();
}

// The parser needs a document model, so creating an empty one is part of what is measured, as is
// turning the stream into text.
size_t ParseStyleSheet(TStream& stream) {
  richedit::DocumentModel model;
  TdxCssParser parser(model);
  TdxTextReader reader(ReadStyleSheetText(stream));
  const TdxCssElementList* rules = parser.Parse(reader);
  // A null list counts as no rules.
  return rules ? rules->size() : 0;
}

// Each call fills a model of its own, so paragraphs from earlier imports cannot add to the count.
size_t Import(TStream& stream, const std::string& sourceUri) {
  richedit::DocumentModel model;
  auto options = std::make_shared<TdxHtmlDocumentImporterOptions>();
  options->SourceUri = std::u16string(sourceUri.begin(), sourceUri.end());
  ImportHtmlDocument(model, stream, options);
  return model.MainPieceTable().Paragraphs().size();
}

// Appends whole paragraphs until the size is reached, so the page ends up slightly longer than
// asked. Paragraph 37 gets class c2, a 7px margin and a link to /page37.html.
std::string Page(size_t bytes) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page</title></head><body>\n";
  for (int i = 0; page.size() < bytes; ++i)
    page += "<p class=\"c" + std::to_string(i % 7) + "\" style=\"margin-left:" + std::to_string(i % 30) +
            "px\">Some words of text <b>bold</b> and <a href=\"/page" + std::to_string(i) +
            ".html\">a link</a>.<br/>\nMore text &amp; entities.</p>\n";
  return page + "</body></html>\n";
}

// Rule 25 has the selectors div.section25 p.note and #id25 > li + li, the colour #100025 and a 5px
// margin. Starting at 100000 keeps the colour at six digits.
std::string StyleSheet(int rules) {
  std::string sheet;
  for (int i = 0; i < rules; ++i)
    sheet += "div.section" + std::to_string(i) + " p.note, #id" + std::to_string(i) + " > li + li { color: #" +
             std::to_string(100000 + i) + "; margin: " + std::to_string(i % 20) +
             "px 1em; font: italic bold 12pt/1.2 \"Times New Roman\", serif; border: 1px solid red }\n";
  return sheet;
}

void BM_Tokenize(benchmark::State& state) {
  // The argument is in units of 1 MB: 4 << 20 is 4194304 bytes.
  const std::string page = Page(size_t(state.range(0)) << 20);
  const std::vector<uint8_t> bytes(page.begin(), page.end());
  for (auto _ : state) {
    TMemoryStream stream(bytes);
    benchmark::DoNotOptimize(Tokenize(stream));
  }
  // Uses the page's real length, which is a little over the size requested.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Tokenize)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParseStyleSheet(benchmark::State& state) {
  const std::string sheet = StyleSheet(int(state.range(0)));
  const std::vector<uint8_t> bytes(sheet.begin(), sheet.end());
  for (auto _ : state) {
    TMemoryStream stream(bytes);
    benchmark::DoNotOptimize(ParseStyleSheet(stream));
  }
}
BENCHMARK(BM_ParseStyleSheet)->Arg(3000)->Unit(benchmark::kMillisecond);

// A 4 MB page with and without 3,000 class and descendant rules.
void BM_Import(benchmark::State& state) {
  std::string page = Page(size_t(4) << 20);
  if (state.range(0) > 0) {
    std::string sheet;
    // Each pass adds two rules, so 3000 gives 6,000. The page has b inside paragraphs of class c0
    // to c6, but no div and no k class, so none of them applies: the extra time is the cost of
    // handling the rules, not of applying styles.
    for (int i = 0; i < state.range(0); ++i)
      sheet += "div.s" + std::to_string(i) + " p.c" + std::to_string(i % 7) + " b { color: #" +
               std::to_string(100000 + i) + " } .k" + std::to_string(i) + " { margin-left: 1em }\n";
    // Page writes </head> itself, so find succeeds and the style element lands at the end of the
    // head.
    page.insert(page.find("</head>"), "<style>" + sheet + "</style>");
  }
  const std::vector<uint8_t> bytes(page.begin(), page.end());
  for (auto _ : state) {
    TMemoryStream stream(bytes);
    benchmark::DoNotOptimize(Import(stream, ""));
  }
}
BENCHMARK(BM_Import)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--tokenize") == 0 || std::strcmp(argv[1], "--css") == 0 ||
                    std::strcmp(argv[1], "--import") == 0)) {
    try {
      TFileStream file(argv[2], TFileStream::Mode::Read);
      // The whole file is read into memory before the clock starts, which leaves disk time out of
      // the printed figure.
      TMemoryStream stream(file.ReadAll());
      const auto start = std::chrono::steady_clock::now();
      const size_t count = std::strcmp(argv[1], "--css") == 0      ? ParseStyleSheet(stream)
                           : std::strcmp(argv[1], "--import") == 0 ? Import(stream, argv[2])
                                                                   : Tokenize(stream);
      const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
      std::printf("%zu %.1f ms\n", count, elapsed.count());
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "html_bench: %s\n", error.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
