// Bookmarks and range-edit permissions of the main text as the table stream
// keeps them (names, start and end tables, protection infos, users), and
// the map from file character positions to model positions that places
// them into the piece table once its text is read.
#pragma once

#include "components/richedit/model/DocumentModel.h"
#include "formats/common/ByteReader.h"

#include <optional>
#include <string>
#include <vector>

class TdxFileInformationBlock;

struct TdxDocImportBookmark {
  std::u16string Name;
  int32_t Start = 0, End = 0;
};

struct TdxDocImportRangePermission {
  std::u16string UserName, Group;
  int32_t Start = 0, End = 0;
  uint8_t ProtectionType = 0;
  bool IsValid() const { return (!UserName.empty() || !Group.empty()) && End >= Start; }
};

// The users of the permissions: role -5 marks editors, -4 owners.
struct TdxUserProtectionStringTable {
  std::vector<std::u16string> Users;
  std::vector<int16_t> Roles;
  // The names an id stands for: 0xFFFB editors, 0xFFFC owners, 1..n one user;
  // false for any other id.
  bool GetUsersById(uint16_t id, std::vector<std::u16string>& names) const;
};

// Reads both kinds; tables out of the stream read as empty, an extra-data
// size other than 2 (users) or 8 (protection infos) raises "Invalid Doc file".
void ReadDocBookmarks(ByteReader& table, const TdxFileInformationBlock& fib, std::vector<TdxDocImportBookmark>& bookmarks,
                      std::vector<TdxDocImportRangePermission>& permissions);

// File character position -> model position, recorded object by object
// with the characters each object covers; characters between one object's
// end and the next object's start were removed (deleted text not read).
class TdxDocPositionMap {
 public:
  void Add(int32_t characterPosition, int32_t modelPosition, int32_t length = 1);
  // Positions beyond the last object map to the end. A position inside a
  // removed range converts (to the next kept position) only when accepted.
  std::optional<int32_t> Convert(int32_t characterPosition, int32_t modelEnd, bool acceptRemoved = true) const;
  bool Empty() const { return FEntries.empty(); }

 private:
  struct Entry {
    int32_t CharacterPosition, ModelPosition, Length;
  };
  std::vector<Entry> FEntries;
};

struct TdxDocRemovedRangesOptions {
  bool KeepBookmarks = true, KeepPermissions = true;
};

// Creates the bookmarks and permissions whose ranges lie in the text. An end
// that lies in removed text is taken to the next kept position only when
// the options keep such ranges or the other end is kept; a range that then
// is empty is skipped.
void InsertDocBookmarks(richedit::PieceTable& pieceTable, const TdxDocPositionMap& map,
                        const std::vector<TdxDocImportBookmark>& bookmarks,
                        const std::vector<TdxDocImportRangePermission>& permissions, int32_t mainTextLength,
                        TdxDocRemovedRangesOptions options = {});
