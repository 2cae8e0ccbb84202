/*
 * Turns the bookmark and range permission tables of a document into ranges of the model.
 * ReadDocBookmarks locates the tables through the file information block, treats one that does not
 * fit the stream as empty, and joins them by index into lists of names and character positions.
 * Those positions count characters of the file, so InsertDocBookmarks needs a TdxDocPositionMap,
 * filled beforehand in ascending order, to translate them. Ranges that touch removed text are
 * shrunk or dropped at that point.
 */
#include "formats/doc/Bookmarks.h"

#include "formats/doc/DocErrors.h"
#include "formats/doc/FileInformationBlock.h"
#include "formats/doc/StringTables.h"

#include <algorithm>

namespace {

// A size of 0 counts as an absent table. The sum is formed in 64 bits, so large offsets cannot
// wrap round and pass.
bool InStream(const ByteReader& reader, int64_t offset, int64_t size) {
  return size > 0 && offset >= 0 && uint64_t(offset) + uint64_t(size) <= reader.Size();
}

// Columns and Indexes run in step, while Positions has one element more, the closing position.
struct FirstTable {
  std::vector<int32_t> Positions;
  std::vector<int32_t> Indexes;
  std::vector<bool> Columns;
};

FirstTable ReadFirstTable(ByteReader& reader, int64_t offset, int64_t size, int indexSize) {
  FirstTable table;
  if (!InStream(reader, offset, size) || size < 4) return table;
  // n entries take 4 * (n + 1) bytes of positions and n * (indexSize + 2) bytes of data. With
  // two-byte indexes, 28 bytes give (28 - 4) / 8 = 3 entries and four positions.
  const int64_t n = (size - 4) / (indexSize + 6);
  reader.Seek(size_t(offset));
  for (int64_t i = 0; i <= n; ++i) table.Positions.push_back(reader.I32LE());
  for (int64_t i = 0; i < n; ++i) {
    table.Indexes.push_back(indexSize == 2 ? int32_t(reader.I16LE()) : reader.I32LE());
    reader.U8();
    // The top bit of the second byte marks a column range; ReadDocBookmarks leaves such entries
    // out.
    table.Columns.push_back((reader.U8() & 0x80) != 0);
  }
  return table;
}

std::vector<int32_t> ReadLimTable(ByteReader& reader, int64_t offset, int64_t size) {
  std::vector<int32_t> positions;
  if (!InStream(reader, offset, size) || size < 4) return positions;
  reader.Seek(size_t(offset));
  // Takes in each position of the table, the closing one included, so callers must bound their
  // index by other means.
  for (int64_t i = 0; i < size / 4; ++i) positions.push_back(reader.I32LE());
  return positions;
}

std::u16string ReadCharacters(ByteReader& reader, size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) text.push_back(char16_t(reader.U16LE()));
  return RemoveControlCharacters(text);
}

// The protection infos: an extended string table with an Int32 count whose
// entries carry 8 bytes each (user id, protection, 4 reserved).
std::vector<std::pair<uint16_t, uint8_t>> ReadProtectionInfos(ByteReader& reader, int64_t offset, int64_t size) {
  std::vector<std::pair<uint16_t, uint8_t>> infos;
  if (!InStream(reader, offset, size)) return infos;
  // A reader over this table alone, so that wrong lengths inside it do not run on into the
  // neighbouring tables.
  ByteReader block(reader.Data() + offset, size_t(size));
  if (block.U16LE() != 0xFFFF) ThrowInvalidDocFile();
  const int32_t count = block.I32LE();
  if (block.U16LE() != 8 || count < 0) ThrowInvalidDocFile();
  for (int32_t i = 0; i < count; ++i) {
    // The string in front of each entry is not used. Its length counts characters, hence the
    // factor 2.
    block.Skip(2 * size_t(block.U16LE()));
    const uint16_t id = block.U16LE();
    const uint16_t protection = block.U16LE();
    block.Skip(4);
    infos.emplace_back(id, protection == 4 ? 1 : 0);
  }
  return infos;
}

