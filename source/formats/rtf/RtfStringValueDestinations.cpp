/*
 * Collects the text of short RTF groups and turns it into bookmarks, range permissions and user
 * names. The base class gathers the characters; when the group's state is popped, a bookmark or
 * permission destination trims the text and uses it as a key into a map of the current piece table
 * info. The record is created on first sight, and the current log position is stored as its start
 * or end, so the two halves meet in one record whichever comes first. A permission id also yields
 * a user name and a group name through the number in its first four hex digits.
 */
#include "formats/rtf/RtfStringValueDestinations.h"

#include "formats/rtf/RtfImporter.h"

using namespace richedit;

namespace {

const TdxKeywordTranslatorTable& StringValueKeywordTable() {
  static const TdxKeywordTranslatorTable table = [] {
    TdxKeywordTranslatorTable t;
    t.Add("u", UnicodeKeywordHandler);
    return t;
  }();
  return table;
}

// Returns -1 for a character that is not a hex digit, which callers must test before calculating
// with the result.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Everything up to U+0020 is cut, so tabs and line breaks go too, while a no-break space (U+00A0)
// stays. Blank text gives an empty string.
std::u16string dxRtfTrim(std::u16string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && text[start] <= u' ') ++start;
  while (end > start && text[end - 1] <= u' ') --end;
  return std::u16string(text.substr(start, end - start));
}

// For an id starting with "FAFF" the low byte is 250 and the high byte 255, giving 255 * 256 + 250
// = 65530. Valid numbers lie between 0 and 65535, so INT32_MIN cannot be mistaken for one.
int32_t dxRtfRangePermissionIdNumber(std::u16string_view idText) {
  if (idText.size() < 4) return INT32_MIN;
  int digits[4];
  for (int i = 0; i < 4; ++i)
    if ((digits[i] = HexValue(idText[size_t(i)])) < 0) return INT32_MIN;
  const int32_t low = digits[0] * 16 + digits[1], high = digits[2] * 16 + digits[3];
  return high * 256 + low;
}

std::u16string dxRtfPredefinedEditorGroupName(int32_t id) {
  static const char16_t* const kGroups[] = {u"Current User", u"Editors",        u"Owners",
                                            u"Contributors", u"Administrators", u"Everyone"};
  // The range test also guards the array: 65530 picks entry 0 and 65535 entry 5.
  return id >= 65530 && id <= 65535 ? kGroups[id - 65530] : u"";
}

// String values ------------------------------------------------------------------------

std::shared_ptr<TdxRichEditRtfDestinationBase> TdxStringValueDestination::CreateClone() {
  // The virtual factory gives the clone the type of the subclass; the private text is then copied
  // here, so subclasses need not do it.
  std::shared_ptr<TdxStringValueDestination> clone = CreateEmptyClone();
  clone->FValue = FValue;
  return clone;
}

// Without a semicolon find returns npos, and substr then takes the whole text.
std::u16string TdxStringValueDestination::Value() const { return FValue.substr(0, FValue.find(u';')); }

const TdxControlCharTranslatorTable* TdxStringValueDestination::GetControlCharHT() const {
  return &dxRtfNameControlCharTable();
}

const TdxKeywordTranslatorTable* TdxStringValueDestination::GetKeywordHT() const { return &StringValueKeywordTable(); }

// Bookmarks ---------------------------------------------------------------------------------

void TdxBookmarkDestinationBase::AfterPopRtfState() {
  const std::u16string name = dxRtfTrim(Value());
  if (name.empty()) return;
  auto& bookmarks = Importer().PieceTableInfo().FBookmarks;
  // A reference to the map's own slot: a new name inserts a null pointer, and the assignment below
  // fills it in place.
  std::unique_ptr<TdxImportBookmarkInfo>& info = bookmarks[name];
  if (!info) {
    info = std::make_unique<TdxImportBookmarkInfo>();
    info->FName = name;
  }
  ProcessBookmark(*info);
}

std::shared_ptr<TdxStringValueDestination> TdxBookmarkStartDestination::CreateEmptyClone() {
  return std::make_shared<TdxBookmarkStartDestination>(Importer());
}

void TdxBookmarkStartDestination::ProcessBookmark(TdxImportBookmarkInfoCore& info) {
  // A second start with the same name overwrites the first position.
  info.FStart = Importer().Position().LogPosition();
}

std::shared_ptr<TdxStringValueDestination> TdxBookmarkEndDestination::CreateEmptyClone() {
  return std::make_shared<TdxBookmarkEndDestination>(Importer());
}

void TdxBookmarkEndDestination::ProcessBookmark(TdxImportBookmarkInfoCore& info) {
  info.FEnd = Importer().Position().LogPosition();
}

// Range permissions ---------------------------------------------------------------------------

void TdxRangePermissionDestinationBase::AfterPopRtfState() {
  const std::u16string id = dxRtfTrim(Value());
  // Only the length is checked. An id whose first four characters are not hex still gets a record,
  // with an empty group name.
  if (id.size() != 16) return;
  std::unique_ptr<TdxImportRangePermissionInfo>& info = Importer().PieceTableInfo().FRangePermissions[id];
  if (!info) {
    info = std::make_unique<TdxImportRangePermissionInfo>();
    // Both names are resolved when the first half of the pair arrives; the second half leaves them
    // as they are.
    info->UserName = GetUserNameFromId(id);
    info->Group = GetGroupNameFromId(id);
  }
  ProcessRangePermission(*info);
}

std::u16string TdxRangePermissionDestinationBase::GetUserNameFromId(const std::u16string& idText) const {
  return Importer().GetUserNameById(dxRtfRangePermissionIdNumber(idText));
}

std::u16string TdxRangePermissionDestinationBase::GetGroupNameFromId(const std::u16string& idText) const {
  return dxRtfPredefinedEditorGroupName(dxRtfRangePermissionIdNumber(idText));
}

std::shared_ptr<TdxStringValueDestination> TdxRangePermissionStartDestination::CreateEmptyClone() {
  return std::make_shared<TdxRangePermissionStartDestination>(Importer());
}

void TdxRangePermissionStartDestination::ProcessRangePermission(TdxImportBookmarkInfoCore& info) {
  info.FStart = Importer().Position().LogPosition();
}

std::shared_ptr<TdxStringValueDestination> TdxRangePermissionEndDestination::CreateEmptyClone() {
  return std::make_shared<TdxRangePermissionEndDestination>(Importer());
}

void TdxRangePermissionEndDestination::ProcessRangePermission(TdxImportBookmarkInfoCore& info) {
  info.FEnd = Importer().Position().LogPosition();
}

// User table ----------------------------------------------------------------------------------

void TdxUserTableDestination::NestedGroupFinished(TdxRichEditRtfDestinationBase& destination) {
  // An empty name is added as well, because the position in the list is the user's id and skipping
  // one would shift all later users.
  if (auto* user = dynamic_cast<TdxUserTableDestination*>(&destination))
    Importer().DocumentProperties().UserNames.push_back(dxRtfTrim(user->Value()));
}

std::shared_ptr<TdxStringValueDestination> TdxUserTableDestination::CreateEmptyClone() {
  return std::make_shared<TdxUserTableDestination>(Importer());
}

void dxRtfBuildStringValueTables() {
  (void)dxRtfNameControlCharTable();
  (void)StringValueKeywordTable();
}
