/*
 * Builds two modal dialogs and the list of library credits that one of them shows. UsedLibraries
 * collects the rows, asking some libraries for their version at run time and taking other versions
 * from build-time macros; CreditsHtml joins the rows into one rich-text sentence. The TFormAbout
 * constructor calls both once, so a media source set after the box exists no longer changes what
 * it lists. The Show functions create the form through EnsureForm, let FormShow or ShowInfo
 * refresh texts and sizes, and then run it modally.
 */
#include "app/shell/FormAbout.h"

#include "app/shell/FormInstance.h"
#include "app/shell/FormMain.h"
#include "components/imaging/pdf/PdfDocument.h"
#include "components/sevenzip/SevenZipLibrary.h"
#include "core/ScreenPlacement.h"
#include "core/StringUtils.h"
#include "formats/common/SystemLibrary.h"
#include "platform/system/Dialogs.h"
#include "platform/system/Process.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <exception>

#include <archive.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <openssl/crypto.h>
#include <unicode/uversion.h>
#include <zlib.h>
// Must stand before pcre2.h: it makes the unsuffixed pcre2_config the 16-bit one, whose version
// text PcreVersion reads as UTF-16.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

// Two steps are needed because # does not expand its argument. The outer macro expands first, so a
// version macro defined as 2.1.5 gives "2.1.5"; a single step would give the macro's own name.
#define KTV_STRINGIZE2(x) #x
#define KTV_STRINGIZE(x) KTV_STRINGIZE2(x)

