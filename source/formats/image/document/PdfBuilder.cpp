// The builder's document structure, writing, information and paper sizes;
// the drawing operations are in PdfContent.cpp.
#include "formats/image/document/PdfBuilder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <random>

#include "formats/common/CivilDate.h"
#include "formats/common/SafeFileStream.h"
#include "formats/image/document/DocumentCommon.h"
#include "formats/image/document/DocumentLayers.h"

// The functions below index this table with the enum value itself, so a row out of order would
// give another size's name and points. The 0 x 0 row makes (0, 0) read back as iepAuto.
const std::array<TIOPDFPaperSizeRec, 13> IOPDFPaperSizes = {{
    {iepA0, "A0", 2380, 3368},
    {iepA1, "A1", 1684, 2380},
    {iepA2, "A2", 1190, 1684},
    {iepA3, "A3", 842, 1190},
    {iepA4, "A4", 595, 842},
    {iepA5, "A5", 421, 595},
    {iepA6, "A6", 297, 421},
    {iepB5, "B5", 501, 709},
    {iepLetter, "US Letter", 612, 792},
    {iepLegal, "US Legal", 612, 1008},
    {iepLedger, "US Ledger", 1224, 792},
    {iepTabloid, "US Tabloid", 792, 1224},
    {iepAuto, "Auto", 0, 0},
}};

namespace {

const char kAutomatic[] = "Automatic";

// Rounded halves to even, kept within the 32-bit range (0 for not-a-number).
int32_t RoundEven(double v) {
  // Not-a-number passes through clamp unchanged and has no defined conversion to an integer, so it
  // is caught first.
  if (std::isnan(v)) return 0;
  // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5
  // gives 4. The clamp comes before the cast because casting a double outside the range is
  // undefined.
  return int32_t(std::clamp(std::nearbyint(v), double(INT32_MIN), double(INT32_MAX)));
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// PDF text: PDFDocEncoding where every character is one of its printable
// Latin-1 positions, else UTF-16BE with a byte-order mark.
std::string PdfTextString(const std::u16string& text) {
  // One character outside the set switches the whole text: "é" alone stays the single byte E9,
  // while a text with the euro sign (U+20AC) becomes FE FF and then two bytes for each unit. A0
  // and AD are left out because PDFDocEncoding does not give them their Latin-1 meaning.
  bool latin = true;
  for (const char16_t c : text)
    if (!((c >= 0x20 && c <= 0x7E) || c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0xA1 && c <= 0xFF && c != 0xAD)))
      latin = false;
  std::string out;
  if (latin) {
    for (const char16_t c : text) out += char(c);
    return out;
  }
  out = "\xFE\xFF";
  // Surrogate pairs need no special care: their two units are written one after the other, high
  // byte first, as UTF-16BE wants.
  for (const char16_t c : text) {
    out += char(c >> 8);
    out += char(c & 0xFF);
  }
  return out;
}

std::string Two(int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); }

// "D:YYYYMMDDHHmmSS+hh'mm'" with the computer's current offset from UTC.
std::string PdfDate(TDateTime value) {
  // The clock is read even when a date is given, because the zone offset at the end comes from it.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int y = local.tm_year + 1900, mo = local.tm_mon + 1, d = local.tm_mday;
  int h = local.tm_hour, mi = local.tm_min, s = local.tm_sec;
  if (value != 0) {
    // The whole part of the serial is the day and the fraction the time: .25 is 21600 seconds,
    // 06:00:00. floor keeps the fraction positive for serials below zero too.
    const double days = std::floor(value);
    ktv::date::CivilFromSerial(int64_t(days), y, mo, d);
    // A fraction just under 1 can round to 86400; holding it at 86399 gives 23:59:59 instead of an
    // hour of 24.
    const int64_t seconds = std::clamp<int64_t>(std::llround((value - days) * 86400.0), 0, 86399);
    h = int(seconds / 3600);
    mi = int(seconds / 60 % 60);
    s = int(seconds % 60);
  }
  const long offset = local.tm_gmtoff;
  const long minutes = std::labs(offset) / 60;
  // The year field has exactly four digits, so 987 is written "0987".
  std::string year = std::to_string(std::clamp(y, 0, 9999));
  year.insert(0, 4 - year.size(), '0');
  // The sign is written separately and the minutes come from the absolute value: an offset of
  // -12600 seconds is 210 minutes and gives -03'30'.
  return "D:" + year + Two(mo) + Two(d) + Two(h) + Two(mi) + Two(s) + (offset < 0 ? "-" : "+") +
         Two(int(minutes / 60)) + "'" + Two(int(minutes % 60)) + "'";
}

