/*
 * Takes the document type declaration out of an XML part and puts the text of its internal
 * entities where the part refers to them. Once the prolog is stepped over, a first pass reads the
 * declaration and gathers general entities in a map; a second copies the rest of the part and
 * hands its references to AppendReference. AppendReference and Expand call each other for
 * references inside entity values, bounded by a depth limit and by one byte budget shared across
 * the whole part. The scanner keeps no position of its own: offsets travel through its methods,
 * and a declaration it cannot get through raises an exception.
 */
#include "formats/docx/reader/DocumentTypeDeclaration.h"

#include "formats/containers/richtext/RichEditErrors.h"

#include <algorithm>
#include <map>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as name characters, so a UTF-8 name is taken whole without being
// decoded.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.' || uint8_t(c) >= 0x80;
}

// An entity as its declaration gives it: plain text, or why it is not read.
struct Entity {
  std::string value;
  // Null means that value may be used. Otherwise it is the end of the sentence AppendReference
  // raises when the part refers to the entity.
  const char* unread = nullptr;
};

class Scanner {
 public:
  Scanner(std::string_view text, std::string_view partName) : text_(text), part_(partName) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw EdxRichEditException("The part \"" + std::string(part_) + "\" holds a document type declaration " + what);
  }
  // The bound comes first because substr throws when at lies past the end. Exactly at the end it
  // gives an empty view, which matches no token.
  bool StartsWith(size_t at, std::string_view token) const {
    return at <= text_.size() && text_.substr(at, token.size()) == token;
  }
  size_t SkipSpace(size_t at) const {
    while (at < text_.size() && IsSpace(text_[at])) ++at;
    return at;
  }
  // The end of a comment, processing instruction or declaration from at.
  size_t SkipPast(size_t at, std::string_view end) const {
    const size_t found = text_.find(end, at);
    if (found == std::string_view::npos) Fail("that does not end");
    return found + end.size();
  }
  std::string_view Name(size_t& at) const {
    const size_t start = at;
    while (at < text_.size() && IsNameChar(text_[at])) ++at;
    return text_.substr(start, at - start);
  }
  // A quoted literal from at; at moves past it.
  std::string_view Literal(size_t& at) const {
    if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) Fail("with a declaration it cannot read");
    const size_t end = text_.find(text_[at], at + 1);
    if (end == std::string_view::npos) Fail("that does not end");
    const std::string_view value = text_.substr(at + 1, end - at - 1);
    at = end + 1;
    return value;
  }
  // A markup declaration other than an entity's: up to its '>' outside quotes.
  size_t SkipDeclaration(size_t at) const {
    // Holds the quote character that is open, or zero. A '>' inside a quoted value such as "a>b"
    // must not end the declaration, and the other kind of quote does not close it.
    char quote = 0;
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return at + 1;
      }
    }
    Fail("that does not end");
  }

  // <!ENTITY from at (past the keyword); general entities go into entities.
  size_t EntityDeclaration(size_t at, std::map<std::string, Entity, std::less<>>& entities) const {
    at = SkipSpace(at);
    const bool parameter = at < text_.size() && text_[at] == '%';
    if (parameter) at = SkipSpace(at + 1);
    const std::string name(Name(at));
    at = SkipSpace(at);
    Entity entity;
    // The identifiers are not parsed here; SkipDeclaration below passes over them, quotes
    // included. Such a declaration raises nothing by itself, so a part that declares the entity
    // but does not refer to it is still read.
    if (StartsWith(at, "SYSTEM") || StartsWith(at, "PUBLIC")) {
      entity.unread = "outside the file, which is not read";
    } else {
      const std::string_view value = Literal(at);
      if (value.find('<') != std::string_view::npos || value.find('%') != std::string_view::npos)
        entity.unread = "as markup, which is not read";
      else
        entity.value = std::string(value);
    }
    // The first declaration of a name holds.
    if (!parameter && !name.empty() && !entities.count(name)) entities.emplace(name, std::move(entity));
    return SkipDeclaration(at);
  }

 private:
  std::string_view text_;
  std::string_view part_;
};

// The replacement of an entity's value, its own references replaced, quotes
// escaped so that it stands in an attribute as well as in text.
std::string Expand(const Scanner& scanner, const std::map<std::string, Entity, std::less<>>& entities,
                   std::string_view value, int depth, size_t& budget);

void AppendReference(const Scanner& scanner, const std::map<std::string, Entity, std::less<>>& entities,
                     std::string_view name, std::string& out, int depth, size_t& budget) {
  static const std::string_view kPredefined[] = {"amp", "apos", "gt", "lt", "quot"};
  // Character references and the five predefined names go back out unchanged for the XML reader to
  // resolve. They are tested before the map, so a declaration that redefines "amp" has no effect.
  if (name.empty() || name[0] == '#' || std::find(std::begin(kPredefined), std::end(kPredefined), name) !=
                                            std::end(kPredefined)) {
    out += '&';
    out += name;
    out += ';';
    return;
  }
  const auto entity = entities.find(name);
  if (entity == entities.end()) scanner.Fail("and refers to the entity \"" + std::string(name) + "\", which it does not declare");
  if (entity->second.unread)
    scanner.Fail("that declares the entity \"" + std::string(name) + "\" " + entity->second.unread);
  // References in the part start at depth 0 and each nesting adds one, so nine levels expand and a
  // tenth raises. This is also what ends an entity that refers to itself.
  if (depth > 8) scanner.Fail("whose entities refer to each other too deeply");
  const std::string expanded = Expand(scanner, entities, entity->second.value, depth + 1, budget);
  // Compared before the subtraction, since the unsigned budget would wrap around. Nested text is
  // charged at each level it passes through: 100 bytes reached through two entities cost 200.
  if (expanded.size() > budget) scanner.Fail("whose entities make the part too large");
  budget -= expanded.size();
  out += expanded;
}