TdxUserProtectionStringTable ReadUsers(ByteReader& reader, int64_t offset, int64_t size) {
  TdxUserProtectionStringTable table;
  if (!InStream(reader, offset, size)) return table;
  ByteReader block(reader.Data() + offset, size_t(size));
  if (block.U16LE() != 0xFFFF) ThrowInvalidDocFile();
  const int16_t count = block.I16LE();
  if (block.I16LE() != 2) ThrowInvalidDocFile();
  for (int16_t i = 0; i < count; ++i) {
    const int16_t length = block.I16LE();
    // A negative length is read as an empty name. The user is still added, because ids refer to
    // users by their place in the list.
    table.Users.push_back(ReadCharacters(block, size_t(std::max<int16_t>(length, 0))));
    table.Roles.push_back(block.I16LE());
  }
  return table;
}

}  // namespace

bool TdxUserProtectionStringTable::GetUsersById(uint16_t id, std::vector<std::u16string>& names) const {
  names.clear();
  // The two ids are the roles -5 and -4 seen as unsigned 16-bit numbers: 65536 - 5 = 0xFFFB. The
  // answer is true even when no user has the role, so the caller then adds no permission and does
  // not fall back to everyone.
  if (id == 0xFFFB || id == 0xFFFC) {
    const int16_t role = id == 0xFFFB ? -5 : -4;
    for (size_t i = 0; i < Users.size() && i < Roles.size(); ++i)
      if (Roles[i] == role) names.push_back(Users[i]);
    return true;
  }
  // Ids count from 1, so id 1 is Users[0]. Id 0 and ids past the list give false.
  if (id >= 1 && size_t(id) <= Users.size()) {
    names.push_back(Users[id - 1]);
    return true;
  }
  return false;
}

void ReadDocBookmarks(ByteReader& table, const TdxFileInformationBlock& fib, std::vector<TdxDocImportBookmark>& bookmarks,
                      std::vector<TdxDocImportRangePermission>& permissions) {
  std::vector<std::u16string> names;
  if (InStream(table, fib.FBookmarkNamesTableOffset, fib.FBookmarkNamesTableSize))
    names = TdxDocStringTable::FromStream(table, fib.FBookmarkNamesTableOffset, fib.FBookmarkNamesTableSize)->ExtractData();
  const FirstTable starts = ReadFirstTable(table, fib.FBookmarkStartInfoOffset, fib.FBookmarkStartInfoSize, 2);
  const std::vector<int32_t> ends = ReadLimTable(table, fib.FBookmarkEndInfoOffset, fib.FBookmarkEndInfoSize);
  for (size_t i = 0; i < names.size() && i < starts.Indexes.size(); ++i) {
    // Starts are paired with ends through this index, since nested bookmarks end in a different
    // order. With starts A = 0 and B = 5, ends {8, 20} and indexes {1, 0}, A covers 0 to 20 and B
    // covers 5 to 8.
    const int32_t end = starts.Indexes[i];
    if (starts.Columns[i] || end < 0 || size_t(end) >= names.size() || size_t(end) >= ends.size()) continue;
    bookmarks.push_back({names[i], starts.Positions[i], ends[size_t(end)]});
  }

  const auto infos = ReadProtectionInfos(table, fib.FRangeEditPermissionsInformationOffset,
                                         fib.FRangeEditPermissionsInformationSize);
  const FirstTable permissionStarts =
      ReadFirstTable(table, fib.FRangeEditPermissionsStartInfoOffset, fib.FRangeEditPermissionsStartInfoSize, 4);
  const std::vector<int32_t> permissionEnds =
      ReadLimTable(table, fib.FRangeEditPermissionsEndInfoOffset, fib.FRangeEditPermissionsEndInfoSize);
  const TdxUserProtectionStringTable users =
      ReadUsers(table, fib.FRangeEditPermissionsUsernamesOffset, fib.FRangeEditPermissionsUsernamesSize);
  std::vector<std::u16string> listed;
  for (size_t i = 0; i < infos.size() && i < permissionStarts.Indexes.size() && i < permissionEnds.size(); ++i) {
    if (permissionStarts.Columns[i]) continue;
    const int32_t start = permissionStarts.Positions[i], end = permissionEnds[i];
    // A role can yield several users, each with a permission of its own over the same range. An id
    // that names nobody in the table gives the range to everyone.
    if (users.GetUsersById(infos[i].first, listed)) {
      for (const auto& name : listed) permissions.push_back({name, u"", start, end, infos[i].second});
    } else {
      permissions.push_back({u"", u"everyone", start, end, infos[i].second});
    }
  }
}