// A fresh random identifier as 32 lower-case hexadecimal digits in "<>".
std::string FileIdentifier() {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string id = "<";
  for (int i = 0; i < 16; ++i) {
    uint8_t b = uint8_t(device());
    if (i == 6) b = uint8_t((b & 0x0F) | 0x40);  // version 4
    if (i == 8) b = uint8_t((b & 0x3F) | 0x80);  // variant
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id + ">";
}

// Returns the new object as a pointer to the base class, the form in which dictionaries and arrays
// are given their entries here.
template <typename T, typename... A>
std::unique_ptr<TIEPDFObject> Make(A&&... args) {
  return std::make_unique<T>(std::forward<A>(args)...);
}

}  // namespace

int32_t IEPixelsToPdfPoints(double pixels) { return RoundEven(pixels / 110.0 * 72.0); }

void IEPaperSizeToPoints(TIOPDFPaperSize size, TIEPageLayout layout, int32_t& width, int32_t& height) {
  width = height = 0;
  // iepUnknown equals the number of rows, so this test catches it along with larger values and
  // leaves 0 x 0.
  if (size >= IOPDFPaperSizes.size()) return;
  width = IOPDFPaperSizes[size].Width;
  height = IOPDFPaperSizes[size].Height;
  if (layout == ielLandscape) std::swap(width, height);
}

TIOPDFPaperSize IEPointsToPaperSize(int32_t width, int32_t height) {
  // The orientation counts: 595 x 842 is A4, but 842 x 595 matches no row. 1224 x 792 and 792 x
  // 1224 have rows of their own, US Ledger and US Tabloid.
  for (const TIOPDFPaperSizeRec& row : IOPDFPaperSizes)
    if (row.Width == width && row.Height == height) return row.Size;
  return iepUnknown;
}

std::string IEPaperSizeToStr(TIOPDFPaperSize size) {
  // Tested before the table because the row itself is named "Auto". IEStrToPaperSize accepts both
  // spellings.
  if (size == iepAuto) return kAutomatic;
  return size < IOPDFPaperSizes.size() ? IOPDFPaperSizes[size].Name : "";
}

TIOPDFPaperSize IEStrToPaperSize(const std::string& text, TIOPDFPaperSize fallback) {
  if (IESameText(text, kAutomatic)) return iepAuto;
  for (const TIOPDFPaperSizeRec& row : IOPDFPaperSizes)
    if (IESameText(text, row.Name)) return row.Size;
  return fallback;
}

TIOPDFPaperSize IECalcPaperSize(double widthInches, double heightInches, bool metric) {
  // Sorting the two sides makes the orientation irrelevant: 11 x 8.5 inches and 8.5 x 11 both
  // become 612 x 792.
  const int32_t a = RoundEven(widthInches * 72), b = RoundEven(heightInches * 72);
  const int32_t w = std::min(a, b), h = std::max(a, b);
  static const TIOPDFPaperSize kMetric[] = {iepA0, iepA1, iepA2, iepA3, iepA4, iepA5, iepA6, iepB5};
  static const TIOPDFPaperSize kUS[] = {iepTabloid, iepLegal, iepLetter};
  const std::span<const TIOPDFPaperSize> order = metric ? std::span<const TIOPDFPaperSize>(kMetric)
                                                        : std::span<const TIOPDFPaperSize>(kUS);
  // Takes the first listed size whose sides both fit within the measured ones. For 612 x 792, US
  // Tabloid is too wide and US Legal too tall, so US Letter is returned.
  for (const TIOPDFPaperSize size : order)
    if (IOPDFPaperSizes[size].Width <= w && IOPDFPaperSizes[size].Height <= h) return size;
  return iepUnknown;
}

