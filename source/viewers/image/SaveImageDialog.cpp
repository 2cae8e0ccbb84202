/*
 * Lets the user pick a file name and format for an image and edit the options of that format. A
 * table describes the options, with one row per control and functions that read and write the
 * value in TIOParams. EditFormatOptions builds a dialog from the rows of one extension and writes
 * the answers back through the same rows. The save dialog embeds a Qt file dialog, and its
 * selected name filter decides which extension is edited. The extensions in the filter text and in
 * the table must therefore agree.
 */
#include "viewers/image/SaveImageDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <functional>
#include <vector>

#include "formats/image/metadata/IOParams.h"
#include "viewers/image/RedorIvDialogs.h"

namespace {

// One option of a format: a number, or a choice among named values.
struct FormatOption {
  // Compared with the extension from the name filter, ignoring case. The key names the control in
  // the dialog, so it must be unique within one extension but may repeat across formats, as
  // "compression" does.
  const char* extension;
  const char* key;
  const char* label;
  double min = 0, max = 0;  // a number when choices is empty
  // The text of a pair is both the key and the visible label; the number is what get returns and
  // set receives.
  std::vector<std::pair<const char*, int>> choices = {};
  // Values travel as int whatever their real type, so the rows cast flags and enums on the way in
  // and out.
  std::function<int(const TIOParams&)> get = nullptr;
  std::function<void(TIOParams&, int)> set = nullptr;
};

// The numbers match a bool cast to int, so a flag read through get finds its entry directly.
const std::vector<std::pair<const char*, int>> kNoYes = {{"no", 0}, {"yes", 1}};

// Bits per sample and samples per pixel as one number, bits * 10 + samples.
int Depth(const TIOParams& p) { return p.BitsPerSample() * 10 + p.SamplesPerPixel(); }
// Undoes Depth: 83 becomes 8 bits and 3 samples, 11 becomes 1 and 1, and 163 becomes 16 and 3.
// This holds while there are fewer than 10 samples per pixel.
void SetDepth(TIOParams& p, int depth) {
  p.SetBitsPerSample(depth / 10);
  p.SetSamplesPerPixel(depth % 10);
}

// The table is built once, on the first call, and stays in place, so pointers to its rows remain
// valid. The order of the rows is the order of the controls in the dialog.
const std::vector<FormatOption>& FormatOptions() {
  // Some rows do not give back exactly what they read. TIFF ZIP is shown as deflate and stored as
  // deflate on OK. GIF holds the bits to 1 to 8 with one sample, so 8 bits with 3 samples reads as
  // 81, the "256" entry. The JPEG 2000 rate is a whole percentage, so 0.256 is shown as 26 and
  // stored as 0.26.
  static const std::vector<FormatOption> options = {
      {"jpeg", "quality", "Quality", 1, 100, {}, [](auto& p) { return p.JPEG_Quality(); },
       [](auto& p, int v) { p.SetJPEG_Quality(v); }},
      {"jpeg", "progressive", "Progressive", 0, 0, kNoYes, [](auto& p) { return int(p.JPEG_Progressive()); },
       [](auto& p, int v) { p.SetJPEG_Progressive(v != 0); }},
      {"jpeg", "optimize", "Optimal Huffman tables", 0, 0, kNoYes, [](auto& p) { return int(p.JPEG_OptimalHuffman()); },
       [](auto& p, int v) { p.SetJPEG_OptimalHuffman(v != 0); }},
      {"jpeg", "smooth", "Smoothing", 0, 100, {}, [](auto& p) { return p.JPEG_Smooth(); },
       [](auto& p, int v) { p.SetJPEG_Smooth(v); }},
      {"jpeg", "subsampling", "Colour subsampling", 0, 0,
       {{"420", ioJPEG_HIGH}, {"422", ioJPEG_MEDIUM}, {"444", ioJPEG_NONE}},
       [](auto& p) { return int(p.JPEG_CromaSubsampling()); },
       [](auto& p, int v) { p.SetJPEG_CromaSubsampling(TIOJPEGCromaSubsampling(v)); }},
      {"jpeg", "dct", "DCT method", 0, 0, {{"islow", ioJPEG_ISLOW}, {"ifast", ioJPEG_IFAST}, {"float", ioJPEG_FLOAT}},
       [](auto& p) { return int(p.JPEG_DCTMethod()); },
       [](auto& p, int v) { p.SetJPEG_DCTMethod(TIOJPEGDctMethod(v)); }},
      {"png", "compression", "Compression (0-9)", 0, 9, {}, [](auto& p) { return p.PNG_Compression(); },
       [](auto& p, int v) { p.SetPNG_Compression(v); }},
      {"png", "interlaced", "Interlaced", 0, 0, kNoYes, [](auto& p) { return int(p.PNG_Interlaced()); },
       [](auto& p, int v) { p.SetPNG_Interlaced(v != 0); }},
      {"png", "filter", "Filter", 0, 0,
       {{"none", ioPNG_FILTER_NONE}, {"sub", ioPNG_FILTER_SUB}, {"up", ioPNG_FILTER_UP}, {"average", ioPNG_FILTER_AVG},
        {"paeth", ioPNG_FILTER_PAETH}, {"all", ioPNG_FILTER_ALL}},
       [](auto& p) { return int(p.PNG_Filter()); }, [](auto& p, int v) { p.SetPNG_Filter(TIOPNGFilter(v)); }},
      {"bmp", "compression", "Compression", 0, 0, {{"none", ioBMP_UNCOMPRESSED}, {"rle", ioBMP_RLE}},
       [](auto& p) { return int(p.BMP_Compression()); },
       [](auto& p, int v) { p.SetBMP_Compression(TIOBMPCompression(v)); }},
      {"bmp", "bits", "Bits per pixel", 0, 0, {{"1", 11}, {"4", 41}, {"8", 81}, {"24", 83}, {"32", 84}}, Depth, SetDepth},
      {"tiff", "compression", "Compression", 0, 0,
       {{"none", ioTIFF_UNCOMPRESSED}, {"lzw", ioTIFF_LZW}, {"deflate", ioTIFF_DEFLATE}, {"packbits", ioTIFF_PACKBITS},
        {"jpeg", ioTIFF_JPEG}, {"g3", ioTIFF_G3FAX1D}, {"g4", ioTIFF_G4FAX}},
       [](auto& p) { return int(p.TIFF_Compression() == ioTIFF_ZIP ? ioTIFF_DEFLATE : p.TIFF_Compression()); },
       [](auto& p, int v) { p.SetTIFF_Compression(TIOTIFFCompression(v)); }},
      {"tiff", "jpegquality", "JPEG quality", 1, 100, {}, [](auto& p) { return p.TIFF_JPEGQuality(); },
       [](auto& p, int v) { p.SetTIFF_JPEGQuality(v); }},
      {"tiff", "ziplevel", "Deflate level (0 fast - 2 best)", 0, 2, {}, [](auto& p) { return p.TIFF_ZIPCompression(); },
       [](auto& p, int v) { p.SetTIFF_ZIPCompression(v); }},
      {"tiff", "byteorder", "Byte order", 0, 0, {{"little", ioLittleEndian}, {"big", ioBigEndian}},
       [](auto& p) { return int(p.TIFF_ByteOrder()); }, [](auto& p, int v) { p.SetTIFF_ByteOrder(TIOByteOrder(v)); }},
      {"tiff", "bigtiff", "BigTIFF", 0, 0, kNoYes, [](auto& p) { return int(p.TIFF_BigTIFF()); },
       [](auto& p, int v) { p.SetTIFF_BigTIFF(v != 0); }},
      {"gif", "colors", "Colours", 0, 0,
       {{"2", 11}, {"4", 21}, {"8", 31}, {"16", 41}, {"32", 51}, {"64", 61}, {"128", 71}, {"256", 81}},
       [](auto& p) { return std::clamp(p.BitsPerSample(), 1, 8) * 10 + 1; }, SetDepth},
      {"gif", "interlaced", "Interlaced", 0, 0, kNoYes, [](auto& p) { return int(p.GIF_Interlaced()); },
       [](auto& p, int v) { p.SetGIF_Interlaced(v != 0); }},
      {"psd", "large", "Large document (PSB)", 0, 0, kNoYes, [](auto& p) { return int(p.PSD_LargeDocumentFormat()); },
       [](auto& p, int v) { p.SetPSD_LargeDocumentFormat(v != 0); }},
      {"svg", "image", "Embedded image", 0, 0, {{"png", 8}, {"jpeg", 3}},
       [](auto& p) { return p.SVG_ImageCompression(); }, [](auto& p, int v) { p.SetSVG_ImageCompression(v); }},
      {"jp2", "rate", "Rate (percent of the raw size)", 1, 100, {},
       [](auto& p) { return int(std::lround(p.J2000_Rate() * 100)); },
       [](auto& p, int v) { p.SetJ2000_Rate(v / 100.0); }},
      {"jp2", "colorspace", "Colour space", 0, 0,
       {{"grey", ioJ2000_GRAYLEV}, {"rgb", ioJ2000_RGB}, {"ycbcr", ioJ2000_YCbCr}},
       [](auto& p) { return int(p.J2000_ColorSpace()); },
       [](auto& p, int v) { p.SetJ2000_ColorSpace(TIOJ2000ColorSpace(v)); }},
      {"pxm", "format", "Format", 0, 0, {{"pbm", 11}, {"pgm", 81}, {"ppm", 83}}, Depth, SetDepth},
  };
  return options;
}

}  // namespace

