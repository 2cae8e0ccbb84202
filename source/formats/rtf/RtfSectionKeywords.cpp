// The section keywords of the top-level destination: page set-up, columns,
// page and line numbering, layout flags, per-section headers and footers and
// note settings, all written into the section formatting of the input
// position; "sect" gives it to the model's last section and starts the next.
#include "formats/common/Limits.h"
#include "formats/rtf/RtfAuxiliaryDestinations.h"
#include "formats/rtf/RtfImporter.h"
#include "formats/rtf/RtfTextDestination.h"
#include "formats/rtf/RtfTableReader.h"

using namespace richedit;

namespace {

// The section formatting being read.
TdxRtfSectionFormattingInfo& Pending(TdxRtfImporter& importer) { return importer.Position().SectionFormattingInfo(); }
// Lengths arrive in twips and are stored in the model's own units.
int32_t Twips(TdxRtfImporter& importer, int32_t value) { return importer.UnitConverter().TwipsToModelUnits(value); }

// A length in twips; a missing number gives the default.
template <int32_t Default, class Target>
void SetTwips(TdxRtfImporter& importer, int32_t value, bool hasParameter, Target&& target) {
  // The target returns a reference to the field to fill in the pending section. Default is in
  // twips as well and takes the same conversion, so a missing number and the default written out
  // give the same result.
  target(Pending(importer)) = Twips(importer, hasParameter ? value : Default);
}

// The value is a template argument, so every keyword of a family gets its own handler with the
// common signature. The number and the flag that tells whether one was present are ignored here.
template <SectionStartType Value>
void StartTypeHandler(TdxRtfImporter& importer, int32_t, bool) {
  Pending(importer).GeneralSectionInfo.StartType = Value;
}

template <NumberingFormat Value>
void PageNumberFormatHandler(TdxRtfImporter& importer, int32_t, bool) {
  Pending(importer).PageNumbering.Format = Value;
}

// The separator is kept as one UTF-16 character, not as an enum.
template <char16_t Value>
void ChapterSeparatorHandler(TdxRtfImporter& importer, int32_t, bool) {
  Pending(importer).PageNumbering.ChapterSeparator = Value;
}

template <LineNumberingRestart Value>
void LineRestartHandler(TdxRtfImporter& importer, int32_t, bool) {
  Pending(importer).LineNumbering.NumberingRestartType = Value;
}

template <VerticalAlignment Value>
void VerticalAlignmentHandler(TdxRtfImporter& importer, int32_t, bool) {
  Pending(importer).GeneralSectionInfo.VerticalTextAlignment = Value;
}

// Sends the group's text into a header or footer of the model's last section. Unlike the page
// settings, which wait in the pending formatting until "sect", the header is added to the model at
// once, so the section must already exist.
template <bool Header, HeaderFooterType Type>
void HeaderFooterHandler(TdxRtfImporter& importer, int32_t, bool) {
  richedit::DocumentModel& model = importer.DocumentModel();
  // With headers and footers switched off the group still has to be consumed; the skip destination
  // swallows it, so that its text does not land in the body.
  if (!model.DocumentCapabilities.HeadersFootersAllowed) {
    importer.SetDestination(std::make_shared<TdxSkipDestination>(importer));
    return;
  }
  const int32_t section = int32_t(model.Sections.size()) - 1;
  if (Header)
    importer.SetDestination(std::make_shared<TdxSectionPageHeaderDestination>(
        importer, section, model.AddHeader(model.Sections.back(), Type)));
  else
    importer.SetDestination(std::make_shared<TdxSectionPageFooterDestination>(
        importer, section, model.AddFooter(model.Sections.back(), Type)));
}

// Section note settings: the section's only, not the document defaults.
template <bool EndNote>
SectionFootNote& Notes(TdxRtfImporter& importer) {
  // Returns a reference, so the note handlers write straight into the pending section.
  return EndNote ? Pending(importer).EndNote : Pending(importer).FootNote;
}

template <FootNotePosition Value>
void NotePositionHandler(TdxRtfImporter& importer, int32_t, bool) {
  Notes<false>(importer).Position = Value;
}

// Numbering starts at 1 or higher: a missing number, 0 or a negative one gives 1, while 5 stays 5.
template <bool EndNote>
void NoteStartHandler(TdxRtfImporter& importer, int32_t value, bool hasParameter) {
  Notes<EndNote>(importer).StartingNumber = hasParameter && value > 0 ? value : 1;
}

template <bool EndNote, LineNumberingRestart Value>
void NoteRestartHandler(TdxRtfImporter& importer, int32_t, bool) {
  Notes<EndNote>(importer).NumberingRestartType = Value;
}

template <bool EndNote, NumberingFormat Value>
void NoteFormatHandler(TdxRtfImporter& importer, int32_t, bool) {
  Notes<EndNote>(importer).Format = Value;
}

void SectionBreakHandler(TdxRtfImporter& importer, int32_t, bool) {
  // Only the main text has sections; elsewhere the break is ignored, so that
  // a header's field cannot rewrite the section it belongs to.
  if (!importer.PieceTable().IsMain()) return;
  // The order matters: the pending formatting has to reach the last section before InsertSection
  // adds another, or it would be given to the new section.
  importer.ApplySectionFormatting(false);
  importer.InsertSection();
  // A table does not run across a section break, so the reader's table state is cleared for the
  // text that follows.
  importer.TableReader().ResetState();
}

}  // namespace