namespace ktv::shell {

// Both stay null until EnsureForm fills them, and become null again when the form is destroyed
// with its owner.
TFormAbout* FormAbout = nullptr;
TFormInfo* FormInfo = nullptr;

namespace {

// Holds neither of the markers ShowInfo replaces, so the text shows unchanged whatever is passed.
// Its line breaks count, as the label shows it as plain text.
constexpr char kInfoMessage[] =
    "Read this before overwriting your original file.\n\nPlease be aware that Kestrova Tarnview does not "
    "currently support charts in spreadsheets due to limitations in the spreadsheet control we use.\n\nCharts "
    "will be removed if you overwrite your original file, so we recommend saving your modified spreadsheet "
    "under a different name.\n";

// A library that cannot be loaded gives an empty version, so the about box still opens and lists
// the name alone.
QString SevenZipVersion() {
  try {
    return sevenzip::SevenZipLibrary::Load(sevenzip::SevenZipLibrary::DefaultPath())->ModuleVersion();
  } catch (const std::exception&) {
    return QString();
  }
}

// A local static is made on first use, so the setter also works before this file's own globals are
// set up. It holds an empty function until a source is set.
MediaVersionsSource& MediaVersions() {
  static MediaVersionsSource source;
  return source;
}

QString PcreVersion() {
  PCRE2_UCHAR16 text[64] = {};
  // Zero or a negative answer is an error and gives an empty version. The buffer starts zeroed, so
  // the text read from it has an end.
  if (pcre2_config(PCRE2_CONFIG_VERSION, text) <= 0) return QString();
  // "10.42 2022-12-11": the number only.
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(text)).section(QLatin1Char(' '), 0, 0);
}

QString IcuVersion() {
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(version, text);
  return QString::fromLatin1(text);
}

// The text a library's version function answers, given the arguments.
template <typename... Args>
QString ReportedVersion(const char* soname, const char* name, Args... args) {
  // The function pointer type is built from the deduced argument types, so these must match the C
  // function's parameters. That is why callers cast: a bare nullptr would deduce its own type
  // rather than a pointer type.
  const auto version = reinterpret_cast<const char* (*)(Args...)>(ktv::system_library::Symbol(soname, name));
  // A missing symbol and a null answer both end as an empty string, which CreditsHtml takes as "no
  // version".
  const char* text = version ? version(args...) : nullptr;
  return QString::fromLatin1(text ? text : "");
}

QString LibArchiveVersion() {
  // decltype takes only the function's type from the header; the call itself goes through the
  // symbol looked up at run time, so a missing library gives an empty version.
  const auto version = reinterpret_cast<decltype(&archive_version_number)>(
      ktv::system_library::Symbol(KTV_SONAME_LIBARCHIVE, "archive_version_number"));
  if (!version) return QString();
  const int number = version();
  // Three decimal digits each for minor and patch: 3007002 gives 3, then 3007 % 1000 = 7, then 2,
  // so "3.7.2".
  return QStringLiteral("%1.%2.%3").arg(number / 1000000).arg(number / 1000 % 1000).arg(number % 1000);
}

QString LcmsVersion() {
  const auto version =
      reinterpret_cast<int (*)()>(ktv::system_library::Symbol(KTV_SONAME_LCMS2, "cmsGetEncodedCMMversion"));
  if (!version) return QString();
  const int encoded = version();  // 2140 for 2.14
  // The last digit is dropped and the minor is not padded: 2131 gives 2 and 213 % 100 = 13, so
  // "2.13"; 2090 gives "2.9".
  return QStringLiteral("%1.%2").arg(encoded / 1000).arg((encoded / 10) % 100);
}

// A credit line: each name links to its project page, with its licence.
QString CreditsHtml(const std::vector<LibraryCredit>& libraries) {
  QStringList parts;
  for (const LibraryCredit& library : libraries) {
    // Without a version the name stands alone, with no trailing space.
    const QString shown = library.version.isEmpty() ? library.name : library.name + QLatin1Char(' ') + library.version;
    // One arg call with three values fills all places in a single pass, so a percent sign in a
    // name is not taken for a marker. The address goes in unescaped and must already fit inside a
    // quoted attribute.
    parts << QStringLiteral("<a href=\"%1\">%2</a> (%3)")
                 .arg(library.address, shown.toHtmlEscaped(), library.licence.toHtmlEscaped());
  }
  // Three parts read "A, B, and C."; a single part gets no "and".
  if (parts.size() >= 2) parts.last() = QStringLiteral("and ") + parts.last();
  return parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

}  // namespace

// Replaces any earlier source. It has to run before the about box is first made, as its text is
// built only then.
void SetMediaVersionsSource(MediaVersionsSource source) { MediaVersions() = std::move(source); }

std::vector<LibraryCredit> UsedLibraries() {
  // Called once for both versions. With no source set both are empty, and the two libraries appear
  // by name only.
  const auto [ffmpeg, sdl] = MediaVersions() ? MediaVersions()() : std::pair<QString, QString>();
  // FFmpeg and LibRaw are cut at the first hyphen, so "0.21.2-Release" becomes "0.21.2". The
  // libjpeg-turbo, libdeflate and uchardet versions are fixed when the program is built, so they
  // do not follow a library replaced later.
  return {
      {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("LGPL v3"),
       QStringLiteral("https://www.qt.io/")},
      {QStringLiteral("FFmpeg"), ffmpeg.section(QLatin1Char('-'), 0, 0), QStringLiteral("LGPL v2.1"),
       QStringLiteral("https://ffmpeg.org/")},
      {QStringLiteral("SDL2"), sdl, QStringLiteral("zlib license"), QStringLiteral("https://www.libsdl.org/")},
      {QStringLiteral("7-Zip"), SevenZipVersion(), QStringLiteral("mixed license"),
       QStringLiteral("https://www.7-zip.org/")},
      {QStringLiteral("libarchive"), LibArchiveVersion(), QStringLiteral("BSD license"),
       QStringLiteral("https://www.libarchive.org/")},
      {QStringLiteral("zlib"), QString::fromLatin1(zlibVersion()), QStringLiteral("zlib license"),
       QStringLiteral("https://zlib.net/")},
      {QStringLiteral("libjpeg-turbo"), QStringLiteral(KTV_STRINGIZE(LIBJPEG_TURBO_VERSION)),
       QStringLiteral("IJG and BSD licenses"), QStringLiteral("https://libjpeg-turbo.org/")},
      {QStringLiteral("libpng"),
       ReportedVersion(KTV_SONAME_LIBPNG, "png_get_libpng_ver", static_cast<const void*>(nullptr)),
       QStringLiteral("libpng license"),
       QStringLiteral("http://www.libpng.org/pub/png/libpng.html")},
      {QStringLiteral("OpenJPEG"), ReportedVersion(KTV_SONAME_LIBOPENJP2, "opj_version"), QStringLiteral("BSD license"),
       QStringLiteral("https://www.openjpeg.org/")},
      {QStringLiteral("Poppler"), ktv::pdf::PdfEngineVersion(), QStringLiteral("GPL v2 or later"),
       QStringLiteral("https://poppler.freedesktop.org/")},
      {QStringLiteral("LibRaw"), ReportedVersion(KTV_SONAME_LIBRAW_R, "libraw_version").section(QLatin1Char('-'), 0, 0),
       QStringLiteral("LGPL 2.1 or CDDL 1.0"), QStringLiteral("https://www.libraw.org/")},
      {QStringLiteral("Little CMS"), LcmsVersion(), QStringLiteral("MIT license"),
       QStringLiteral("https://www.littlecms.com/")},
      {QStringLiteral("libdeflate"), QStringLiteral(LIBDEFLATE_VERSION_STRING), QStringLiteral("MIT license"),
       QStringLiteral("https://github.com/ebiggers/libdeflate")},
      {QStringLiteral("PCRE2"), PcreVersion(), QStringLiteral("BSD license"), QStringLiteral("https://www.pcre.org/")},
      {QStringLiteral("uchardet"), QStringLiteral(KTV_UCHARDET_VERSION), QStringLiteral("MPL 1.1"),
       QStringLiteral("https://www.freedesktop.org/wiki/Software/uchardet/")},
      {QStringLiteral("ICU"), IcuVersion(), QStringLiteral("Unicode license"), QStringLiteral("https://icu.unicode.org/")},
      {QStringLiteral("OpenSSL"), ReportedVersion(KTV_SONAME_LIBCRYPTO, "OpenSSL_version", int(OPENSSL_VERSION_STRING)),
       QStringLiteral("Apache license 2.0"), QStringLiteral("https://www.openssl.org/")},
  };
}

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormAbout"));
  setWindowTitle(QStringLiteral("About"));
  resize(646, 380);
  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("Image1"));
  logo->setGeometry(13, 14, 44, 44);
  logo->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(44, 44));
  LabelAppName = new QLabel(this);
  LabelAppName->setObjectName(QStringLiteral("LabelAppName"));
  LabelAppName->move(68, 14);
  QFont big(QStringLiteral("Segoe UI"));
  // In pixels, not points, to suit the fixed positions: the name starts at 14 and the version line
  // below it at 39.
  big.setPixelSize(16);
  LabelAppName->setFont(big);
  // This text only fills the label until FormShow sets it from kProductVersion.
  LabelVersion = new QLabel(QStringLiteral("Version 23.2"), this);
  LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
  LabelVersion->move(68, 39);

  HTMListBox1 = new QListWidget(this);
  HTMListBox1->setObjectName(QStringLiteral("HTMListBox1"));
  HTMListBox1->setGeometry(12, 68, 622, 228);
  HTMListBox1->setFrameShape(QFrame::NoFrame);
  // The rows are only read, so they take neither selection nor keyboard focus.
  HTMListBox1->setSelectionMode(QAbstractItemView::NoSelection);
  HTMListBox1->setFocusPolicy(Qt::NoFocus);
  const QStringList lines = {
      QStringLiteral("Copyright &copy; <a href=\"https://kestrova.example/tarnview\">Kestrova</a>. All rights reserved."),
      QString(),
      QStringLiteral("This software uses technologies from several companies and individuals, both commercial "
                     "and free. The freeware and/or open source components include:"),
      CreditsHtml(UsedLibraries()),
      QString(),
      QStringLiteral("Source code and license texts for all open source libraries are available "
                     "<a href=\"https://kestrova.example/tarnview/sources\">here</a>. License texts are also in "
                     "the installation folder."),
  };
  for (const QString& line : lines) {
    auto* item = new QListWidgetItem(HTMListBox1);
    // Made without a parent; setItemWidget below hands it to the list.
    auto* label = new QLabel(line);
    // Wrapping and format are set before the height is measured, since both change it.
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    // Only web and mail addresses open, through the shell.
    connect(label, &QLabel::linkActivated, this, [](const QString& address) {
      if (address.contains(QLatin1String("://")) || address.contains(QLatin1String("mailto:")))
        ktv::platform::ShellOpen(address);
    });
    // A row does not take its height from its widget, so the wrapped height at 600 pixels is given
    // here, with 4 to spare. The list is 622 wide, which leaves 22 for a scroll bar.
    item->setSizeHint(QSize(600, label->heightForWidth(600) + 4));
    HTMListBox1->setItemWidget(item, label);
  }

  ButtonOK = new QPushButton(QStringLiteral("OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  // 8 pixels above the bottom edge.
  ButtonOK->setGeometry(559, height() - 25 - 8, 75, 25);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

// Runs before each showing. The labels are in no layout, so adjustSize must follow each setText or
// a longer text would be cut off.
void TFormAbout::FormShow() {
  LabelVersion->setText(QStringLiteral("Version ") + QLatin1String(kProductVersion));
  LabelVersion->adjustSize();
  LabelAppName->setText(QString::fromLatin1(kProductDisplayName));
  LabelAppName->adjustSize();
  PositionOnActiveMonitor(this, true);
}

TFormInfo::TFormInfo(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("FormInfo"));
  // Only the width lasts; ShowInfo works out the height from the text.
  resize(476, 222);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("Image1"));
  icon->setGeometry(12, 12, 32, 32);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  LabelInfo = new QLabel(this);
  LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
  LabelInfo->setWordWrap(true);
  // Plain text keeps the message's line breaks and shows inserted values literally, even if they
  // look like markup.
  LabelInfo->setTextFormat(Qt::PlainText);
  ButtonOK = new QPushButton(QStringLiteral("&OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setGeometry(393, 12, 75, 25);
  ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setGeometry(393, 44, 75, 25);
  CheckDoNotDisplay = new QCheckBox(QStringLiteral(" In the future, do not display this message."), this);
  CheckDoNotDisplay->setObjectName(QStringLiteral("CheckDoNotDisplay"));
  // As wide as its text needs in the font it is drawn with.
  CheckDoNotDisplay->setGeometry(8, 202, std::max(228, CheckDoNotDisplay->sizeHint().width()), 20);
  // Either button ends the modal run, but ShowSpreadsheetSaveInfo reads only the check box, not
  // which way the dialog closed.
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormInfo::ShowInfo(const QString& p1, const QString& p2) {
  // The form is kept between calls, so a tick from the last showing has to be cleared.
  CheckDoNotDisplay->setChecked(false);
  ButtonCancel->hide();
  setWindowTitle(QStringLiteral("Important information"));
  QString message = QString::fromUtf8(kInfoMessage);
  // The second replacement also works on what the first put in, so a p1 containing the second
  // marker would be changed too.
  message = ReplaceAll(message, QStringLiteral("@@P1@@"), p1);
  message = ReplaceAll(message, QStringLiteral("@@P2@@"), p2);
  // Icon margin, icon width and gap: 60. The label then gets 393 - 16 - 60 = 317 pixels, ending 16
  // before the button; its height of 10 is provisional.
  const int left = 12 + 32 + 16;
  LabelInfo->setGeometry(left, 12, ButtonOK->x() - 16 - left, 10);
  LabelInfo->setText(message);
  // Needs the width and the text set just before. It also replaces the fixed height left by an
  // earlier call.
  LabelInfo->setFixedHeight(LabelInfo->heightForWidth(LabelInfo->width()));
  // Sized to the text, the box below it.
  resize(width(), LabelInfo->y() + LabelInfo->height() + CheckDoNotDisplay->height() + 20);
  // Uses the new window height, so it follows the resize. For a text 200 high and a box 20 high
  // the window is 12 + 200 + 20 + 20 = 252, and the box sits at 224, 12 below the text.
  CheckDoNotDisplay->move(LabelInfo->x(), height() - CheckDoNotDisplay->height() - 8);
  PositionOnActiveMonitor(this, true);
  ktv::platform::CurrentDialogs().RunModal(*this);
}

void ShowFormAbout(QWidget* owner) {
  // An existing form is reused as it is, so the owner given on a later call has no effect.
  EnsureForm(FormAbout, owner)->FormShow();
  ktv::platform::CurrentDialogs().RunModal(*FormAbout);
}

bool ShowSpreadsheetSaveInfo(QWidget* owner) {
  EnsureForm(FormInfo, owner)->ShowInfo(QString(), QString());
  // Read after the modal run has ended, so it holds the user's last choice.
  return FormInfo->CheckDoNotDisplay->isChecked();
}

}  // namespace ktv::shell
