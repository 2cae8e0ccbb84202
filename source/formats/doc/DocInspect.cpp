/*
 * Turns a Word 97-2003 file into plain text listings, one kind per call, for looking at what the
 * file holds. The inspector's constructor splits the file into its streams and its information
 * block, and Run picks one of two paths. Kinds that show built objects, such as stories or lists,
 * run the content builder over the whole file again and print what it made. Kinds that show stored
 * structures, such as pieces or runs, read the streams directly; all of them except fib need
 * Prepare first, which sets up the pieces, fonts and formatting pages they share. The listings are
 * returned as UTF-8 text and failures leave as exceptions.
 */
#include "formats/doc/DocInspect.h"

#include "formats/containers/codepage/Encoding.h"
#include "formats/common/Stream.h"
#include "formats/common/Utf8.h"
#include "formats/doc/ContentBuilder.h"
#include "formats/doc/DocPictures.h"
#include "formats/containers/crypto/HashAlgorithms.h"
#include "formats/image/engine/RedorIvIO.h"
#include "formats/doc/Conversions.h"
#include "formats/doc/DocErrors.h"
#include "formats/doc/FileInformationBlock.h"
#include "formats/doc/FormattedDiskPages.h"
#include "formats/doc/PieceTable.h"
#include "formats/doc/StringTables.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Shared by the listings so that everything they return is UTF-8, while text is cut and collected
// as UTF-16.
std::string Utf8(std::u16string_view text) { return dxUtf16ToUtf8(text); }

// A JSON string literal.
std::string Quoted(std::u16string_view text) {
  // Holds the plain characters met since the last escape. They are converted as a whole stretch,
  // not one by one, because the two halves of a surrogate pair have to reach the UTF-8 conversion
  // together.
  std::u16string escaped;
  std::string out = "\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      // The pending stretch is written before the escape, otherwise the characters would change
      // places. For a"b the output grows as a, then \", then b.
      out += Utf8(escaped), escaped.clear();
      out.push_back('\\'), out.push_back(char(c));
    } else if (c < 0x20) {
      out += Utf8(escaped), escaped.clear();
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
      out += buffer;
    } else {
      escaped.push_back(c);
    }
  }
  // Adds the plain text left after the last escape, which the loop has not written yet.
  return out + Utf8(escaped) + "\"";
}