// Registers the section keywords by name, without the backslash. Keywords whose name alone carries
// the value use the handler templates above; those with a number use lambdas that receive the
// importer, the number and whether it was present.
void TdxDefaultDestination::AddSectionKeywords(TdxKeywordTranslatorTable& table) {
  using T = HeaderFooterType;
  using F = NumberingFormat;
  using R = LineNumberingRestart;
  using V = VerticalAlignment;
  using S = TdxRtfSectionFormattingInfo;

  table.Add("sect", SectionBreakHandler);
  // Replaces the whole pending formatting with the document defaults, so section keywords read
  // before it are lost. Without it a section goes on from the values already pending.
  table.Add("sectd", [](TdxRtfImporter& i, int32_t, bool) { Pending(i).Assign(i.DocumentProperties().DefaultSectionProperties); });
  table.Add("sbkpage", StartTypeHandler<SectionStartType::NextPage>);
  table.Add("sbkodd", StartTypeHandler<SectionStartType::OddPage>);
  table.Add("sbkeven", StartTypeHandler<SectionStartType::EvenPage>);
  table.Add("sbknone", StartTypeHandler<SectionStartType::Continuous>);
  table.Add("sbkcol", StartTypeHandler<SectionStartType::Column>);

  // Page, margins and paper source.
  table.Add("pgwsxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Page.Width; }); });
  // Page size and margins fall back to 0 when the number is missing.
  table.Add("pghsxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Page.Height; }); });
  // Only sets the flag; width and height are not exchanged and stay as their own keywords give
  // them.
  table.Add("lndscpsxn", [](TdxRtfImporter& i, int32_t, bool) { Pending(i).Page.Landscape = true; });
  table.Add("marglsxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Margins.Left; }); });
  table.Add("margrsxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Margins.Right; }); });
  table.Add("margtsxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Margins.Top; }); });
  table.Add("margbsxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Margins.Bottom; }); });
  table.Add("guttersxn", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<0>(i, v, h, [](S& s) -> int32_t& { return s.Margins.Gutter; }); });
  // Header and footer distance have a default of their own, 720 twips, which is half an inch.
  table.Add("headery", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<720>(i, v, h, [](S& s) -> int32_t& { return s.Margins.HeaderOffset; }); });
  table.Add("footery", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<720>(i, v, h, [](S& s) -> int32_t& { return s.Margins.FooterOffset; }); });
  // Paper sources are printer tray numbers, not lengths, so they are stored without conversion.
  table.Add("binfsxn", [](TdxRtfImporter& i, int32_t v, bool) { Pending(i).GeneralSectionInfo.FirstPagePaperSource = v; });
  table.Add("binsxn", [](TdxRtfImporter& i, int32_t v, bool) { Pending(i).GeneralSectionInfo.OtherPagePaperSource = v; });

  // Columns.
  table.Add("cols", [](TdxRtfImporter& i, int32_t v, bool h) {
    // A missing count means one column. The keyword also returns to equal widths, so it has to
    // come before the per-column keywords, which switch them off again.
    Pending(i).Columns.ColumnCount = h ? v : 1;
    Pending(i).Columns.EqualWidthColumns = true;
  });
  // This is the space between columns of equal width, 720 twips by default; like "cols" it undoes
  // an earlier switch to single widths.
  table.Add("colsx", [](TdxRtfImporter& i, int32_t v, bool h) {
    SetTwips<720>(i, v, h, [](S& s) -> int32_t& { return s.Columns.Space; });
    Pending(i).Columns.EqualWidthColumns = true;
  });
  // RTF numbers columns from 1; a number the reader keeps no record for is ignored.
  table.Add("colno", [](TdxRtfImporter& i, int32_t v, bool h) {
    // "colno1" selects index 0. A number that is missing, below 1 or above the limit changes
    // nothing, so the column selected before stays current.
    if (!h || v < 1 || v > limits::kMaxSectionColumns) return;
    Pending(i).CurrentColumnIndex = v - 1;
    Pending(i).Columns.EqualWidthColumns = false;
  });
  // "colsr" and "colw" act on the column chosen by the last "colno". In
  // "\cols2\colno1\colw3000\colsr500\colno2\colw5000" the first column gets 3000 and a gap of 500,
  // the second 5000, and the widths end up unequal.
  table.Add("colsr", [](TdxRtfImporter& i, int32_t v, bool) {
    Pending(i).SetCurrentColumnSpace(Twips(i, v));
    Pending(i).Columns.EqualWidthColumns = false;
  });
  table.Add("colw", [](TdxRtfImporter& i, int32_t v, bool) {
    Pending(i).SetCurrentColumnWidth(Twips(i, v));
    Pending(i).Columns.EqualWidthColumns = false;
  });
  table.Add("linebetcol", [](TdxRtfImporter& i, int32_t, bool) { Pending(i).Columns.DrawVerticalSeparator = true; });

  // Page numbering.
  table.Add("pgnstarts", [](TdxRtfImporter& i, int32_t v, bool h) {
    // Giving a start number, even the implied 1, also ends the numbering carried on from the
    // section before.
    Pending(i).PageNumbering.FirstPageNumber = h ? v : 1;
    Pending(i).PageNumbering.ContinueNumbering = false;
  });
  // This pair sets a flag of the pending formatting itself, separate from the ContinueNumbering
  // flag that "pgnstarts" clears, so neither keyword overwrites the other's.
  table.Add("pgncont", [](TdxRtfImporter& i, int32_t, bool) { Pending(i).RestartPageNumbering = false; });
  table.Add("pgnrestart", [](TdxRtfImporter& i, int32_t, bool) { Pending(i).RestartPageNumbering = true; });
  // The number is a heading level used for the chapter part of the page number; 0, also taken when
  // the number is missing, means no chapter part.
  table.Add("pgnhn", [](TdxRtfImporter& i, int32_t v, bool h) { Pending(i).PageNumbering.ChapterHeaderStyle = h ? v : 0; });
  // The hyphen is stored as the control character U+001F and not as '-', so code that compares or
  // prints the separator has to know this form. The other separators are stored as the visible
  // character.
  table.Add("pgnhnsh", ChapterSeparatorHandler<u'\u001F'>);
  table.Add("pgnhnsp", ChapterSeparatorHandler<u'.'>);
  table.Add("pgnhnsc", ChapterSeparatorHandler<u':'>);
  table.Add("pgnhnsm", ChapterSeparatorHandler<u'\u2014'>);
  table.Add("pgnhnsn", ChapterSeparatorHandler<u'\u2013'>);
  // The page number formats exclude one another; the last one read wins.
  table.Add("pgndec", PageNumberFormatHandler<F::Decimal>);
  table.Add("pgnucrm", PageNumberFormatHandler<F::UpperRoman>);
  table.Add("pgnlcrm", PageNumberFormatHandler<F::LowerRoman>);
  table.Add("pgnucltr", PageNumberFormatHandler<F::UpperLetter>);
  table.Add("pgnlcltr", PageNumberFormatHandler<F::LowerLetter>);
  table.Add("pgnbidia", PageNumberFormatHandler<F::ArabicAbjad>);
  table.Add("pgnbidib", PageNumberFormatHandler<F::ArabicAlpha>);
  table.Add("pgnchosung", PageNumberFormatHandler<F::Chosung>);
  table.Add("pgncnum", PageNumberFormatHandler<F::DecimalEnclosedCircle>);
  table.Add("pgndecd", PageNumberFormatHandler<F::DecimalFullWidth>);
  table.Add("pgnganada", PageNumberFormatHandler<F::Ganada>);
  table.Add("pgnhindia", PageNumberFormatHandler<F::HindiVowels>);
  table.Add("pgnhindib", PageNumberFormatHandler<F::HindiConsonants>);
  table.Add("pgnhindic", PageNumberFormatHandler<F::HindiNumbers>);
  table.Add("pgnhindid", PageNumberFormatHandler<F::HindiDescriptive>);
  table.Add("pgnthaia", PageNumberFormatHandler<F::ThaiLetters>);
  table.Add("pgnthaib", PageNumberFormatHandler<F::ThaiNumbers>);
  table.Add("pgnthaic", PageNumberFormatHandler<F::ThaiDescriptive>);
  table.Add("pgnvieta", PageNumberFormatHandler<F::VietnameseDescriptive>);

  // Line numbering.
  table.Add("linemod", [](TdxRtfImporter& i, int32_t v, bool h) { Pending(i).LineNumbering.Step = h ? v : 0; });
  // The default distance between line numbers and text is 360 twips, a quarter of an inch.
  table.Add("linex", [](TdxRtfImporter& i, int32_t v, bool h) { SetTwips<360>(i, v, h, [](S& s) -> int32_t& { return s.LineNumbering.Distance; }); });
  table.Add("linestarts", [](TdxRtfImporter& i, int32_t v, bool h) { Pending(i).LineNumbering.StartingLineNumber = h ? v : 1; });
  table.Add("linerestart", LineRestartHandler<R::NewSection>);
  table.Add("lineppage", LineRestartHandler<R::NewPage>);
  table.Add("linecont", LineRestartHandler<R::Continuous>);

  // Layout flags.
  table.Add("vertal", VerticalAlignmentHandler<V::Bottom>);
  table.Add("vertalb", VerticalAlignmentHandler<V::Bottom>);
  table.Add("vertalt", VerticalAlignmentHandler<V::Top>);
  table.Add("vertalc", VerticalAlignmentHandler<V::Center>);
  table.Add("vertalj", VerticalAlignmentHandler<V::Both>);
  // A direction the model does not know is ignored.
  table.Add("stextflow", [](TdxRtfImporter& i, int32_t v, bool h) {
    // Only the low byte counts, so 257 is read as 1. The mask also makes a negative number
    // positive, which is why the check below needs an upper bound only.
    const int32_t direction = h ? v & 0xFF : 0;
    if (direction <= int32_t(TextDirection::TopToBottomRightToLeftRotated))
      Pending(i).GeneralSectionInfo.TextDirection = TextDirection(direction);
  });
  // Decides whether the first page differs at all; "headerf" and "footerf" supply the text but do
  // not set this flag.
  table.Add("titlepg", [](TdxRtfImporter& i, int32_t, bool) { Pending(i).GeneralSectionInfo.DifferentFirstPage = true; });
  table.Add("sectunlocked", [](TdxRtfImporter& i, int32_t, bool) {
    Pending(i).GeneralSectionInfo.OnlyAllowEditingOfFormFields = true;
  });

  // Headers and footers of the section being read.
  table.Add("header", HeaderFooterHandler<true, T::Odd>);
  table.Add("headerr", HeaderFooterHandler<true, T::Odd>);
  // Left-hand pages are the even ones.
  table.Add("headerl", HeaderFooterHandler<true, T::Even>);
  table.Add("headerf", HeaderFooterHandler<true, T::First>);
  table.Add("footer", HeaderFooterHandler<false, T::Odd>);
  table.Add("footerr", HeaderFooterHandler<false, T::Odd>);
  table.Add("footerl", HeaderFooterHandler<false, T::Even>);
  table.Add("footerf", HeaderFooterHandler<false, T::First>);

  // Section note settings.
  table.Add("sftntj", NotePositionHandler<FootNotePosition::BelowText>);
  table.Add("sftnbj", NotePositionHandler<FootNotePosition::BottomOfPage>);
  table.Add("sftnstart", NoteStartHandler<false>);
  table.Add("saftnstart", NoteStartHandler<true>);
  // Restarting on each page exists for footnotes alone, so this line has no endnote partner, while
  // the other restart kinds come in pairs.
  table.Add("sftnrstpg", NoteRestartHandler<false, R::NewPage>);
  table.Add("sftnrestart", NoteRestartHandler<false, R::NewSection>);
  table.Add("saftnrestart", NoteRestartHandler<true, R::NewSection>);
  table.Add("sftnrstcont", NoteRestartHandler<false, R::Continuous>);
  table.Add("saftnrstcont", NoteRestartHandler<true, R::Continuous>);
  // Each number format has a footnote keyword and an endnote keyword; a row keeps the two names
  // and their handlers together, so that a format is not added for one kind of note only.
  struct Format {
    const char* footNote;
    const char* endNote;
    TdxTranslateKeywordEvent footHandler, endHandler;
  };
  const Format formats[] = {
      {"sftnnar", "saftnnar", NoteFormatHandler<false, F::Decimal>, NoteFormatHandler<true, F::Decimal>},
      {"sftnnalc", "saftnnalc", NoteFormatHandler<false, F::LowerLetter>, NoteFormatHandler<true, F::LowerLetter>},
      {"sftnnauc", "saftnnauc", NoteFormatHandler<false, F::UpperLetter>, NoteFormatHandler<true, F::UpperLetter>},
      {"sftnnrlc", "saftnnrlc", NoteFormatHandler<false, F::LowerRoman>, NoteFormatHandler<true, F::LowerRoman>},
      {"sftnnruc", "saftnnruc", NoteFormatHandler<false, F::UpperRoman>, NoteFormatHandler<true, F::UpperRoman>},
      {"sftnnchi", "saftnnchi", NoteFormatHandler<false, F::Chicago>, NoteFormatHandler<true, F::Chicago>},
      {"sftnnchosung", "saftnnchosung", NoteFormatHandler<false, F::Chosung>, NoteFormatHandler<true, F::Chosung>},
      {"sftnncnum", "saftnncnum", NoteFormatHandler<false, F::DecimalEnclosedCircle>,
       NoteFormatHandler<true, F::DecimalEnclosedCircle>},
      {"sftnndbar", "saftnndbar", NoteFormatHandler<false, F::DecimalFullWidth>, NoteFormatHandler<true, F::DecimalFullWidth>},
      {"sftnnganada", "saftnnganada", NoteFormatHandler<false, F::Ganada>, NoteFormatHandler<true, F::Ganada>},
  };
  // Each row makes two entries. The handlers differ only in the EndNote argument, which must match
  // the keyword's column or the format would go to the other kind of note.
  for (const Format& f : formats) {
    table.Add(f.footNote, f.footHandler);
    table.Add(f.endNote, f.endHandler);
  }
}