std::string Expand(const Scanner& scanner, const std::map<std::string, Entity, std::less<>>& entities,
                   std::string_view value, int depth, size_t& budget) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c == '&') {
      const size_t end = value.find(';', i);
      // Stricter than in the part's own text, where an '&' with no ';' after it is copied as it
      // stands.
      if (end == std::string_view::npos) scanner.Fail("with an entity it cannot read");
      AppendReference(scanner, entities, value.substr(i + 1, end - i - 1), out, depth, budget);
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> dxRemoveDocumentTypeDeclaration(std::string_view part, std::string_view partName) {
  const Scanner scanner(part, partName);
  // The prolog: a byte order mark, the XML declaration, comments, processing instructions.
  size_t at = scanner.StartsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    at = scanner.SkipSpace(at);
    if (scanner.StartsWith(at, "<?")) at = scanner.SkipPast(at + 2, "?>");
    else if (scanner.StartsWith(at, "<!--")) at = scanner.SkipPast(at + 4, "-->");
    else break;
  }
  if (!scanner.StartsWith(at, "<!DOCTYPE")) return std::nullopt;
  const size_t declarationStart = at;
  at = scanner.SkipSpace(at + 9);
  scanner.Name(at);
  at = scanner.SkipSpace(at);
  // An outside identifier names a file that is never fetched.
  if (scanner.StartsWith(at, "SYSTEM") || scanner.StartsWith(at, "PUBLIC")) {
    // Kept before at moves on, because a public identifier is followed by a second literal, the
    // system one. Both keywords have six letters, so one step serves both.
    const bool isPublic = scanner.StartsWith(at, "PUBLIC");
    at = scanner.SkipSpace(at + 6);
    scanner.Literal(at);
    if (isPublic) {
      at = scanner.SkipSpace(at);
      scanner.Literal(at);
    }
    at = scanner.SkipSpace(at);
  }
  std::map<std::string, Entity, std::less<>> entities;
  if (at < part.size() && part[at] == '[') {
    ++at;
    for (;;) {
      at = scanner.SkipSpace(at);
      if (at >= part.size()) scanner.Fail("that does not end");
      if (part[at] == ']') break;
      // The order matters: comments and entities also begin with "<!", so the general skip has to
      // come after them. Each branch moves at forward or raises, which keeps the loop from
      // standing still.
      if (scanner.StartsWith(at, "<!--")) at = scanner.SkipPast(at + 4, "-->");
      else if (scanner.StartsWith(at, "<?")) at = scanner.SkipPast(at + 2, "?>");
      else if (scanner.StartsWith(at, "<!ENTITY")) at = scanner.EntityDeclaration(at + 8, entities);
      else if (scanner.StartsWith(at, "<!")) at = scanner.SkipDeclaration(at + 2);
      else if (part[at] == '%') at = scanner.SkipPast(at, ";");
      else scanner.Fail("with a declaration it cannot read");
    }
    at = scanner.SkipSpace(at + 1);
  }
  if (at >= part.size() || part[at] != '>') scanner.Fail("that does not end");
  ++at;

  // What precedes the declaration is kept, the byte order mark and XML declaration included.
  std::string out(part.substr(0, declarationStart));
  // Replacements may add as much again as the part holds, and a mebibyte.
  size_t budget = part.size() + (size_t(1) << 20);
  for (size_t i = at; i < part.size();) {
    // An '&' in a comment or CDATA section is literal text, so these are copied whole without
    // looking for references.
    if (scanner.StartsWith(i, "<!--") || scanner.StartsWith(i, "<![CDATA[")) {
      const size_t end = scanner.SkipPast(i, scanner.StartsWith(i, "<!--") ? "-->" : "]]>");
      out.append(part.substr(i, end - i));
      i = end;
    } else if (part[i] == '&') {
      const size_t end = part.find(';', i);
      if (end == std::string_view::npos) {
        out.append(part.substr(i));
        break;
      }
      AppendReference(scanner, entities, part.substr(i + 1, end - i - 1), out, 0, budget);
      i = end + 1;
    } else {
      // The search starts one past i, so a '<' that opens an ordinary tag is copied and the loop
      // moves on. With nothing more to find, min turns npos into the end of the part.
      const size_t next = std::min(part.find_first_of("&<", i + 1), part.size());
      out.append(part.substr(i, next - i));
      i = next;
    }
  }
  return out;
}
