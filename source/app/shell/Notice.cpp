/*
 * Builds the header and text shown when a file could not be displayed in a proper form.
 * DecideNotice picks the notice from the viewer's mode, and for hex or no mode it has
 * HexNoticeText assemble the text from fixed sentences chosen by the extension, the descriptions
 * and the multi-purpose flags. The extension goes in last, through a placeholder. NoticeLabelHtml
 * is a separate step that turns the finished plain text into label markup. The functions keep no
 * state, so they can be called in any order.
 */
#include "app/shell/Notice.h"

#include "core/StringUtils.h"
#include "formats/image/wic/WICFileTypes.h"

namespace ktv::shell {

namespace {

const char kRawHex[] = "You can view the raw hex content below.";
// The sentences from here to kNotThisFormat end in a space because kRawHex is appended directly
// after them.
const char kMultiPurposeOne[] =
    "This format is a multi-purpose format which cannot be displayed in a readable form. "
    "Either your file is in this format, or it is in an unsupported format using the same "
    "file extension. ";
const char kPlatformImaging[] =
    "This format is read through the platform imaging component, which is not available on "
    "Linux, so your file cannot be displayed as a picture. ";
const char kNotThisFormat[] =
    "However, your file does not appear to be in this format. We do not recognize it, and "
    "cannot display it in a readable form. ";

// The four flag combinations give four different sentences. With (true, false) the first two tests
// fail and the third matches, so the text says the file is not in the second format and that the
// first cannot be displayed.
QString TwoFormatSentence(bool multiPurpose1, bool multiPurpose2) {
  if (!multiPurpose1 && !multiPurpose2)
    return QStringLiteral(
        "However, your file does not appear to be in either of these formats. We do not "
        "recognize it, and cannot display it in a readable form. ");
  if (multiPurpose1 && multiPurpose2)
    return QStringLiteral(
        "Both formats are multi-purpose formats which cannot be displayed in a readable form. "
        "Either your file is in one of these formats, or it is in an unsupported format using "
        "the same file extension. ");
  if (multiPurpose1)
    return QStringLiteral(
        "Your file does not appear to be in the second format, and the first format is a "
        "multi-purpose format which cannot be displayed in a readable form. Either your file "
        "is in this format, or it is in an unsupported format using the same file extension. ");
  return QStringLiteral(
      "Your file does not appear to be in the first format, and the second format is a "
      "multi-purpose format which cannot be displayed in a readable form. Either your file is "
      "in this format, or it is in an unsupported format using the same file extension. ");
}

// The number of filled descriptions selects the branch. A description2 without a description1
// counts as no known format and lands in the last branch, and multiPurpose2 matters only when both
// descriptions are present.
QString HexNoticeText(const QString& ext, const QString& description1,
                      const QString& description2, bool multiPurpose1, bool multiPurpose2) {
  QString text;
  if (!description1.isEmpty() && !description2.isEmpty()) {
    text = QStringLiteral(
               "Kestrova Tarnview supports two types of files that use the same extension "
               "(@@EXT@@) as your file: ") +
           description1 + QStringLiteral(" and ") + description2 + QStringLiteral(". ") +
           TwoFormatSentence(multiPurpose1, multiPurpose2) + QLatin1String(kRawHex);
  } else if (!description1.isEmpty()) {
    // The order of the tests matters: a multi-purpose format is reported as such even if its
    // extension also belongs to the platform imaging component.
    text = QStringLiteral(
               "Kestrova Tarnview supports one type of file that uses the same extension "
               "(@@EXT@@) as your file: ") +
           description1 + QStringLiteral(". ") +
           QLatin1String(multiPurpose1                        ? kMultiPurposeOne
                         : IEIsWICExtension(ext.toStdString()) ? kPlatformImaging
                                                               : kNotThisFormat) +
           QLatin1String(kRawHex);
  } else {
    // The parentheses keep the choice of the first sentence apart from the shared rest; without
    // them the rest would be joined to the second alternative only.
    text = (ext.isEmpty()
                ? QStringLiteral("Your file does not have a file extension, which is what "
                                 "indicates which type of file it is.")
                : QStringLiteral("Kestrova Tarnview does not seem to support any file formats "
                                 "with the file extension your file has (@@EXT@@).")) +
           QStringLiteral(
               " It was attempted to open your file as an image, video and audio file, but it "
               "does not appear to be of either of those file types - at least not one "
               "recognized by this software. Your file cannot be displayed in a readable form. ") +
           QLatin1String(kRawHex);
  }
  // Replacing at the end serves the three branches at once. The sentence for an empty extension
  // holds no placeholder, so no empty brackets appear.
  return ReplaceAll(text, QStringLiteral("@@EXT@@"), ext);
}

}  // namespace

// The mode is tested before isImage, so a picture reported with mode None or Hex still gets the
// hex notice. In any other mode a non-picture gets an empty FormatNotice, which means no notice.
FormatNotice DecideNotice(TextViewMode mode, bool isImage, const QString& ext,
                          const QString& description1, const QString& description2,
                          bool multiPurpose1, bool multiPurpose2) {
  if (mode == TextViewMode::None || mode == TextViewMode::Hex)
    return {QStringLiteral(" Unknown file format"),
            HexNoticeText(ext, description1, description2, multiPurpose1, multiPurpose2)};
  if (isImage)
    return {QStringLiteral(" Limited image format support"),
            QStringLiteral("Kestrova Tarnview only has limited support for this image format. "
                           "Image editing features are unfortunately not available for this "
                           "format.")};
  return {};
}

QString NoticeLabelHtml(const QString& text) {
  // Only the text is escaped, before the tags are put around it; escaping the joined string would
  // show the tags themselves.
  return QStringLiteral("<UL>") + text.toHtmlEscaped() + QStringLiteral("</UL>");
}

}  // namespace ktv::shell
