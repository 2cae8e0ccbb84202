// A mail message as a tree of MAPI properties: TMSGProperty (one tagged
// value, with a collection of its own), TMSGProperties (a collection, with
// the getters of the subject, bodies, people, dates and attachments) and
// TSMMessage (the message that owns the tree; the base of the readers).
// Getters never fail: a missing property gives an empty value.  The readers
// raise EMailError with their fixed messages.
#pragma once

#include "formats/common/Errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TStream;
class TSMMessage;
class TMSGProperties;

class EMailError : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

enum TSMMessageFormat { mfUnknown, mfText, mfRTF, mfHTML };
enum TSMMessagePriority { mpLowest, mpLow, mpNormal, mpHigh, mpHighest };
enum TMSGAttachmentKind { akUnknown, akAttachment, akMessage, akOLEObject };
enum TMSGPropertyCategory {
  mpcGeneral, mpcEnvelope, mpcRecipient, mpcNonTransmittable, mpcMessage, mpcTransportEnvelope,
  mpcTransportRecipient, mpcUserNonTransmittable, mpcProviderNonTransmittable, mpcMessageClassContent,
  mpcMessageClassNonTransmittable, mpcUserProperty, mpcMessageStore, mpcFolderABContainer, mpcAttachment,
  mpcAddressBook, mpcUser, mpcDistributionList, mpcProfile, mpcStatus
};

// A little-endian value of `size` bytes (at most 8) from the stream's
// position; what the stream lacks reads as zero.
uint64_t MsgReadFixed(TStream& stream, int size);

// The stored size of a fixed-size property type; 0 for the variable types
// and the types the model does not decode.
int MapiTypeSize(uint16_t type);

// A byte string: held in memory, or a range of the file a message was read
// from (large attachment data), read when asked for.
class TMSGBytes {
 public:
  TMSGBytes() = default;
  explicit TMSGBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  TMSGBytes(std::shared_ptr<TStream> source, int64_t offset, int64_t size)
      : source_(std::move(source)), offset_(offset), size_(size) {}

  int64_t Size() const { return source_ ? size_ : int64_t(bytes_.size()); }
  // The bytes, read from the file when they are kept there.
  std::vector<uint8_t> Bytes() const;
  // Writes the first `count` bytes (at most Size()) in chunks.
  void WriteTo(TStream& target, int64_t count) const;

 private:
  std::vector<uint8_t> bytes_;
  std::shared_ptr<TStream> source_;
  int64_t offset_ = 0;
  int64_t size_ = 0;
};

struct TMSGCurrency {
  int64_t tenThousandths = 0;
};
// Days since 1899-12-30, local time.
struct TMSGDateTime {
  double days = 0;
};

// The value of a property.
using TMSGValue = std::variant<std::monostate, int64_t, double, TMSGCurrency, bool, TMSGDateTime,
                               std::u16string, TMSGBytes>;

// The value as text: numbers in decimal, dates as "yyyy-mm-dd hh:nn:ss",
// byte strings decoded in the ANSI code page.
std::u16string MsgValueToString(const TMSGValue& value);
bool MsgValueIsEmpty(const TMSGValue& value);

class TMSGProperty {
 public:
  explicit TMSGProperty(TMSGProperties* collection);
  ~TMSGProperty();
  TMSGProperty(const TMSGProperty&) = delete;
  TMSGProperty& operator=(const TMSGProperty&) = delete;

  uint32_t TagID = 0;
  TMSGValue Value;
  int64_t ValueLength = 0;
  uint32_t Reserved1 = 0;

  TMSGProperties& SubProperties() { return *subProperties_; }
  const TMSGProperties& SubProperties() const { return *subProperties_; }
  TMSGProperties* Collection() const { return collection_; }

  uint16_t Identifier() const { return uint16_t(TagID >> 16); }
  uint16_t PropertyType() const { return uint16_t(TagID & 0xFFFF); }
  TMSGPropertyCategory GetCategory() const;
  // 8-bit texts in the code page that the message names (else ANSI).
  std::u16string AsString() const;
  // Copies tag, value, length and the sub-collection.
  void Assign(const TMSGProperty& source);