// Pads with zeros to the given width in upper case. The width is a minimum: Hex(0x5, 2) gives 05,
// while Hex(0x1234, 2) gives all of 1234.
std::string Hex(uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// The names are picked by the numeric value of the enum, so their order has to follow its
// declaration. A value past the end of the table is shown as None.
const char* UnderlineName(richedit::UnderlineType type) {
  static const char* const kNames[] = {"None", "Single", "Dotted", "Dashed", "DashDotted", "DashDotDotted",
                                       "Double", "HeavyWave", "LongDashed", "ThickSingle", "ThickDotted",
                                       "ThickDashed", "ThickDashDotted", "ThickDashDotDotted", "ThickLongDashed",
                                       "DoubleWave", "Wave", "DashSmallGap"};
  const size_t index = size_t(type);
  return index < std::size(kNames) ? kNames[index] : "None";
}

// A toggle byte may hold more than off and on. 0 and 1 are printed as they are and any other value
// in hex, so 129 shows as 0x81 and stands out from a plain switch.
std::string Toggle(uint8_t value) { return value <= 1 ? std::to_string(value) : "0x" + Hex(value, 2); }

// The file's streams and the structures every listing needs.
class TdxDocInspector {
 public:
  // Keeps only a reference to the file's bytes, so the caller's vector has to outlive the
  // inspector; Run reads it again for the content builder. The split streams are moved into
  // members because the later readers work on them in place.
  explicit TdxDocInspector(const std::vector<uint8_t>& file) : FModel(), FFactory(FModel), FFile(file) {
    TMemoryStream stream(file);
    TdxDocFileStreams streams = ReadDocFileStreams(stream);
    FWordDocument = std::move(streams.FWordDocument);
    FTable = std::move(streams.FTable);
    FData = std::move(streams.FData);
    FFib = streams.FFib;
    // The factory has to know the file's version before any listing creates property containers or
    // parses sprms with it.
    FFactory.FVersion = FFib.FVersion;
  }

  // The listings of the first group take all they can from the builder, so they skip Prepare. The
  // builder is a local variable: each of them has to finish its text before returning, and nothing
  // of the builder may be kept in the inspector.
  std::string Run(std::string_view kind) {
    if (kind == "styles" || kind == "stories" || kind == "sections" || kind == "lists" || kind == "fields" ||
        kind == "shapes" || kind == "blips") {
      TdxDocContentBuilder builder(FModel, nullptr);
      TMemoryStream stream(FFile);
      builder.BuildDocumentContent(stream);
      if (kind == "styles") return ListStyles(builder);
      if (kind == "stories") return ListStories(builder);
      if (kind == "sections") return ListSections(builder);
      if (kind == "lists") return ListLists(builder);
      if (kind == "shapes") return ListShapes(builder);
      if (kind == "blips") return ListBlips(builder);
      // Only "fields" is left of the kinds let in by the condition above. A kind added there needs
      // its own line before this one, or it would list fields.
      return ListFields(builder);
    }
    // The direct readers may run past the end of a stream in a damaged file. That error is turned
    // into the same invalid-file error the other checks raise, so callers see one kind of failure
    // for it.
    try {
      // Needs the information block alone and therefore comes before Prepare: it can still be
      // listed when the piece table or the formatting pages cannot be read.
      if (kind == "fib") return ListFib();
      Prepare();
      if (kind == "text") return ListText();
      if (kind == "fonts") return ListFonts();
      if (kind == "pieces") return ListPieces();
      if (kind == "runs") return ListRuns();
      if (kind == "paras") return ListParagraphs();
      if (kind == "sprms") return ListSprms();
    } catch (const EEndOfData&) {
      ThrowInvalidDocFile();
    }
    // Reached only after Prepare has succeeded, so for an unknown kind a damaged file is reported
    // as invalid before the kind is.
    throw EInvalidArgument("unknown listing");
  }

 private:
  // Fills FPieces, FFonts and FPages, which are null until then. The listings called after it in
  // Run use them without checking.
  void Prepare() {
    // The story lengths come from the file and later serve as character ranges, so they are
    // checked before anything is built on them.
    if (!FFib.StoryLengthsFit(FWordDocument.size())) ThrowInvalidDocFile();
    ByteReader table(FTable);
    const auto clx = TdxComplexFileInformation::FromStream(table, FFib.FComplexFileInformationOffset,
                                                           FFib.FComplexFileInformationSize);
    // A file without a piece table has its text in one run from the first character's offset. The
    // default table is made for the main text, footnotes and headers together: lengths of 100, 20
    // and 30 give 150 characters.
    if (!clx->PieceTable().empty())
      FPieces = TdxDocPieceTable::FromByteArray(clx->PieceTable());
    else
      FPieces = TdxDocPieceTable::CreateDefault(FFib.FFirstCharacterFileOffset,
                                                FFib.FMainDocumentLength + FFib.FFootNotesLength + FFib.FHeadersFootersLength);
    FFonts = std::make_unique<TdxDocFontManager>(table, FFib.FFontTableOffset, FFib.FFontTableSize);
    ByteReader main(FWordDocument);
    const int64_t length = int64_t(FWordDocument.size());
    auto characters = TdxBinTable::FromStream(table, FFib.FCharacterTableOffset, FFib.FCharacterTableSize, length);
    auto paragraphs = TdxBinTable::FromStream(table, FFib.FParagraphTableOffset, FFib.FParagraphTableSize, length);
    // The reader is a member, not a local like the two above, because the page helper is given its
    // address and is used long after this method returns.
    FDataReader = ByteReader(FData);
    // The bin tables are handed over for good, which is why ListSprms reads its own copies. A file
    // without a "Data" stream passes null instead of a reader over nothing.
    FPages = std::make_unique<TdxFormattedDiskPageHelper>(main, std::move(characters), std::move(paragraphs),
                                                         FData.empty() ? nullptr : &FDataReader);
  }

  // One stretch of text inside one piece.
  struct Stretch {
    // Position of the first character, counted through all the stories of the document.
    int32_t cp;
    // Byte offset of the same character in the "WordDocument" stream, the key by which formatting
    // is looked up.
    int32_t fc;
    std::u16string text;
  };

  // The text of [start, end) cut at pieces and at the given file offsets.
  std::vector<Stretch> Stretches(int32_t start, int32_t end, const std::vector<TdxTextRunBorder>* borders) {
    // Intersects the range with each piece and turns it into byte offsets. Example: a two-byte
    // piece holds characters 10 to 30 at offset 2000, and [15, 20) is asked for. The bytes are
    // 2010 to 2020; a border at 2014 cuts them into a stretch at 15 with two characters and one at
    // 17 with three.
    std::vector<Stretch> result;
    const auto& cps = FPieces->CharacterPositions();
    for (int32_t i = 0; i < FPieces->PcdCount(); ++i) {
      const int32_t pieceStart = cps[size_t(i)], pieceEnd = cps[size_t(i) + 1];
      const int32_t from = std::max(start, pieceStart), to = std::min(end, pieceEnd);
      // Passes over pieces outside the range and also makes an empty range yield no stretch at
      // all.
      if (from >= to) continue;
      const bool compressed = FPieces->IsCompressed(i);
      const int64_t bytesPerChar = compressed ? 1 : 2;
      // Worked out in 64 bits, since an offset from the file plus twice a length may not fit into
      // 32.
      const int64_t fcFrom = int64_t(FPieces->GetOffset(i)) + (int64_t(from) - pieceStart) * bytesPerChar;
      const int64_t fcTo = fcFrom + (int64_t(to) - from) * bytesPerChar;
      // Checked before the bytes are touched: the loop below reads through a raw pointer with no
      // test of its own.
      if (fcFrom < 0 || fcTo > int64_t(FWordDocument.size())) ThrowInvalidDocFile();
      // The cuts begin with the start and end with the end of the piece's part, so even without
      // borders there is one stretch.
      std::vector<int64_t> cuts = {fcFrom};
      if (borders) {
        // Finds the first border strictly after the start; one lying on the start would only add
        // an empty stretch. The binary search needs the borders sorted by offset.
        auto it = std::upper_bound(borders->begin(), borders->end(), fcFrom,
                                   [](int64_t fc, const TdxTextRunBorder& b) { return fc < b.FOffset; });
        // Stops before the end of the piece's part, which is added as a cut of its own. In a
        // two-byte piece a border at an odd distance from the start is ignored, because it would
        // split a character in half.
        for (; it != borders->end() && it->FOffset < fcTo; ++it)
          if ((it->FOffset - fcFrom) % bytesPerChar == 0) cuts.push_back(it->FOffset);
      }
      cuts.push_back(fcTo);
      for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const uint8_t* bytes = FWordDocument.data() + cuts[k];
        const size_t count = size_t(cuts[k + 1] - cuts[k]);
        std::u16string text;
        // A compressed piece keeps one byte per character in code page 1252, so the byte count is
        // also the character count.
        if (compressed) {
          text = TdxEncoding::GetEncoding(1252)->GetString(bytes, count);
        } else {
          text.resize(count / 2);
          // Puts each character together from its low and high byte, which works at odd addresses
          // and whatever the byte order of the machine.
          for (size_t j = 0; j < text.size(); ++j) text[j] = char16_t(bytes[2 * j] | bytes[2 * j + 1] << 8);
        }
        // The character position is worked back from the byte offset, so it stays right for every
        // cut of the piece.
        result.push_back({int32_t(from + (cuts[k] - fcFrom) / bytesPerChar), int32_t(cuts[k]), std::move(text)});
      }
    }
    return result;
  }

  std::string ListFib() const {
    std::string out;
    for (const auto& field : FFib.Fields())
      out += std::string(field.name) + " " + std::to_string(field.value) + "\n";
    return out;
  }

  // The shown text of a story: field codes left out, one paragraph a line.
  static void AppendVisibleText(std::u16string_view text, std::u16string& line, std::string& out, int& fieldDepth,
                                std::vector<bool>& inCode) {
    // The pending line and the field state belong to the caller, because a paragraph or a field
    // may begin in one stretch and end in the next. A field stored as 0x13, code, 0x14, result,
    // 0x15 leaves just its result.
    for (char16_t c : text) {
      switch (c) {
        // One entry is kept per open field, true while its code is being read, so nested fields
        // each remember which half they are in.
        case 0x13: inCode.push_back(true); ++fieldDepth; continue;
        // From the separator on, the text is the field's result and is shown. A separator outside
        // any field is ignored.
        case 0x14: if (!inCode.empty()) inCode.back() = false; continue;
        // Both the pop and the decrement hang on the test, so an end mark without a beginning
        // changes nothing.
        case 0x15: if (!inCode.empty()) inCode.pop_back(), --fieldDepth; continue;
        default: break;
      }
      // The innermost open field decides. The field marks themselves never get here, since their
      // cases go on to the next character.
      if (!inCode.empty() && inCode.back()) continue;
      // A table cell ends with 0x07 where a paragraph ends with 0x0D, so each cell gets a line of
      // its own as well.
      if (c == 0x0D || c == 0x07) {
        out += Utf8(line) + "\n";
        line.clear();
      } else if (c == 0x0B) {
        // A line break inside a paragraph becomes a newline in the text without ending the
        // paragraph, so the pending line goes on.
        line.push_back(u'\n');
      } else if (c == 0x09 || c >= 0x20) {
        // Control characters other than the tab and those handled above are dropped, for instance
        // 0x01 or 0x0C.
        line.push_back(c);
      }
    }
  }

  std::string ListText() {
    const TdxFileInformationBlock& f = FFib;
    struct Story {
      const char* name;
      int32_t start, length;
    };
    // The stories follow one another in a single count of characters, so each is given by its
    // start and length. With a main text of 100 characters the footnotes start at 100.
    const Story stories[] = {{"main", 0, f.FMainDocumentLength},
                             {"footnotes", f.FMainDocumentLength, f.FFootNotesLength},
                             {"headers", f.GetHeadersFootersStart(), f.FHeadersFootersLength},
                             {"macro", f.GetMacroStart(), f.FMacroLength},
                             {"comments", f.GetCommentsStart(), f.FCommentsLength},
                             {"endnotes", f.GetEndnotesStart(), f.FEndNotesLength},
                             {"textboxes", f.GetMainDocumentTextBoxesStart(), f.FMainDocumentTextBoxesLength},
                             {"headertextboxes", f.GetHeaderTextBoxesStart(), f.FHeaderTextBoxesLength}};
    std::string out;
    for (const Story& story : stories) {
      if (story.length <= 0) continue;
      // The main text has no heading, so a document with no other story lists as its bare text.
      if (&story != &stories[0]) out += std::string("## ") + story.name + "\n";
      // The line and field state start anew with each story, so a field left open in one cannot
      // hide the text of the next.
      std::u16string line;
      int depth = 0;
      std::vector<bool> inCode;
      for (const Stretch& stretch : Stretches(story.start, TdxFileInformationBlock::AddPositions(story.start, story.length), nullptr))
        AppendVisibleText(stretch.text, line, out, depth, inCode);
      // Writes the last paragraph of a story that does not end with a mark.
      if (!line.empty()) out += Utf8(line) + "\n";
    }
    return out;
  }

  std::string ListFonts() const {
    std::string out;
    const auto& fonts = FFonts->DocumentFonts();
    for (size_t i = 0; i < fonts.size(); ++i) {
      const TdxDocFontFamilyName& ffn = fonts[i];
      // The number printed first is the font's place in the table, by which the formatting in the
      // file refers to a font.
      out += std::to_string(i) + " " + Quoted(ffn.FFontName) + " family=0x" + Hex(ffn.FFontFamilyId, 2) +
             " weight=" + std::to_string(ffn.FBaseWeight) + " charset=" + std::to_string(ffn.FCharsetIdentifier);
      if (!ffn.FAlternateFontName.empty()) out += " alt=" + Quoted(ffn.FAlternateFontName);
      out += "\n";
    }
    return out;
  }

  std::string ListPieces() const {
    std::string out;
    // The table has one position more than there are pieces: entry i starts piece i and entry i +
    // 1 ends it, which the last piece relies on too.
    const auto& cps = FPieces->CharacterPositions();
    for (int32_t i = 0; i < FPieces->PcdCount(); ++i)
      out += std::to_string(i) + " cp=" + std::to_string(cps[size_t(i)]) + "-" + std::to_string(cps[size_t(i) + 1]) +
             " offset=" + std::to_string(FPieces->GetOffset(i)) + " encoding=" +
             (FPieces->IsCompressed(i) ? "1252" : "utf-16") + " prm=0x" + Hex(FPieces->Piece(i).FDescriptorEnd, 4) + "\n";
    return out;
  }

  static std::string CharacterProperties(const TdxDocPropertyContainer& c) {
    // Without character information only the deletion mark can be told, and nothing below may be
    // read.
    if (!c.FCharacterInfo) return c.FIsDeleted ? " deleted=1" : "";
    using P = richedit::CharacterProperties;
    const TdxCharacterInfo& info = *c.FCharacterInfo;
    const TdxDocCharacterFormattingInfo& cr = info.FFormattingInfo;
    std::string out;
    // From here on a property is printed only if its use bit is set, which tells a value set by
    // the formatting from one that is merely the default.
    if (info.Uses(P::BitFontName)) out += " font=" + Quoted(cr.FFontName);
    if (info.Uses(P::BitDoubleFontSize)) out += " size=" + std::to_string(cr.FDoubleFontSize);
    if (info.Uses(P::BitFontBold)) out += " bold=" + Toggle(cr.FFontBold);
    if (info.Uses(P::BitFontItalic)) out += " italic=" + Toggle(cr.FFontItalic);
    if (info.Uses(P::BitFontUnderlineType)) out += std::string(" underline=") + UnderlineName(cr.FFontUnderlineType);
    if (info.Uses(P::BitUnderlineWordsOnly) && cr.FUnderlineWordsOnly) out += " wordsonly=1";
    // One use bit covers both kinds of strikeout, so the two toggles are printed together.
    if (info.Uses(P::BitFontStrikeoutType)) out += " strike=" + Toggle(cr.FStrike) + " doublestrike=" + Toggle(cr.FDoubleStrike);
    if (info.Uses(P::BitAllCaps)) out += " caps=" + Toggle(cr.FAllCaps);
    if (info.Uses(P::BitHidden)) out += " hidden=" + Toggle(cr.FHidden);
    if (info.Uses(P::BitScript))
      out += cr.FScript == richedit::CharacterScript::Superscript ? " script=super"
             : cr.FScript == richedit::CharacterScript::Subscript ? " script=sub"
                                                                   : " script=normal";
    if (info.Uses(P::BitForeColor)) out += " color=" + Hex(cr.FForeColor, 8);
    if (info.Uses(P::BitBackColor)) out += " backcolor=" + Hex(cr.FBackColor, 8);
    if (info.Uses(P::BitUnderlineColor)) out += " underlinecolor=" + Hex(cr.FUnderlineColor, 8);
    // No use bit is asked here: every index other than 10 is printed.
    if (cr.FStyleIndex != 10) out += " style=" + std::to_string(cr.FStyleIndex);
    if (info.FSpecial) out += " special=1";
    if (c.FIsDeleted) out += " deleted=1";
    if (c.FIsDeleted) out += " deleted=1";
    return out;
  }

  std::string ListRuns() {
    // The borders are the offsets where character formatting changes. Cutting the text there gives
    // stretches of one formatting each, so a single lookup at the first byte of a stretch serves
    // all of it.
    const std::vector<TdxTextRunBorder> borders = FPages->GetTextRunBorders();
    std::string out;
    for (const Stretch& run : Stretches(0, FFib.FMainDocumentLength, &borders)) {
      TdxDocPropertyContainer* container = FPages->UpdateCharacterProperties(run.fc, FFactory);
      // Has to come before the properties are printed, because they show the font by name and the
      // name is filled in from the font table here.
      FFonts->SetFontName(*container);
      out += "run cp=" + std::to_string(run.cp) + " len=" + std::to_string(run.text.size()) +
             CharacterProperties(*container) + " text=" + Quoted(run.text) + "\n";
    }
    return out;
  }

  static std::string ParagraphProperties(const TdxParagraphInfo& info) {
    const richedit::ParagraphProperties& pf = info.FFormattingInfo;
    static const char* const kAlignments[] = {"Left", "Right", "Center", "Justify"};
    static const char* const kSpacings[] = {"Single", "Sesquialteral", "Double", "Multiple", "Exactly", "AtLeast"};
    std::string out = " style=" + std::to_string(info.FParagraphStyleIndex);
    // The mask keeps the index inside the four names whatever value was stored.
    if (pf.UseAlignment()) out += std::string(" align=") + kAlignments[size_t(pf.Alignment) & 3];
    if (pf.UseLeftIndent()) out += " left=" + std::to_string(pf.LeftIndent);
    if (pf.UseRightIndent()) out += " right=" + std::to_string(pf.RightIndent);
    // The indent is stored as a size with its direction in a separate type. The listing joins them
    // into one signed number: a hanging indent of 360 prints as -360.
    if (pf.UseFirstLineIndent())
      out += " firstline=" + std::to_string(pf.FirstLineIndentType == richedit::FirstLineIndentType::Hanging
                                                ? -pf.FirstLineIndent
                                                : pf.FirstLineIndent);
    if (pf.UseSpacingBefore()) out += " before=" + std::to_string(pf.SpacingBefore);
    if (pf.UseSpacingAfter()) out += " after=" + std::to_string(pf.SpacingAfter);
    if (pf.UseLineSpacing()) {
      char value[32];
      // The %g form drops needless zeros, so 1.5 prints as 1.5 and 240.0 as 240.
      std::snprintf(value, sizeof value, "%g", double(pf.LineSpacing));
      out += std::string(" linespacing=") + kSpacings[size_t(pf.LineSpacingType) % 6] + ":" + value;
    }
    if (pf.UseOutlineLevel()) out += " outline=" + std::to_string(pf.OutlineLevel);
    if (pf.UseKeepWithNext()) out += " keepnext=" + std::to_string(pf.KeepWithNext);
    if (pf.UseKeepLinesTogether()) out += " keeplines=" + std::to_string(pf.KeepLinesTogether);
    if (pf.UsePageBreakBefore()) out += " pagebreak=" + std::to_string(pf.PageBreakBefore);
    if (pf.UseBackColor()) out += " backcolor=" + Hex(pf.BackColor, 8);
    if (!info.FTabInfo.Empty()) out += " tabs=" + std::to_string(info.FTabInfo.Items.size());
    if (info.FInTable) out += " intable=1";
    // A negative index means that no list is set; zero is still printed.
    if (info.FListInfoIndex >= 0)
      out += " list=" + std::to_string(info.FListInfoIndex) + ":" + std::to_string(info.FListLevel);
    return out;
  }

  std::string ListParagraphs() {
    std::string out;
    // Collects the characters of a paragraph across stretches, because a paragraph may be spread
    // over several pieces. It is printed when its mark is met, so text after the last mark is not
    // listed.
    std::u16string text;
    int32_t start = 0;
    for (const Stretch& stretch : Stretches(0, FFib.FMainDocumentLength, nullptr)) {
      // A stretch never crosses a piece, so one character width holds for all of it.
      const int bytesPerChar = FPieces->IsCompressed(PieceOf(stretch.cp)) ? 1 : 2;
      for (size_t i = 0; i < stretch.text.size(); ++i) {
        const char16_t c = stretch.text[i];
        text.push_back(c);
        // Paragraph formatting belongs to the mark that ends the paragraph, 0x0D or, for a table
        // cell, 0x07. Nothing can be looked up until it is found.
        if (c != 0x0D && c != 0x07) continue;
        // The byte offset of the mark: the fifth character, i = 4, of a two-byte stretch at 2000
        // lies at 2008.
        const int32_t markFc = stretch.fc + int32_t(i) * bytesPerChar;
        // A new container for each paragraph keeps the properties of the one before from showing
        // through.
        auto container = FFactory.CreatePropertyContainer({TdxChangeActionType::Paragraph});
        FPages->UpdateParagraphProperties(markFc, *container);
        out += "para cp=" + std::to_string(start) + " len=" + std::to_string(text.size()) +
               ParagraphProperties(*container->FParagraphInfo) + " text=" + Quoted(text) + "\n";
        // The length includes the mark, so the next paragraph begins right behind it.
        start += int32_t(text.size());
        text.clear();
      }
    }
    return out;
  }

  int32_t PieceOf(int32_t cp) const {
    const auto& cps = FPieces->CharacterPositions();
    // Finds the first position beyond cp; the entry before it starts the piece. With positions 0,
    // 10 and 30, cp 10 gives piece 1. The end position 30 would give 2 and is held back to 1. The
    // clamp needs at least one piece, which a cp taken from a stretch guarantees.
    auto it = std::upper_bound(cps.begin(), cps.end(), cp);
    return std::clamp(int32_t(it - cps.begin()) - 1, 0, FPieces->PcdCount() - 1);
  }

  std::string ListSprms() {
    std::string out;
    ByteReader main(FWordDocument);
    // Goes through the formatting pages as they are stored, without the merging of styles or
    // pieces, so one line stands for one entry of a page. The ranges printed are byte offsets, not
    // character positions.
    auto list = [&](const char* kind, const TdxBinTable* table, bool paragraphs) {
      for (uint32_t pageOffset : table->SectorsOffsets()) {
        if (paragraphs) {
          auto page = TdxPAPXFormattedDiskPage::FromStream(main, pageOffset);
          for (size_t i = 0; i < page->FInnerOffsets.size(); ++i) {
            const auto papx = page->GetPapx(page->FInnerOffsets[i]);
            // The page has one offset more than it has entries, so i + 1 is valid for the last
            // entry too.
            out += std::string(kind) + " fc=" + std::to_string(page->FFc[i]) + "-" + std::to_string(page->FFc[i + 1]);
            // An entry may have no properties stored; its range is still printed.
            if (papx) out += " istd=" + std::to_string(papx->styleIndex) + RawSprms(papx->grpprl);
            out += "\n";
          }
        } else {
          auto page = TdxCHPXFormattedDiskPage::FromStream(main, pageOffset);
          for (size_t i = 0; i < page->FInnerOffsets.size(); ++i)
            out += std::string(kind) + " fc=" + std::to_string(page->FFc[i]) + "-" + std::to_string(page->FFc[i + 1]) +
                   RawSprms(page->GetGrpprl(page->FInnerOffsets[i])) + "\n";
        }
      }
    };
    // Both bin tables are read afresh, since the ones made in Prepare now belong to the page
    // helper.
    ByteReader table(FTable);
    const int64_t length = int64_t(FWordDocument.size());
    const auto characters = TdxBinTable::FromStream(table, FFib.FCharacterTableOffset, FFib.FCharacterTableSize, length);
    const auto paragraphs = TdxBinTable::FromStream(table, FFib.FParagraphTableOffset, FFib.FParagraphTableSize, length);
    list("chpx", characters.get(), false);
    list("papx", paragraphs.get(), true);
    return out;
  }

  static std::string StyleTypeName(TdxStyleType type) {
    static const char* const kNames[] = {"paragraph", "character", "table", "list"};
    return kNames[size_t(type)];
  }

  std::string ListStyles(TdxDocContentBuilder& builder) const {
    const TdxDocStyleSheet& sheet = builder.StyleSheet();
    const TdxStyleSheetInformation& info = sheet.FStylesInformation;
    std::string out = "stshi count=" + std::to_string(info.FStylesCount) + " base=" +
                      std::to_string(info.FBaseStyleDescriptionSize) + " font=" + std::to_string(info.FDefaultASCIIFont) + "\n";
    for (size_t i = 0; i < sheet.FStyles.size(); ++i) {
      const TdxStyleDescriptionBase* style = sheet.FStyles[i].get();
      // Empty slots are listed as well, so that the printed numbers stay the indexes by which
      // styles name their base, next and linked styles.
      if (!style) {
        out += std::to_string(i) + " empty\n";
        continue;
      }
      // The marker for "no style" is an ordinary number in the file and is spelled out, so it is
      // not taken for an index.
      auto istd = [](int16_t value) { return value == TdxStyleDescriptionBase::kNoStyle ? std::string("none") : std::to_string(value); };
      // The three upx numbers are the byte sizes of the stored table, paragraph and character
      // formatting, in that order.
      out += std::to_string(i) + " " + StyleTypeName(style->FStyleType) + " " + Quoted(style->FStyleName) +
             " sti=" + std::to_string(style->FStyleIdentifier) + " base=" + istd(style->FBaseStyleIndex) +
             " next=" + istd(style->FNextStyleIndex) + " link=" + std::to_string(style->FLinkedStyleIndex) +
             (style->FHidden ? " hidden" : "") + (style->FQFormat ? " qformat" : "") +
             " upx=" + std::to_string(style->FTableUPX.size()) + "," + std::to_string(style->FParagraphUPX.size()) + "," +
             std::to_string(style->FCharacterUPX.size()) + "\n";
    }
    return out;
  }

  static std::string ObjectLine(const TdxDocObjectBase& object) {
    std::string out = std::string("  ") + DocObjectTypeName(object.DocObjectType()) + " cp=" +
                      std::to_string(object.Position()) + " len=" + std::to_string(object.Length());
    // The cast relies on the object's type value; only text runs report this one.
    if (object.DocObjectType() == TdxDocObjectType::TextRun)
      out += " text=" + Quoted(static_cast<const TdxDocTextRun&>(object).Text());
    // These objects are recognized by class, since their type value tells what they stand for and
    // not that they carry text.
    if (const auto* expected = dynamic_cast<const TdxExpectedDocObject*>(&object)) out += " text=" + Quoted(expected->Text());
    const TdxDocPropertyContainer* container = object.PropertyContainer();
    // Text runs are left out here, so paragraph details appear only on objects such as paragraph
    // marks and cells.
    if (container && container->FParagraphInfo && object.DocObjectType() != TdxDocObjectType::TextRun) {
      const TdxParagraphInfo& paragraph = *container->FParagraphInfo;
      out += " style=" + std::to_string(paragraph.FParagraphStyleIndex);
      if (paragraph.GetTableDepth() > 0) out += " depth=" + std::to_string(paragraph.GetTableDepth());
      if (paragraph.FListInfoIndex >= 0)
        out += " list=" + std::to_string(paragraph.FListInfoIndex) + ":" + std::to_string(paragraph.FListLevel);
    }
    // The flags sit in the container, not in the object, so a field end without one prints none.
    if (object.DocObjectType() == TdxDocObjectType::FieldEnd && container)
      out += " flags=0x" + Hex(container->FFieldProperties, 2);
    return out + "\n";
  }

  static void ListObjects(const std::string& title, const TdxDocObjectCollection& objects, std::string& out) {
    out += "story " + title + " objects=" + std::to_string(objects.Count()) + "\n";
    for (const auto& object : objects.Items()) out += ObjectLine(*object);
  }

  std::string ListStories(TdxDocContentBuilder& builder) const {
    static const char* const kKinds[] = {"even header", "odd header", "even footer", "odd footer", "first header", "first footer"};
    TdxDocContentIterator& iterator = builder.Iterator();
    std::string out;
    ListObjects("main", iterator.MainTextDocObjects(), out);
    for (const auto& [cp, objects] : iterator.NotesIterator().FFootNotes) ListObjects("footnote " + std::to_string(cp), *objects, out);
    for (const auto& [cp, objects] : iterator.NotesIterator().FEndNotes) ListObjects("endnote " + std::to_string(cp), *objects, out);
    const TdxDocHeadersFooters& headers = iterator.HeadersFooters();
    for (size_t i = 0; i < headers.Count(); ++i) {
      // The first six collections are the note separators, and after them each section has six in
      // the order of the names above. Index 13 gives (13 - 6) / 6 = 1 and 7 % 6 = 1, the odd
      // header of section 1.
      const std::string name = i < 6 ? "separator " + std::to_string(i)
                                     : "section " + std::to_string((i - 6) / 6) + " " + kKinds[(i - 6) % 6];
      ListObjects("header " + std::to_string(i) + " (" + name + ")", *headers.GetCollectionByIndex(i), out);
    }
    for (const auto& [key, objects] : iterator.Comments()) ListObjects("comment " + std::to_string(key), *objects, out);
    for (const auto& [id, objects] : iterator.MainTextBoxes()) ListObjects("textbox " + std::to_string(id), *objects, out);
    for (const auto& [id, objects] : iterator.HeaderTextBoxes()) ListObjects("headertextbox " + std::to_string(id), *objects, out);
    // There is a single macro collection whether or not the file has macro text, so it is listed
    // only when it holds something.
    if (!iterator.MacroObjects().Empty()) ListObjects("macro", iterator.MacroObjects(), out);
    return out;
  }

  static std::string ImageLine(const richedit::OfficeImage& image) {
    static const char* const kFormats[] = {"None", "Bmp", "Emf", "Exif", "Gif", "Icon", "Jpeg", "MemoryBmp", "Png", "Tiff", "Wmf"};
    std::string out = std::string("format=") + kFormats[size_t(image.RawFormat)] + " bytes=" + std::to_string(image.Bytes.size());
    const richedit::Size32 metafile = image.MetafileSizeInHundredthsOfMillimeter;
    // A size of zero means none was recorded, as for ordinary bitmaps, and is left out.
    if (metafile != richedit::Size32{})
      out += " size=" + std::to_string(metafile.Width) + "x" + std::to_string(metafile.Height) + "hmm";
    TIEBitmap bitmap;
    TRedorIvIO io(&bitmap);
    // Empty data is caught before decoding. A picture that cannot be decoded still gets a line
    // with its format and byte count, and dashes for the rest.
    if (image.Bytes.empty() || !io.LoadFromBuffer(image.Bytes.data(), int64_t(image.Bytes.size()), 0))
      return out + " pixels=- md5=-";
    // One fixed pixel layout makes the hash depend on the visible pixels and not on how the
    // decoder stored them.
    const QImage rgba = bitmap.ToQImage().convertToFormat(QImage::Format_RGBA8888);
    std::vector<uint8_t> pixels;
    // Copies exactly four bytes per pixel of each row, so the row stride has no part in the hash.
    for (int y = 0; y < rgba.height(); ++y)
      pixels.insert(pixels.end(), rgba.constScanLine(y), rgba.constScanLine(y) + size_t(rgba.width()) * 4);
    std::string md5;
    for (uint8_t b : dxMD5Digest(pixels.data(), pixels.size())) md5 += Hex(b, 2);
    // Hex writes capitals, while MD5 sums are usually written in small letters.
    std::transform(md5.begin(), md5.end(), md5.begin(), [](char c) { return char(std::tolower(c)); });
    return out + " pixels=" + std::to_string(rgba.width()) + "x" + std::to_string(rgba.height()) + " md5=" + md5;
  }

  static void ListPictureObjects(const std::string& story, const TdxDocObjectCollection& objects, std::string& out) {
    for (const auto& object : objects.Items()) {
      // The two picture classes are told apart by cast; every other object is passed over without
      // a line.
      if (auto* image = dynamic_cast<const TdxDocImage*>(object.get()))
        out += story + " inline cp=" + std::to_string(image->Position()) + " scale=" + std::to_string(image->FScaleX) +
               "x" + std::to_string(image->FScaleY) + " " + ImageLine(image->FImage) + "\n";
      else if (auto* floating = dynamic_cast<const TdxDocPictureFloatingObject*>(object.get()))
        out += story + " floating cp=" + std::to_string(floating->Position()) + " " + ImageLine(floating->FImage) + "\n";
    }
  }

  // The pictures of the picture store, then those the stories hold.
  std::string ListBlips(TdxDocContentBuilder& builder) const {
    std::string out;
    // A document without drawings has no art content; the pictures in the stories are listed all
    // the same.
    if (const TdxOfficeArtContent* content = builder.FloatingObjectsIterator().ArtContent()) {
      // The cast is there only because the container is reached through a non-const call; the
      // store is read and not changed.
      const auto& store = const_cast<TdxOfficeArtContent*>(content)->DrawingContainer().BlipContainer->Blips;
      for (size_t i = 0; i < store.size(); ++i) {
        const auto* entry = dynamic_cast<const TdxFileBlipStoreEntry*>(store[i].get());
        // Counted from 1, because shapes in the Office drawing format refer to the store by an
        // index that starts at 1.
        out += "store " + std::to_string(i + 1);
        if (entry) out += " type=" + std::to_string(entry->BlipType) + " refs=" + std::to_string(entry->ReferenceCount);
        // A store entry may be without a picture. It keeps its line, so the numbering of the later
        // ones does not shift.
        out += store[i]->Image ? " " + ImageLine(*store[i]->Image) : std::string(" no picture");
        out += "\n";
      }
    }
    TdxDocContentIterator& iterator = builder.Iterator();
    ListPictureObjects("main", iterator.MainTextDocObjects(), out);
    const TdxDocHeadersFooters& headers = iterator.HeadersFooters();
    for (size_t i = 0; i < headers.Count(); ++i) ListPictureObjects("header " + std::to_string(i), *headers.GetCollectionByIndex(i), out);
    for (const auto& [cp, objects] : iterator.NotesIterator().FFootNotes) ListPictureObjects("footnote " + std::to_string(cp), *objects, out);
    for (const auto& [cp, objects] : iterator.NotesIterator().FEndNotes) ListPictureObjects("endnote " + std::to_string(cp), *objects, out);
    for (const auto& [id, objects] : iterator.MainTextBoxes()) ListPictureObjects("textbox " + std::to_string(id), *objects, out);
    for (const auto& [id, objects] : iterator.HeaderTextBoxes()) ListPictureObjects("headertextbox " + std::to_string(id), *objects, out);
    return out;
  }

  static void ListShapeGroup(const TdxOfficeArtShapeGroupContainer& group, int depth, std::string& out) {
    // Groups may hold groups, so the method calls itself with a greater depth, two spaces of
    // indent per level. Items that are neither a group nor a shape are skipped.
    for (const TdxOfficeDrawingPartBase* item : group.Items()) {
      if (auto* nested = dynamic_cast<const TdxOfficeArtShapeGroupContainer*>(item)) {
        out += std::string(size_t(depth) * 2, ' ') + "group\n";
        ListShapeGroup(*nested, depth + 1, out);
      } else if (auto* shape = dynamic_cast<const TdxOfficeArtShapeContainer*>(item)) {
        const TdxOfficeArtProperties& p = *shape->ArtProperties;
        out += std::string(size_t(depth) * 2, ' ') + "shape id=" + std::to_string(shape->ShapeRecord->ShapeIdentifier) +
               " flags=0x" + Hex(shape->ShapeRecord->Flags, 3) + " blip=" + std::to_string(p.BlipIndex) +
               " text=" + std::to_string(p.TextIndex) + " name=" + Quoted(p.Name) + " properties";
        // The casts give both tables one common type, so a single loop prints the main entries
        // first and the tertiary ones after them.
        for (const auto* table : {static_cast<const TdxOfficeArtPropertiesBase*>(&p),
                                  static_cast<const TdxOfficeArtPropertiesBase*>(shape->ArtTertiaryProperties)})
          for (const TdxOfficeDrawingProperty& e : table->Properties)
            out += " " + Hex(e.Identifier, 4) + "=" + std::to_string(e.Value);
        out += "\n";
      }
    }
  }

  // The drawings with their shapes and property entries, then the anchors.
  std::string ListShapes(TdxDocContentBuilder& builder) const {
    std::string out;
    const TdxDocFloatingObjectsIterator& floating = builder.FloatingObjectsIterator();
    if (const TdxOfficeArtContent* content = floating.ArtContent()) {
      for (const auto& drawing : content->Drawings()) {
        const TdxOfficeArtDrawingObjectsContainer& c = *drawing->DrawingObjectsContainer;
        out += "drawing location=" + std::to_string(drawing->Location);
        // The record with the counts is optional, as are the background shape and the shape group
        // below.
        if (c.DrawingData)
          out += " id=" + std::to_string(c.DrawingData->DrawingIdentifier) + " shapes=" +
                 std::to_string(c.DrawingData->NumberOfShapes) + " last=" + std::to_string(c.DrawingData->LastShapeIdentifier);
        out += "\n";
        if (c.BackgroundShape)
          out += "  background id=" + std::to_string(c.BackgroundShape->ShapeRecord->ShapeIdentifier) + " fill=" +
                 Hex(c.BackgroundShape->ArtProperties->FillColor, 8) + "\n";
        // Starts at depth 1, so the shapes stand indented under their drawing.
        if (c.ShapeGroup) ListShapeGroup(*c.ShapeGroup, 1, out);
      }
    }
    static const char* const kWraps[] = {"None", "TopAndBottom", "Tight", "Through", "Square", "Inline"};
    auto anchors = [&](const char* story, const TdxFileShapeAddressTable& table) {
      const auto& cps = table.CharacterPositions();
      // Both limits are tested, because a position table can hold one position more than it has
      // addresses.
      for (size_t i = 0; i < table.AddressesCount() && i < cps.size(); ++i) {
        const TdxFileShapeAddress* a = table.Find(cps[i]);
        if (!a) continue;
        // A wrap value past the six names is printed as None instead of reading beyond the table.
        out += std::string(story) + " anchor cp=" + std::to_string(cps[i]) + " id=" + std::to_string(a->ShapeIdentifier) +
               " rect=" + std::to_string(a->Left) + "," + std::to_string(a->Top) + "," + std::to_string(a->Right) + "," +
               std::to_string(a->Bottom) + " wrap=" + (a->TextWrapType < 6 ? kWraps[a->TextWrapType] : "None") +
               " side=" + std::to_string(int(a->TextWrapSide)) + (a->IsBehindDoc ? " behind" : "") + "\n";
      }
    };
    anchors("main", floating.MainShapeAddresses());
    anchors("header", floating.HeaderShapeAddresses());
    return out;
  }

  std::string ListSections(TdxDocContentBuilder& builder) {
    static const char* const kStarts[] = {"NextPage", "OddPage", "EvenPage", "Continuous", "Column"};
    const TdxSectionPropertiesHelper& sections = builder.SectionPropertiesHelper();
    std::string out = "cps";
    for (int32_t cp : sections.GetSectionStartPositions()) out += " " + std::to_string(cp);
    out += "\n";
    const auto& offsets = sections.GetSectionPropertyDescriptorOffsets();
    for (size_t i = 0; i < offsets.size(); ++i) {
      // Each section starts from a new container, so one whose descriptor is missing or cut short
      // prints the container's initial values.
      auto container = builder.Factory().CreatePropertyContainer({TdxChangeActionType::Section});
      const int32_t offset = offsets[i];
      // Two bytes of length have to fit behind the offset. The negative test comes first, since a
      // negative number turned into size_t would be huge.
      if (offset >= 0 && size_t(offset) + 2 <= FWordDocument.size()) {
        // The length is stored low byte first: 0x20 0x00 means 32 bytes of sprms.
        const size_t length = size_t(FWordDocument[size_t(offset)] | FWordDocument[size_t(offset) + 1] << 8);
        // Compared by subtraction, which cannot wrap because the test above left room for the two
        // length bytes. With a stream of 5000 bytes and an offset of 4096, at most 902 are
        // accepted.
        if (length <= FWordDocument.size() - size_t(offset) - 2)
          UpdateDocPropertyContainerFromGrpprl(TdxOperandBytes(FWordDocument.data() + offset + 2, length), *container,
                                               builder.DataStreamReader());
      }
      const TdxSectionInfo& s = *container->FSectionInfo;
      out += "sepx " + std::to_string(i) + " offset=" + std::to_string(offset) + " columns=" +
             std::to_string(s.FColumns.ColumnCount) + " space=" + std::to_string(s.FColumns.Space) + " page=" +
             std::to_string(s.FPage.Width) + "x" + std::to_string(s.FPage.Height) + (s.FPage.Landscape ? " landscape" : "") +
             " margins=" + std::to_string(s.FMargins.Left) + "," + std::to_string(s.FMargins.Top) + "," +
             std::to_string(s.FMargins.Right) + "," + std::to_string(s.FMargins.Bottom) + " start=" +
             kStarts[size_t(s.FGeneralSettings.StartType) % 5] + (s.FGeneralSettings.DifferentFirstPage ? " titlepg" : "") + "\n";
    }
    return out;
  }

  // Used for the levels of a list and for those replaced by an override. The numbering format is
  // turned back into its file code, so the listing can be compared with the stored bytes.
  static std::string LevelLine(const TdxDocListLevel& level, size_t index) {
    const TdxDocListLevelProperties& p = level.FListLevelProperties;
    return "  level " + std::to_string(index) + " start=" + std::to_string(p.FStart) + " nfc=" +
           std::to_string(int(doc::NumberingFormatToCode(p.FNumberingFormat))) + " format=" +
           Quoted(level.GetDisplayFormatString()) + " follow=" + std::to_string(int(p.FSeparator)) +
           " upx=" + std::to_string(level.FParagraphUPX.size()) + "," + std::to_string(level.FCharacterUPX.size()) + "\n";
  }

  std::string ListLists(TdxDocContentBuilder& builder) const {
    std::string out;
    // Lists and overrides come from two separate tables; the lsid printed on both shows which list
    // an override belongs to.
    const auto& lists = builder.ListFormatInfo().FListData;
    for (size_t i = 0; i < lists.size(); ++i) {
      const TdxDocListFormatting& f = lists[i]->FListFormatting;
      out += "list " + std::to_string(i) + " lsid=" + std::to_string(f.FListIdentifier) + " simple=" +
             std::to_string(int(f.FSimpleList)) + " levels=" + std::to_string(lists[i]->FLevelsFormatting.size()) + "\n";
      for (size_t l = 0; l < lists[i]->FLevelsFormatting.size(); ++l) out += LevelLine(*lists[i]->FLevelsFormatting[l], l);
    }
    const TdxDocListOverrideFormatInformation& overrides = builder.ListFormatOverrideInfo();
    for (size_t i = 0; i < overrides.FFormatOverride.size(); ++i) {
      const TdxDocListOverrideFormat& f = overrides.FFormatOverride[i];
      // Numbered from 1, because paragraphs in the Word format point to an override by an index
      // that starts at 1.
      out += "override " + std::to_string(i + 1) + " lsid=" + std::to_string(f.FListIdentifier) + " levels=" +
             std::to_string(int(f.FLevelsCount)) + "\n";
      // The table of level data may be shorter than the table of overrides; those beyond it have
      // only their heading line.
      if (i >= overrides.FFormatOverrideData.size()) continue;
      for (const auto& level : overrides.FFormatOverrideData[i]->FLevelFormatOverrideData) {
        out += "  override level " + std::to_string(int(level->FOverriddenLevel)) + " startat=" +
               std::to_string(level->FStartAt) + (level->FOverrideStart ? " start" : "") +
               (level->FOverrideFormatting ? " formatting" : "") + "\n";
        // An override may replace just the start number. Only when it carries a whole level is
        // that printed, indented further than a list's own level.
        if (level->FOverrideLevelFormatting) out += "  " + LevelLine(*level->FOverrideLevelFormatting, level->FOverriddenLevel);
      }
    }
    return out;
  }

  std::string ListFields(TdxDocContentBuilder& builder) const {
    const TdxFileInformationBlock& f = FFib;
    // Each story has its own field table, given by offset and size in the table stream.
    const std::pair<const char*, std::pair<int32_t, int32_t>> tables[] = {
        {"main", {f.FMainDocumentFieldTableOffset, f.FMainDocumentFieldTableSize}},
        {"footnotes", {f.FFootNotesFieldTableOffset, f.FFootNotesFieldTableSize}},
        {"headers", {f.FHeadersFootersFieldTableOffset, f.FHeadersFootersFieldTableSize}},
        {"comments", {f.FCommentsFieldTableOffset, f.FCommentsFieldTableSize}},
        {"endnotes", {f.FEndNotesFieldTableOffset, f.FEndNotesFieldTableSize}},
        {"textboxes", {f.FMainDocumentTextBoxesFieldTableOffset, f.FMainDocumentTextBoxesFieldTableSize}},
        {"headertextboxes", {f.FHeaderTextBoxesFieldTableOffset, f.FHeaderTextBoxesFieldTableSize}}};
    std::string out;
    for (const auto& [name, pair] : tables) {
      // A story without fields has a size of zero and gets no heading.
      if (pair.second <= 0) continue;
      const auto table = TdxDocFieldTable::FromStream(builder.TableStreamReader(), pair.first, pair.second);
      out += std::string(name) + "\n";
      for (size_t i = 0; i < table->FFieldDescriptors.size(); ++i) {
        const IdxDocFieldDescriptor& d = *table->FFieldDescriptors[i];
        out += "  cp=" + std::to_string(table->FCharacterPositions[i]);
        // The type is the code of the mark in the text: 19 is 0x13, the beginning, and 20 is 0x14,
        // the separator. The casts rely on the descriptor's class agreeing with it, and whatever
        // is left is taken as an end.
        if (d.GetBoundaryType() == 19)
          out += " begin type=" + std::to_string(static_cast<const TdxDocFieldBeginDescriptor&>(d).FFieldType);
        else if (d.GetBoundaryType() == 20)
          out += " separator";
        else
          out += " end flags=0x" + Hex(static_cast<const TdxDocFieldEndDescriptor&>(d).FProperties, 2);
        out += "\n";
      }
    }
    return out;
  }

  // Each sprm as opcode:operand in hex, as cut from the grpprl.
  std::string RawSprms(std::span<const uint8_t> grpprl, int depth = 0) const {
    std::string out;
    // The sprms are parsed into commands and written out again, so the bytes shown are those the
    // command writes, not a copy of the input.
    for (const auto& command : ParseGrpprlCommands(grpprl, FFactory)) {
      ByteWriter bytes;
      // Some commands cannot be written. That must not end the listing, so the error is dropped.
      try {
        command->Write(bytes);
      } catch (const ENotSupportedException&) {
      }
      // With less than a full opcode there is nothing to print, as when the command above wrote
      // nothing.
      if (bytes.Size() < 2) continue;
      const std::vector<uint8_t>& b = bytes.Bytes();
      out += " " + Hex(uint32_t(b[0] | b[1] << 8), 4) + ":";
      // An operand of variable size has a length byte after the opcode, which is left out. The
      // bytes 43 4A 18 00 print as 4A43:1800, while 0D C6 02 00 00 print as C60D:0000.
      const size_t skip = SprmSpra(uint16_t(b[0] | b[1] << 8)) == 6 ? 3 : 2;
      for (size_t k = skip; k < b.size(); ++k) out += Hex(b[k], 2);
      // A list kept in "Data": its sprms follow in braces.
      const uint16_t opcode = uint16_t(b[0] | b[1] << 8);
      // These two opcodes carry a four-byte offset into "Data". Following it only at depth 0 ends
      // the recursion after one level, even if a list there points back to itself.
      if ((opcode == 0x6646 || opcode == 0x646B) && b.size() >= 6 && depth == 0) {
        // The top byte is widened before it is shifted, so an offset of 0x80000000 or more does
        // not turn negative.
        const size_t at = size_t(b[2] | b[3] << 8 | b[4] << 16) | size_t(b[5]) << 24;
        if (at + 2 <= FData.size()) {
          // The list starts with its length in two bytes. A length running past the stream is cut
          // down to the bytes that remain.
          const size_t size = std::min<size_t>(FData[at] | FData[at + 1] << 8, FData.size() - at - 2);
          out += " {" + RawSprms(std::span<const uint8_t>(FData.data() + at + 2, size), 1) + " }";
        }
      }
    }
    return out;
  }

  // Has to be declared before the factory, which is constructed from it.
  richedit::DocumentModel FModel;
  TdxDocCommandFactory FFactory;
  // Not owned; see the constructor for how long it has to live.
  const std::vector<uint8_t>& FFile;
  std::vector<uint8_t> FWordDocument, FTable, FData;
  TdxFileInformationBlock FFib;
  // This and the other pointers below are set by Prepare and stay null for the listings made
  // through the content builder.
  std::unique_ptr<TdxDocPieceTable> FPieces;
  std::unique_ptr<TdxDocFontManager> FFonts;
  // Declared before the page helper, which may point to it, so that it is destroyed after the
  // helper.
  ByteReader FDataReader;
  std::unique_ptr<TdxFormattedDiskPageHelper> FPages;
};

}  // namespace

// The inspector lives for this one call, so nothing is kept between listings. The streams are read
// before the kind is looked at, and a file that cannot be split fails whatever was asked for.
std::string InspectDocFile(const std::vector<uint8_t>& file, std::string_view kind) {
  TdxDocInspector inspector(file);
  return inspector.Run(kind);
}