// The parts are split at ";;" and each must end in a single mask such as "(*.png)", because
// SelectedExtension takes the extension from it. An entry without rows in the table, such as ico,
// simply has no options to edit.
QString ImageSaveFilter() {
  return QStringLiteral(
      "JPEG Image (*.jpeg);;Portable Network Graphics (*.png);;Windows Bitmap (*.bmp);;TIFF Image (*.tiff);;"
      "GIF Image (*.gif);;Photoshop PSD (*.psd);;Scalable Vector Graphics (*.svg);;JPEG2000 (*.jp2);;"
      "Windows Icon (*.ico);;Portable Pixmap (*.pxm)");
}

// Returns false, with params and *depthChanged untouched, when the format has no options or the
// dialog is cancelled. The caller therefore has to set its flag before the call.
bool EditFormatOptions(TIOParams& params, const QString& extension, QWidget* parent, bool* depthChanged) {
  std::vector<const FormatOption*> options;
  for (const FormatOption& o : FormatOptions())
    if (extension.compare(QLatin1String(o.extension), Qt::CaseInsensitive) == 0) options.push_back(&o);
  if (options.empty()) return false;
  TIEValuesDialog dialog(QStringLiteral("RedorIvFormatOptions"), QObject::tr("Format options"), parent);
  for (const FormatOption* o : options) {
    const int value = o->get(params);
    if (o->choices.empty()) {
      // The current value is brought into the range of the control first: a JPEG quality of 0 is
      // shown as 1, and OK then stores 1.
      dialog.AddNumber(QLatin1String(o->key), QObject::tr(o->label), o->min, o->max, std::clamp<double>(value, o->min, o->max));
      continue;
    }
    QStringList keys;
    // The first choice is the fallback when the current value matches none of them, and OK then
    // stores it.
    int current = 0;
    for (size_t i = 0; i < o->choices.size(); ++i) {
      keys << QLatin1String(o->choices[i].first);
      if (o->choices[i].second == value) current = int(i);
    }
    dialog.AddChoice(QLatin1String(o->key), QObject::tr(o->label), keys, keys, current);
  }
  if (!ktv::platform::CurrentDialogs().RunModal(dialog)) return false;
  // The depth is taken before anything is written, for the comparison at the end.
  const int depth = Depth(params);
  for (const FormatOption* o : options) {
    if (o->choices.empty()) {
      // Rows are written back whether or not the user changed them. Rounding, not truncating,
      // keeps a value just below a whole number from losing 1.
      o->set(params, int(std::lround(dialog.Number(QLatin1String(o->key)))));
      continue;
    }
    const QString chosen = dialog.Choice(QLatin1String(o->key));
    for (const auto& [key, value] : o->choices)
      if (chosen == QLatin1String(key)) o->set(params, value);
  }
  // Compares results, not clicks: going from 83 to 41 reports a change, while choosing the same
  // depth again does not.
  if (depthChanged) *depthChanged = Depth(params) != depth;
  return true;
}