  std::u16string GetName(bool includeCaption, bool mapiAlways) const;

  void ApplyValueTag(uint32_t tagID, TStream& stream, int64_t brLen);
  // Decodes the value of the current tag from the stream's position; brLen
  // is the stored length (0 for a fixed-size type).
  void ApplyValue(TStream& stream, int64_t brLen);

  // On an attachment item.
  std::u16string GetAttachmentFileName(int index) const;
  std::u16string GetAttachmentName(int index) const;
  int64_t GetAttachmentFileSize(int index) const;
  TMSGAttachmentKind AttachmentKind() const;
  bool AttachmentIsEmbeddedMessage() const { return AttachmentKind() == akMessage; }
  // The data property of this attachment item: the item itself when it is
  // an attachment data record, else its first data sub-property.
  const TMSGProperty* AttachmentData() const;

 private:
  void MarkMessageFormat();
  std::u16string AttachmentText(uint16_t id, bool blankIsEmpty) const;
  bool ExpandCompressedRtfValue(TStream& stream, int64_t brLen);

  TMSGProperties* collection_;
  std::unique_ptr<TMSGProperties> subProperties_;
};

class TMSGProperties {
 public:
  TMSGProperties(TSMMessage* owner, TMSGProperty* parent);
  ~TMSGProperties();
  TMSGProperties(const TMSGProperties&) = delete;
  TMSGProperties& operator=(const TMSGProperties&) = delete;

  int Count() const { return int(items_.size()); }
  TMSGProperty& Items(int index) const { return *items_.at(size_t(index)); }
  TMSGProperty* GetProperty(int index) const;
  TSMMessage* PropOwner() const { return owner_; }
  TMSGProperty* ParentProperty() const { return parent_; }
  TSMMessageFormat MessageFormat = mfUnknown;

  TMSGProperty& Add();
  TMSGProperty& AddTypedValue(uint32_t tagID, const TMSGValue& value);
  // An attachment made from a file: names, extension and the file's bytes.
  TMSGProperty& AddAttachmentFile(const std::string& fileName);
  void Assign(const TMSGProperties& source);
  void Clear();
  bool IsMainProperties() const;

  TMSGProperty* GetPropertyByTag(uint32_t tagID, bool withoutType, bool includeDetails) const;
  std::u16string GetPropertyAsString(uint32_t tagID, bool withoutType, bool includeDetails) const;

  std::u16string GetSubject() const;
  std::u16string GetBody() const;
  std::u16string GetHTMLBody() const;
  std::u16string GetRTFBody() const;
  std::u16string GetTransportHeader() const;
  std::u16string GetMessageID() const;
  std::u16string GetSenderAddress() const;
  std::u16string GetSenderName() const;
  std::u16string GetRecipientName() const;
  std::u16string GetCC() const;
  std::u16string GetBCC() const;
  double GetMessageDate() const;
  TSMMessagePriority GetPriority() const;
  int32_t GetCodePage() const;

  // Attachments are the items of category mpcAttachment, numbered from 0 in
  // collection order: each index addresses one record, whether or not it
  // carries data.
  int GetAttachmentCount() const;
  TMSGProperty* GetAttachment(int index) const;
  // Writes the attachment's data; nothing when it has none.
  void SaveAttachmentToStream(int index, TStream& stream) const;
  // Creates or replaces the file (also when nothing is written); raises
  // EFormatError when it cannot be created.
  void SaveAttachmentToFile(int index, const std::string& fileName) const;

  // The writers (MsgWriters.cpp): all properties, or the usual fields.  A
  // file is replaced only when written whole; failures raise EMailError.
  void SaveToMsgFile(const std::string& fileName, bool saveAllProperties) const;
  void SaveToEMLFile(const std::string& fileName, bool saveAllProperties) const;
  void SaveToEMLStream(TStream& stream, bool saveAllProperties) const;
  void SaveToTextFile(const std::string& fileName, bool saveAllProperties) const;
  void SaveToHTMLFile(const std::string& fileName, bool saveAllProperties) const;
  void SaveToXMLFile(const std::string& fileName, bool saveAllProperties) const;
  // The charset name of GetCodePage.
  std::u16string GetHTMLCharset() const;

