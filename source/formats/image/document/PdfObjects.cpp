/*
 * Turns a tree of PDF objects into PDF syntax. Write notes the stream position, has AppendTo build
 * the text in memory and writes it in one go. Containers call AppendTo on their items, so only the
 * object on which Write is called gets a new Position. Stream objects override Write to copy their
 * data straight to the target, and both of their paths share AppendHead and emit the temporary
 * file's bytes before those in memory.
 */
#include "formats/image/document/PdfObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/image/document/DocumentCommon.h"
#include "formats/image/document/DocumentTempFile.h"

void TIEPDFObject::Write(TStream& stream) {
  Position = stream.Position();
  std::string text;
  AppendTo(text);
  stream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TIEPDFRefObject::AppendTo(std::string& out) const {
  out += IEFormatInt(ObjectNumber) + " " + IEFormatInt(GenerationNumber) + " R";
}

void TIEPDFIntegerObject::AppendTo(std::string& out) const { out += IEFormatInt(Value); }

void TIEPDFRealObject::AppendTo(std::string& out) const {
  // Below 9e15 a double holds whole numbers exactly and the cast to int64_t cannot overflow. 3.0
  // is written as an integer, while 2.5, larger values, infinities and NaN go to IEFormatFixed.
  if (Value == std::trunc(Value) && std::fabs(Value) < 9e15) out += IEFormatInt(int64_t(Value));
  else out += IEFormatFixed(Value, 2);
}

void TIEPDFBooleanObject::AppendTo(std::string& out) const { out += Value ? "true" : "false"; }

void TIEPDFStringObject::AppendTo(std::string& out) const {
  out += '(';
  for (const char c : Value) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': case ')': case '\\': out += '\\'; out += c; break;
      default: out += c;
    }
  }
  out += ')';
}

void TIEPDFNameObject::AppendTo(std::string& out) const {
  static const char kHex[] = "0123456789ABCDEF";
  out += '/';
  for (const char c : Value) {
    // char may be signed, so the byte is made unsigned before the range test and the table lookup:
    // 0xE9 becomes "#E9" and a blank "#20". A zero byte is caught by the range test before strchr,
    // which would match it as the terminator.
    const uint8_t b = uint8_t(c);
    if (b < 0x21 || b > 0x7E || std::strchr("#()<>[]{}/%", c)) {
      out += '#';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
}

TIEPDFObject* TIEPDFArrayObject::Add(TIEPDFObjectPtr item) {
  Items.push_back(std::move(item));
  // The array keeps ownership. The returned pointer survives growth of Items, because only the
  // unique_ptrs move, not the objects.
  return Items.back().get();
}

void TIEPDFArrayObject::AppendTo(std::string& out) const {
  out += '[';
  for (const TIEPDFObjectPtr& item : Items) {
    item->AppendTo(out);
    out += ' ';
  }
  out += ']';
}

TIEPDFObject* TIEPDFDictionaryObject::Add(const std::string& key, TIEPDFObjectPtr value) {
  // There is no check for duplicates: a second entry under the same key is written out, but Find
  // and Set reach only the first.
  Entries.emplace_back(key, std::move(value));
  return Entries.back().second.get();
}

TIEPDFObject* TIEPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& [k, v] : Entries)
    if (k == key) return v.get();
  return nullptr;
}

void TIEPDFDictionaryObject::Set(const std::string& key, TIEPDFObjectPtr value) {
  for (auto& [k, v] : Entries)
    if (k == key) {
      // Destroys the old value, so pointers to it from Add or Find become invalid. The entry keeps
      // its place in the output order.
      v = std::move(value);
      return;
    }
  Add(key, std::move(value));
}

void TIEPDFDictionaryObject::AppendTo(std::string& out) const {
  out += "<< ";
  for (const auto& [key, value] : Entries) {
    out += '/';
    out += key;
    out += ' ';
    value->AppendTo(out);
    out += '\n';
  }
  out += ">>";
}

TIEPDFStreamObject::TIEPDFStreamObject() { dict.Add("Length", std::make_unique<TIEPDFIntegerObject>(0)); }

TIEPDFStreamObject::TIEPDFStreamObject(const void* data, size_t length) : TIEPDFStreamObject() {
  AddContent(data, length);
}

void TIEPDFStreamObject::AddContent(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  databuf.insert(databuf.end(), p, p + length);
}

void TIEPDFStreamObject::FlushToCache() {
  if (!cache) cache = IECreateDocumentTempFile();
  if (!cache) return;
  // Reading the file back in Write or AppendTo moves its position, so each flush goes to the end
  // first.
  cache->Seek(0, TSeekOrigin::soEnd);
  cache->WriteBuffer(databuf.data(), int64_t(databuf.size()));
  // Reached only when the write has not raised, so a failure leaves databuf and cacheLength as
  // they were.
  cacheLength += int64_t(databuf.size());
  databuf.clear();
  databuf.shrink_to_fit();
}

void TIEPDFStreamObject::AppendHead(std::string& out) const {
  // The dictionary with the data's length as its "Length".
  out += "<< ";
  for (const auto& [key, value] : dict.Entries) {
    out += '/';
    out += key;
    out += ' ';
    // The stored value is ignored; the entry only marks where the current DataLength goes, so
    // adding content needs no update of the dictionary.
    if (key == "Length") out += IEFormatInt(DataLength());
    else value->AppendTo(out);
    out += '\n';
  }
  out += ">>\nstream\n";
}

void TIEPDFStreamObject::Write(TStream& stream) {
  Position = stream.Position();
  std::string head;
  AppendHead(head);
  stream.WriteBuffer(head.data(), int64_t(head.size()));
  if (cache) {
    // Copied in pieces; a file that gives back less than was put in fails.
    std::vector<uint8_t> piece(size_t(1) << 20);
    cache->SetPosition(0);
    // At most 1 MiB is held at a time: 2.5 MiB goes out as 1, 1 and 0.5.
    for (int64_t left = cacheLength; left > 0;) {
      const int64_t n = std::min<int64_t>(left, int64_t(piece.size()));
      cache->ReadBuffer(piece.data(), n);
      stream.WriteBuffer(piece.data(), n);
      left -= n;
    }
  }
  // Bytes added since the last flush are newer than those in the file, so they follow them.
  stream.WriteBuffer(databuf.data(), int64_t(databuf.size()));
  static const char kEnd[] = "\nendstream";
  // The 1 taken off is the terminating zero. The line feed before "endstream" is not counted in
  // "Length".
  stream.WriteBuffer(kEnd, int64_t(sizeof kEnd - 1));
}

void TIEPDFStreamObject::AppendTo(std::string& out) const {
  AppendHead(out);
  if (cache) {
    // Unlike Write, this loads the whole temporary file into memory, and it moves the file's
    // position although the method is const.
    std::vector<uint8_t> data(static_cast<size_t>(cacheLength));
    cache->SetPosition(0);
    cache->ReadBuffer(data.data(), cacheLength);
    out.append(data.begin(), data.end());
  }
  out.append(databuf.begin(), databuf.end());
  out += "\nendstream";
}