TSaveRedorIvDialog::TSaveRedorIvDialog(TIOParams& params, const QString& fileName, QWidget* parent)
    : QDialog(parent), params_(params) {
  setObjectName(QStringLiteral("SaveRedorIvDialog1"));
  setWindowTitle(tr("Save image"));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  files_ = new QFileDialog(this);
  // A dialog made with no window type becomes a window of its own: this one
  // is a part of the save dialog.
  files_->setWindowFlags(Qt::Widget);
  // A native dialog is a separate system window and could not sit in this layout, so Qt's own
  // widget version is required.
  files_->setOption(QFileDialog::DontUseNativeDialog);
  files_->setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile accepts a name that does not exist yet, which saving needs.
  files_->setFileMode(QFileDialog::AnyFile);
  files_->setNameFilters(ImageSaveFilter().split(QStringLiteral(";;")));
  if (!fileName.isEmpty()) files_->selectFile(fileName);
  layout->addWidget(files_);
  auto* advanced = new QPushButton(tr("Format options..."), this);
  advanced->setObjectName(QStringLiteral("ButtonAdvanced"));
  layout->addWidget(advanced, 0, Qt::AlignLeft);
  connect(advanced, &QPushButton::clicked, this, [this] { Advanced(); });
  // The file dialog has asked about replacing a file before it says so.
  connect(files_, &QFileDialog::fileSelected, this, [this](const QString& file) {
    chosen_ = file;
    accept();
  });
  // The embedded dialog brings its own save and cancel buttons. They close only the inner widget,
  // so both outcomes are passed on to end the outer dialog.
  connect(files_, &QFileDialog::rejected, this, &QDialog::reject);
}

