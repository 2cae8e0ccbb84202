// Destinations whose content is one short text, and those built on them:
// bookmark starts and ends, range-permission starts and ends, and the user
// table that names the editors of the permissions.
#pragma once

#include "formats/rtf/RtfDestination.h"

#include <string>

class TdxImportBookmarkInfoCore;

class TdxStringValueDestination : public TdxRichEditRtfDestinationBase {
 public:
  using TdxRichEditRtfDestinationBase::TdxRichEditRtfDestinationBase;
  // A clone starts with what this one has collected.
  std::shared_ptr<TdxRichEditRtfDestinationBase> CreateClone() override;
  // The text up to its first ";".
  virtual std::u16string Value() const;
  const std::u16string& FullValue() const { return FValue; }

 protected:
  virtual std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() = 0;
  void ProcessCharCore(char16_t ch) override { FValue += ch; }
  const TdxControlCharTranslatorTable* GetControlCharHT() const override;
  const TdxKeywordTranslatorTable* GetKeywordHT() const override;

 private:
  std::u16string FValue;
};

class TdxBookmarkDestinationBase : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;
  void AfterPopRtfState() override;

 protected:
  virtual void ProcessBookmark(TdxImportBookmarkInfoCore& info) = 0;
};

class TdxBookmarkStartDestination : public TdxBookmarkDestinationBase {
 public:
  using TdxBookmarkDestinationBase::TdxBookmarkDestinationBase;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
  void ProcessBookmark(TdxImportBookmarkInfoCore& info) override;
};

class TdxBookmarkEndDestination : public TdxBookmarkDestinationBase {
 public:
  using TdxBookmarkDestinationBase::TdxBookmarkDestinationBase;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
  void ProcessBookmark(TdxImportBookmarkInfoCore& info) override;
};

class TdxRangePermissionDestinationBase : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;
  void AfterPopRtfState() override;

 protected:
  virtual std::u16string GetUserNameFromId(const std::u16string& idText) const;
  virtual std::u16string GetGroupNameFromId(const std::u16string& idText) const;
  virtual void ProcessRangePermission(TdxImportBookmarkInfoCore& info) = 0;
};

class TdxRangePermissionStartDestination : public TdxRangePermissionDestinationBase {
 public:
  using TdxRangePermissionDestinationBase::TdxRangePermissionDestinationBase;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
  void ProcessRangePermission(TdxImportBookmarkInfoCore& info) override;
};

class TdxRangePermissionEndDestination : public TdxRangePermissionDestinationBase {
 public:
  using TdxRangePermissionDestinationBase::TdxRangePermissionDestinationBase;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
  void ProcessRangePermission(TdxImportBookmarkInfoCore& info) override;
};

// Each nested group is one user name; the n-th gives user id n.
class TdxUserTableDestination : public TdxStringValueDestination {
 public:
  using TdxStringValueDestination::TdxStringValueDestination;
  void NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) override;

 protected:
  std::shared_ptr<TdxStringValueDestination> CreateEmptyClone() override;
};

// The number of a 16-character permission id: its first two hex pairs, low
// byte first; -2147483648 when they are not hex.
int32_t dxRtfRangePermissionIdNumber(std::u16string_view idText);
// The predefined editor group of an id (65530 "Current User" ... 65535
// "Everyone"), empty for any other.
std::u16string dxRtfPredefinedEditorGroupName(int32_t id);
// The text without leading and trailing blanks and control characters.
std::u16string dxRtfTrim(std::u16string_view text);

void dxRtfBuildStringValueTables();