TDateTime PdfDateToDateTime(const std::string& text) {
  std::string t = text;
  // For a text of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased. The min in the next step then keeps the erase valid on the empty text.
  t.erase(t.find_last_not_of(' ') + 1);
  t.erase(0, std::min(t.size(), t.find_first_not_of(' ')));
  if (t.size() > 2 && t[1] == ':') t.erase(0, 2);
  // All fourteen digits are needed; a date without a time, such as "D:20240131", gives 0.
  if (t.size() < 14) return 0;
  for (size_t i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return 0;
  // stoi cannot throw here, as the loop above has proved every position a digit and each field has
  // four digits at most.
  auto num = [&](size_t at, size_t n) { return std::stoi(t.substr(at, n)); };
  const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before the next test uses it as an index into kDays.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return 0;
  if (d > kDays[mo - 1] + (mo == 2 && ktv::date::IsLeapYear(y) ? 1 : 0)) return 0;
  // Whole days plus the fraction of the day: 12:00:00 is 43200 seconds and adds 0.5. This is the
  // reverse of the split in PdfDate, apart from the zone.
  return double(ktv::date::SerialFromCivil(y, mo, d)) + (h * 3600 + mi * 60 + s) / 86400.0;
}

TIOPDFPaperSize IEGetPSPaperSize(const TIOParams& params) {
  return IEPointsToPaperSize(params.PS_PaperWidth(), params.PS_PaperHeight());
}

void IESetPSPaperSize(TIOParams& params, TIOPDFPaperSize size) {
  if (size == iepUnknown) return;
  int32_t w = 0, h = 0;
  IEPaperSizeToPoints(size, ielPortrait, w, h);
  params.SetPS_PaperWidth(w);
  params.SetPS_PaperHeight(h);
}

TIOPDFPaperSize IEGetPDFPaperSize(const TIOParams& params) {
  return IEPointsToPaperSize(params.PDF_PaperWidth(), params.PDF_PaperHeight());
}

void IESetPDFPaperSize(TIOParams& params, TIOPDFPaperSize size, TIEPageLayout layout) {
  if (size == iepUnknown) return;
  int32_t w = 0, h = 0;
  IEPaperSizeToPoints(size, ielPortrait, w, h);
  // US Ledger and US Tabloid are the same sheet in its two orientations, so swapping the sides of
  // one would store the other.
  if (layout == ielLandscape && size != iepLedger && size != iepTabloid) std::swap(w, h);
  params.SetPDF_PaperWidth(w);
  params.SetPDF_PaperHeight(h);
}

// The builder.

TIEPDFBuilder::TIEPDFBuilder() {
  // The creation order fixes the object numbers: catalog 1, resources 2, information 3. Page and
  // image objects follow from 4.
  auto catalog = std::make_unique<TIEPDFDictionaryObject>();
  catalog->Add("Type", Make<TIEPDFNameObject>("Catalog"));
  catalog_ = Own(std::move(catalog));
  AddIndirectObject(catalog_);

  auto resources = std::make_unique<TIEPDFDictionaryObject>();
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(Make<TIEPDFNameObject>("PDF"));
  procSet->Add(Make<TIEPDFNameObject>("ImageB"));
  resources->Add("ProcSet", std::move(procSet));
  // These three must exist from the start: the drawing operations look them up and add to them
  // without testing for null. Since all pages refer to this one resource dictionary, a font or
  // opacity state registered once serves the whole document.
  for (const char* key : {"XObject", "Font", "ExtGState"}) resources->Add(key, Make<TIEPDFDictionaryObject>());
  resources_ = Own(std::move(resources));
  AddIndirectObject(resources_);

  info_ = Own(std::make_unique<TIEPDFDictionaryObject>());
  AddIndirectObject(info_);
}

TIEPDFBuilder::~TIEPDFBuilder() = default;

template <typename T>
T* TIEPDFBuilder::Own(std::unique_ptr<T> object) {
  // owned_ holds the object until the builder goes. The raw pointer stays valid when the vector
  // grows, since just the unique_ptr moves and not the object.
  T* raw = object.get();
  owned_.push_back(std::move(object));
  return raw;
}

int32_t TIEPDFBuilder::AddIndirectObject(TIEPDFObject* object) {
  indirectObjects_.push_back(object);
  // Taken after the push, so numbering starts at 1; number 0 belongs to the free entry of the
  // cross-reference table. SaveToStream relies on the vector order being the number order.
  object->Index = int32_t(indirectObjects_.size());
  return object->Index;
}

int TIEPDFBuilder::AddPage(int32_t paperWidth, int32_t paperHeight) {
  auto mediaBox = std::make_unique<TIEPDFArrayObject>();
  for (const int32_t v : {0, 0, paperWidth, paperHeight}) mediaBox->Add(Make<TIEPDFIntegerObject>(v));
  TIEPDFStreamObject* content = Own(std::make_unique<TIEPDFStreamObject>());
  // The content stream must have its number before the page refers to it. On a new builder the
  // first page gets content object 4 and page object 5.
  AddIndirectObject(content);
  contentStreams_.push_back(content);

  auto page = std::make_unique<TIEPDFDictionaryObject>();
  page->Add("Type", Make<TIEPDFNameObject>("Page"));
  page->Add("Resources", Make<TIEPDFRefObject>(resources_->Index));
  page->Add("MediaBox", std::move(mediaBox));
  page->Add("Contents", Make<TIEPDFRefObject>(content->Index));
  TIEPDFDictionaryObject* raw = Own(std::move(page));
  AddIndirectObject(raw);
  // pages_, contentStreams_ and pagesSizes_ grow together, one entry for each page, so one index
  // serves all three. The page's Parent entry is still absent; SaveToStream adds it once the tree
  // has a number.
  pages_.push_back(raw);
  pagesSizes_.emplace_back(paperWidth, paperHeight);
  pageIndex_ = int(pages_.size()) - 1;
  return pageIndex_;
}

int TIEPDFBuilder::AddPage(TIOPDFPaperSize size, TIEPageLayout layout) {
  int32_t w = 0, h = 0;
  IEPaperSizeToPoints(size, layout, w, h);
  return AddPage(w, h);
}

int TIEPDFBuilder::AddPageWithImage(TIEBitmap& bitmap, TIOParams& params, TProgressRec* progress) {
  std::atomic<bool> aborting{false};
  TProgressRec none;
  // Used when the caller passes no progress record, so that the rest of the method can work
  // through p without testing.
  NullProgressRec(aborting, true, none);
  TProgressRec& p = progress ? *progress : none;
  if (bitmap.IsEmpty()) {
    p.Abort();
    return -1;
  }
  // Held in 64 bits so that doubling it and adding or subtracting a paper side cannot overflow
  // before Clamp32.
  const int64_t margin = params.PDF_PageMargin();
  int32_t width = params.PDF_PaperWidth(), height = params.PDF_PaperHeight();
  // One side below 1 is enough to replace both. A bitmap of 1100 x 550 pixels with margin 10 gives
  // 720 + 20 by 360 + 20, a page of 740 x 380.
  if (width < 1 || height < 1) {
    width = Clamp32(IEPixelsToPdfPoints(bitmap.Width()) + 2 * margin);
    height = Clamp32(IEPixelsToPdfPoints(bitmap.Height()) + 2 * margin);
  }
  const TIEPDFImageOptions options = params.PDF_ImageOptions();
  // The area is the paper less the margin on both sides. The result is relative to that area,
  // which is why AddImage below gets the margin added back.
  const TIERect place = IEGetImageRectWithinArea(bitmap.Width(), bitmap.Height(), Clamp32(width - 2 * margin),
                                                 Clamp32(height - 2 * margin), !(options & iepioShrinkOnly),
                                                 (options & iepioCentered) != 0);
  // The page is added before the room is tested, so an image that does not fit inside the margins
  // leaves a blank page whose index is returned. An empty bitmap above adds no page.
  const int page = AddPage(width, height);
  if (place.Width() <= 0 || place.Height() <= 0) {
    p.Abort();  // no room inside the margins
    return page;
  }
  AddImage(double(margin + place.Left), double(margin + place.Top), place.Width(), place.Height(), bitmap, 0, 1.0, params, p);
  return page;
}

int TIEPDFBuilder::AddPageWithLayers(const std::vector<IIEDocumentLayer*>& layers, TIOParams& params,
                                     TProgressRec* progress) {
  std::atomic<bool> aborting{false};
  TProgressRec none;
  NullProgressRec(aborting, true, none);
  TProgressRec& p = progress ? *progress : none;
  const double margin = params.PDF_PageMargin();
  int32_t width = params.PDF_PaperWidth(), height = params.PDF_PaperHeight();
  if (width <= 0 || height <= 0) {
    if (layers.empty() || !layers[0]) {
      p.Abort();
      return -1;
    }
    // The first layer gives the page size even when it is hidden or a mask. The margin enlarges
    // this computed page and is not applied to the layers, which place themselves.
    width = IEPixelsToPdfPoints(layers[0]->Width() + 2 * margin);
    height = IEPixelsToPdfPoints(layers[0]->Height() + 2 * margin);
  }
  const int page = AddPage(width, height);
  int32_t lastPercent = -1;
  for (size_t i = 0; i < layers.size(); ++i) {
    IIEDocumentLayer* layer = layers[i];
    if (!layer || !layer->Visible() || layer->IsMask()) continue;
    // Dividing by one more than the number of layers keeps the value below 100: three layers
    // report 0, 25 and 50. Skipped layers still count in the index.
    DoProgress(p, int32_t(std::lround(double(i) * 100.0 / double(layers.size() + 1))), lastPercent);
    // The layer draws on the current page, which the AddPage call above has just set.
    layer->AddToPDF(*this);
  }
  return page;
}

TIEPDFStreamObject* TIEPDFBuilder::GetPageContentStream(int index) {
  return index >= 0 && index < int(contentStreams_.size()) ? contentStreams_[size_t(index)] : nullptr;
}

void TIEPDFBuilder::AddContent(int pageIndex, const std::string& text) {
  // An index without a page is ignored, so drawing text sent through Append before the first
  // AddPage, with pageIndex_ at -1, has no effect.
  if (TIEPDFStreamObject* content = GetPageContentStream(pageIndex)) content->AddContent(text);
}

void TIEPDFBuilder::SetInfoTags(const std::u16string& title, const std::u16string& author,
                                const std::u16string& subject, const std::u16string& keywords,
                                const std::u16string& creator, const std::u16string& producer,
                                TDateTime creationDateTime) {
  // A later call replaces the entries of an earlier one, including those whose text is now empty.
  info_->Clear();
  const std::pair<const char*, const std::u16string*> texts[] = {{"Title", &title},     {"Author", &author},
                                                                 {"Subject", &subject}, {"Keywords", &keywords},
                                                                 {"Creator", &creator}, {"Producer", &producer}};
  for (const auto& [key, text] : texts)
    if (!text->empty()) info_->Add(key, Make<TIEPDFStringObject>(PdfTextString(*text)));
  const std::string date = PdfDate(creationDateTime);
  info_->Add("CreationDate", Make<TIEPDFStringObject>(date));
  info_->Add("ModDate", Make<TIEPDFStringObject>(date));
}

void TIEPDFBuilder::SaveToStream(TStream& stream, const std::u16string& title, const std::u16string& author,
                                 const std::u16string& subject, const std::u16string& keywords,
                                 const std::u16string& creator, const std::u16string& producer,
                                 TDateTime creationDateTime) {
  // The information dictionary is object 3 and is written early in the loop below, so it must be
  // complete first.
  SetInfoTags(title, author, subject, keywords, creator, producer, creationDateTime);
  // The page tree, made once, is the last object.
  if (!catalog_->Find("Pages")) {
    auto tree = std::make_unique<TIEPDFDictionaryObject>();
    tree->Add("Type", Make<TIEPDFNameObject>("Pages"));
    auto kids = std::make_unique<TIEPDFArrayObject>();
    for (TIEPDFDictionaryObject* page : pages_) kids->Add(Make<TIEPDFRefObject>(page->Index));
    tree->Add("Kids", std::move(kids));
    tree->Add("Count", Make<TIEPDFIntegerObject>(int32_t(pages_.size())));
    TIEPDFDictionaryObject* raw = Own(std::move(tree));
    AddIndirectObject(raw);
    // The parent link can be added only now, because the tree gets its number here, after the
    // pages.
    for (TIEPDFDictionaryObject* page : pages_) page->Add("Parent", Make<TIEPDFRefObject>(raw->Index));
    catalog_->Add("Pages", Make<TIEPDFRefObject>(raw->Index));
  }

  // Offsets in a PDF count from its header, so a document that starts in the middle of a stream
  // needs the start position taken off each one.
  const int64_t base = stream.Position();
  // The four bytes above 127 in the second line mark the file as binary for programs that transfer
  // it. The size less one leaves out the closing zero of the literal.
  static const char kHeader[] = "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n";
  stream.WriteBuffer(kHeader, int64_t(sizeof kHeader - 1));
  std::vector<int64_t> offsets;
  offsets.reserve(indirectObjects_.size());
  for (TIEPDFObject* object : indirectObjects_) {
    // Taken before the "n 0 obj" line, since that is where a cross-reference entry must point.
    // Position keeps the absolute place, while offsets holds the one relative to the header.
    const int64_t at = stream.Position();
    const std::string head = IEFormatInt(object->Index) + " 0 obj\n";
    stream.WriteBuffer(head.data(), int64_t(head.size()));
    object->Write(stream);
    static const char kEnd[] = "\nendobj\n";
    stream.WriteBuffer(kEnd, int64_t(sizeof kEnd - 1));
    object->Position = at;
    offsets.push_back(at - base);
  }

  const int64_t xref = stream.Position() - base;
  // One more than the objects, for entry 0, the head of the free list written as the first row.
  const size_t count = indirectObjects_.size() + 1;
  std::string tail = "xref\n0 " + IEFormatInt(int64_t(count)) + "\n0000000000 65535 f \n";
  for (const int64_t offset : offsets) {
    // Each entry must be exactly 20 bytes, as readers find entry n by multiplication. Offset 17
    // becomes ten digits, 0000000017, then the generation, the letter n, a space and the line
    // feed.
    std::string digits = IEFormatInt(offset);
    if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
    tail += digits + " 00000 n \n";
  }
  // Both halves of the ID are the same in a newly made file; the second is meant to change when a
  // file is updated.
  const std::string id = FileIdentifier();
  tail += "trailer\n<< /Size " + IEFormatInt(int64_t(count)) + "\n/Root " + IEFormatInt(catalog_->Index) +
          " 0 R\n/Info " + IEFormatInt(info_->Index) + " 0 R\n/ID [" + id + " " + id + "]>>\nstartxref\n" +
          IEFormatInt(xref) + "\n%%EOF\n";
  stream.WriteBuffer(tail.data(), int64_t(tail.size()));
}

void TIEPDFBuilder::SaveToFile(const std::string& fileName, const std::u16string& title,
                               const std::u16string& author, const std::u16string& subject,
                               const std::u16string& keywords, const std::u16string& creator,
                               const std::u16string& producer, TDateTime creationDateTime) {
  TSafeFileStream file(fileName);
  SaveToStream(file, title, author, subject, keywords, creator, producer, creationDateTime);
  // Comes after the whole write: an exception in SaveToStream leaves before it, and a commit that
  // reports failure is turned into an exception as well.
  if (!file.Commit()) throw EWriteError();
}

double TIEPDFBuilder::PageHeight() const {
  // Gives 0 without a page; the drawing operations test pageIndex_ before they rely on the height.
  return pageIndex_ >= 0 ? pagesSizes_[size_t(pageIndex_)].second : 0;
}

void TIEPDFBuilder::Append(const std::string& text) { AddContent(pageIndex_, text); }