// "TIFF Image (*.tiff)" gives "tiff". A filter that does not fit the pattern gives an empty
// string, for which EditFormatOptions finds no rows and returns false.
QString TSaveRedorIvDialog::SelectedExtension() const {
  static const QRegularExpression mask(QStringLiteral("\\(\\*\\.(\\w+)\\)"));
  return mask.match(files_->selectedNameFilter()).captured(1);
}

void TSaveRedorIvDialog::Advanced() {
  bool depth = false;
  // The flag is only ever set here, so a later visit that leaves the depth alone does not cancel
  // an earlier choice.
  if (EditFormatOptions(params_, SelectedExtension(), this, &depth) && depth) depthChosen_ = true;
}

// "file:<path>" accepts that path directly, without the file dialog and its question about
// replacing. "advanced:<ext>" edits the options and then runs this dialog again, so its result is
// that of the answer that follows. Anything else, including "file:" with no path, rejects.
bool TSaveRedorIvDialog::ApplyScriptedAnswer(const QString& answer) {
  if (answer.startsWith(QLatin1String("file:")) && answer.size() > 5) {
    chosen_ = answer.mid(5);
    accept();
    return true;
  }
  if (answer.startsWith(QLatin1String("advanced:"))) {
    const QString extension = answer.mid(9);
    // The filter is selected before Advanced runs, because that method reads the extension from
    // it. Matching with both brackets compares the whole extension, so "jp" does not select
    // "(*.jp2)". An unknown extension leaves the current filter in use.
    for (const QString& filter : files_->nameFilters())
      if (filter.contains(QStringLiteral("(*.") + extension + QLatin1Char(')'), Qt::CaseInsensitive))
        files_->selectNameFilter(filter);
    Advanced();
    // The dialog stays open for the next answer.
    return ktv::platform::CurrentDialogs().RunModal(*this);
  }
  reject();
  return false;
}