void TdxDocPositionMap::Add(int32_t characterPosition, int32_t modelPosition, int32_t length) {
  // Keeps the entries strictly ascending, which the binary search in Convert needs. A repeated
  // position can only lengthen its entry: after (10, 0, 5), adding (10, 3, 8) leaves model
  // position 0 with length 8. A smaller position is ignored.
  if (!FEntries.empty() && FEntries.back().CharacterPosition >= characterPosition) {
    Entry& last = FEntries.back();
    if (last.CharacterPosition == characterPosition) last.Length = std::max(last.Length, length);
    return;
  }
  FEntries.push_back({characterPosition, modelPosition, std::max(length, 0)});
}

std::optional<int32_t> TdxDocPositionMap::Convert(int32_t characterPosition, int32_t modelEnd, bool acceptRemoved) const {
  // Finds the last entry that starts at or before the position. Positions ahead of the first entry
  // map to 0.
  auto it = std::upper_bound(FEntries.begin(), FEntries.end(), characterPosition,
                             [](int32_t cp, const Entry& entry) { return cp < entry.CharacterPosition; });
  if (it == FEntries.begin()) return 0;
  const Entry& entry = *std::prev(it);
  const int32_t limit = it == FEntries.end() ? modelEnd : it->ModelPosition;
  // A position exactly at the end of an entry still belongs to it. With entries (0, 0, 10) and
  // (20, 10, 5), position 10 gives 10 and position 15 gives none.
  if (!acceptRemoved && int64_t(characterPosition) > int64_t(entry.CharacterPosition) + entry.Length) return std::nullopt;
  // Removed positions are held at the next entry's start: in the same example, 15 with
  // acceptRemoved gives 10. The inner max keeps the upper bound from falling below the lower one,
  // which std::clamp requires.
  return std::clamp(entry.ModelPosition + (characterPosition - entry.CharacterPosition), entry.ModelPosition,
                    std::max(entry.ModelPosition, limit));
}

void InsertDocBookmarks(richedit::PieceTable& pieceTable, const TdxDocPositionMap& map,
                        const std::vector<TdxDocImportBookmark>& bookmarks,
                        const std::vector<TdxDocImportRangePermission>& permissions, int32_t mainTextLength,
                        TdxDocRemovedRangesOptions options) {
  // With no entries, Convert would send each position to 0.
  if (map.Empty()) return;
  const int32_t modelEnd = pieceTable.DocumentEndLogPosition();
  auto inText = [&](int32_t start, int32_t end) { return start >= 0 && end >= start && end <= mainTextLength; };
  auto convert = [&](int32_t cp, bool keep) { return map.Convert(cp, modelEnd, keep); };
  for (const auto& bookmark : bookmarks) {
    if (!inText(bookmark.Start, bookmark.End) || bookmark.Name.empty()) continue;
    std::optional<int32_t> start = convert(bookmark.Start, options.KeepBookmarks);
    std::optional<int32_t> end = convert(bookmark.End, options.KeepBookmarks);
    // Both ends lie in removed text, so the bookmark goes with it, even when text between them
    // survives.
    if (!start && !end) continue;
    if (!start || !end) {
      // One end was removed: it moves to the edge of the remaining text. Converting with true
      // cannot give none, so the values can be read without a check.
      if (!start) start = convert(bookmark.Start, true);
      if (!end) end = convert(bookmark.End, true);
      if (*start >= *end) continue;
    }
    // Where a name occurs twice, the first bookmark wins. An empty bookmark whose ends both
    // survive is kept.
    if (*end < *start || pieceTable.FindBookmark(bookmark.Name)) continue;
    pieceTable.CreateBookmark(*start, *end - *start, bookmark.Name);
  }
  for (const auto& permission : permissions) {
    if (!permission.IsValid() || !inText(permission.Start, permission.End)) continue;
    std::optional<int32_t> start = convert(permission.Start, options.KeepPermissions);
    std::optional<int32_t> end = convert(permission.End, options.KeepPermissions);
    // Unlike a bookmark, a permission with both ends removed is kept if text survives between
    // them. If both ends fall into the same gap they meet at one position, and the empty range is
    // dropped.
    if (!start) start = convert(permission.Start, true);
    if (!end) end = convert(permission.End, true);
    if (*end <= *start) continue;
    pieceTable.ApplyRangePermission(*start, *end, permission.UserName, permission.Group);
  }
}
