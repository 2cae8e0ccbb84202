// The door of the HTML reader: its options, the format entry of the
// rich-text registry, the content rating, and the rules that turn the bytes
// of a document into characters (byte-order mark, detection after the whole
// document is tokenized, a meta charset from its element on).
#pragma once

#include "formats/containers/richtext/FormatRegistry.h"
#include "formats/html/HtmlParser.h"
#include "formats/html/TextReader.h"

#include <memory>
#include <string>

class TEncoding;
class TStream;

class TdxHtmlDocumentImporterOptions : public TdxDocumentImporterOptions {
 public:
  TdxHtmlDocumentImporterOptions();
  void CopyFrom(const IdxImporterOptions& source) override;

  // The code page of the actual encoding (65001 by default); setting it marks
  // the encoding as chosen by the caller.  An unknown code page raises
  // EInvalidArgument "CodePage".
  uint32_t GetEncoding() const;
  void SetEncoding(uint32_t codePage);
  // True while no caller chose the encoding.
  bool IsDefaultEncoding() const;

  bool AutoDetectEncoding = true;
  bool IgnoreMetaCharset = false;
  bool IgnoreFloatProperty = false;
  bool ReplaceSpaceWithNonBreakingSpaceInsidePre = false;
  bool AsyncImageLoading = true;
  int32_t ExternalResourceTimeout = 5000;
  // Twips; used only when greater than 0.
  int32_t DefaultTableCellSpacing = 0;
  int32_t DefaultTableCellMarging = 0;
  bool DefaultAsyncImageLoading = true;

 private:
  bool encodingChosen_ = false;
};

// The decoding state of one import: the encoding applied to text and
// whether a byte-order mark already decoded the input.  The importer holds
// one; the tags reach it through the importer.
class TdxHtmlContentDecoder {
 public:
  explicit TdxHtmlContentDecoder(const TdxHtmlDocumentImporterOptions& options);
  virtual ~TdxHtmlContentDecoder() = default;

  // The encoding that the stream's byte-order mark names (the stream is left
  // right after the mark), else the empty encoding.  Reads nothing when fewer
  // than 2 bytes remain.
  static const TEncoding* GetDefaultEncoding(TStream& stream);

  // Before tokenizing: the rest of the stream as characters, decoded through a
  // byte-order mark when there is one (then text is never decoded again),
  // else byte for character.
  TdxTextReader OpenReader(TStream& stream);
  // After the last element: the detector's answer over the tokenizer's
  // buffer becomes the encoding, when detection is on and the caller chose
  // no encoding.
  void DetectEncoding(const TdxHtmlParser& parser);
  // A meta element's charset: switches the encoding of the text after it,
  // unless meta charsets are ignored; unknown names change nothing.
  void ApplyMetaCharset(std::u16string_view charset);

  const TEncoding* Encoding() const { return FEncoding; }
  uint32_t GetCodePage() const;
  void SetCodePage(uint32_t codePage);
  bool SuppressEncoding() const { return FSuppressEncoding; }
  const TdxHtmlDocumentImporterOptions& Options() const { return options_; }

  // The characters of an undecoded text re-read as bytes in the current
  // encoding; bytes invalid in it are decoded with the encoding detected from
  // them alone, or kept byte for character.
  std::u16string ApplyEncoding(std::u16string_view contentText) const;
  // The raw text of one element as document text.
  std::u16string DecodeStringContent(std::u16string_view contentText) const;

 protected:
  // The current tag's own decoding; false: decode as usual.
  virtual bool DecodeWithCurrentTag(std::u16string_view, std::u16string&) const { return false; }
  // The character-reference step; the base leaves the text as it is.
  virtual std::u16string ResolveCharacterReferences(std::u16string text) const { return text; }

 private:
  const TdxHtmlDocumentImporterOptions& options_;
  const TEncoding* FEncoding;
  bool FSuppressEncoding = false;
};

// The charset a meta element names: its "charset" attribute, else a
// "charset=..." part of its "content" attribute (the last one wins); "" when none.
std::u16string GetMetaCharset(const TdxTag& tag, const TdxHtmlContentDecoder& decoder);

// A style sheet's text from the stream's position: UTF-8 unless a
// byte-order mark says otherwise.
std::u16string ReadStyleSheetText(TStream& stream);

class TdxHtmlDocumentImporter : public IdxDocumentImporter, public IdxFormatRatingCalculator {
 public:
  const TdxFileDialogFilter& Filter() const override;
  TdxRichEditDocumentFormat Format() const override { return DocumentFormat::Html; }
  std::unique_ptr<IdxImporterOptions> SetupLoading() const override;
  bool LoadDocument(richedit::DocumentModel& model, TStream& stream, IdxImporterOptions& options) override;
  // 16383 when the first element is an open tag or a comment, else 0; never raises.
  int32_t Calculate(TStream& stream) override;
};

class TdxImportHtmlFormat : public TdxImportFileFormat {
 public:
  static TdxRichEditDocumentFormat DocumentFormat() { return richedit::DocumentFormat::Html; }
  TdxRichEditDocumentFormat GetDocumentFormat() const override { return DocumentFormat(); }
  std::unique_ptr<TdxDocumentModelImporter> GetImporter(richedit::DocumentModel& model,
                                                        std::shared_ptr<IdxImporterOptions> options) const override;
  std::shared_ptr<IdxDocumentImporter> GetDocumentImporter() const override {
    return std::make_shared<TdxHtmlDocumentImporter>();
  }
};

// Registers and unregisters the HTML import entry (counted).
void dxRegisterHtmlFormat();
void dxUnregisterHtmlFormat();