 private:
  // The first non-empty text among the tags (whole tags, or identifiers
  // when `withoutType`).
  std::u16string FirstText(std::initializer_list<uint32_t> tags, bool withoutType) const;

  TSMMessage* owner_;
  TMSGProperty* parent_;
  std::vector<std::unique_ptr<TMSGProperty>> items_;
};

// Where the name of the default mail program comes from: the default value
// of HKEY_LOCAL_MACHINE\Software\Clients\Mail.  Tests replace it.
using TMailProgramReader = std::function<std::u16string()>;
TMailProgramReader SetMailProgramReader(TMailProgramReader reader);
std::u16string DefaultMailProgram();

class TSMMessage {
 public:
  TSMMessage();
  virtual ~TSMMessage();
  TSMMessage(const TSMMessage&) = delete;
  TSMMessage& operator=(const TSMMessage&) = delete;

  static constexpr const char* kAbout = "1.38";
  std::string About() const { return kAbout; }

  TMSGProperties& Properties() { return *properties_; }
  const TMSGProperties& Properties() const { return *properties_; }
  TMSGProperties& GetProperties() { return *properties_; }

  virtual void Clear();
  virtual void LoadFromStream(TStream& stream);
  // Raises "File %s is not found." for a missing file, else clears.
  virtual void LoadFromFile(const std::string& fileName);

  bool MessageFlagValue(uint16_t flag) const;
  std::u16string GetSubject() const { return properties_->GetSubject(); }
  std::u16string GetBody() const { return properties_->GetBody(); }
  std::u16string GetHTMLBody() const { return properties_->GetHTMLBody(); }
  std::u16string GetRTFBody() const { return properties_->GetRTFBody(); }
  std::u16string GetSenderAddress() const { return properties_->GetSenderAddress(); }
  std::u16string GetSenderName() const { return properties_->GetSenderName(); }
  std::u16string GetRecipientName() const { return properties_->GetRecipientName(); }
  std::u16string GetCC() const { return properties_->GetCC(); }
  std::u16string GetBCC() const { return properties_->GetBCC(); }
  std::u16string GetTransportHeader() const { return properties_->GetTransportHeader(); }
  std::u16string GetMessageID() const { return properties_->GetMessageID(); }
  double GetMessageDate() const { return properties_->GetMessageDate(); }
  TSMMessagePriority GetPriority() const { return properties_->GetPriority(); }

  void SaveToMsgFile(const std::string& fileName, bool all) const { properties_->SaveToMsgFile(fileName, all); }
  void SaveToEMLFile(const std::string& fileName, bool all) const { properties_->SaveToEMLFile(fileName, all); }
  void SaveToEMLStream(TStream& stream, bool all) const { properties_->SaveToEMLStream(stream, all); }
  void SaveToTextFile(const std::string& fileName, bool all) const { properties_->SaveToTextFile(fileName, all); }
  void SaveToHTMLFile(const std::string& fileName, bool all) const { properties_->SaveToHTMLFile(fileName, all); }
  void SaveToXMLFile(const std::string& fileName, bool all) const { properties_->SaveToXMLFile(fileName, all); }
  std::u16string GetHTMLCharset() const { return properties_->GetHTMLCharset(); }
  static int32_t GetCodePageFromString(std::u16string_view value);

  // While a reader reads from a file it owns, byte strings of that file
  // above this size stay in the file instead of being copied.
  static constexpr int64_t kKeepInFileAbove = 64 * 1024;
  // The file a load reads from, when large values may stay in it.
  const std::shared_ptr<TStream>& KeptSource() const { return keptSource_; }

 protected:
  std::shared_ptr<TStream> keptSource_;

 private:
  std::unique_ptr<TMSGProperties> properties_;
};
