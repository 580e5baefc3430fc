/*
 * Converts between registry text files and the Hive tree, in both directions. Reading runs in
 * stages: DecodeRegBytes turns the bytes into checked UTF-8, Parser turns the lines into a flat
 * RegDocument of entries, and ApplyDocument replays those entries in order on a Hive. Writing
 * walks the tree recursively, one section per key, and picks for each value a spelling that the
 * parser reads back to the same type and data. Comments travel with the key or value below them,
 * so a load followed by a save keeps them. Errors carry a line number, with 0 meaning that no line
 * applies.
 */
#include "platform/registry/reg_format.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/hex.h"
#include "platform/registry/win_error.h"

namespace platform::registry {

namespace {

// Blanks around lines and tokens; a stray CR before the line end counts too.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimRight(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && IsBlank(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string_view Trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size() && IsBlank(s[start])) ++start;
  return TrimRight(s.substr(start));
}

// 1 to 8 hexadecimal digits.
bool ParseHex32(std::string_view digits, uint32_t* out) {
  // Eight digits fill 32 bits exactly, so the shifts below cannot lose any. "1f" gives 1, then 1 *
  // 16 + 15 = 31.
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    const int d = vex::HexDigitValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// The first backslash or double quote at or after `from` (find_first_of costs a
// memchr per character).
std::size_t FindEscapeOrQuote(std::string_view s, std::size_t from) {
  for (std::size_t k = from; k < s.size(); ++k) {
    if (s[k] == '\\' || s[k] == '"') return k;
  }
  return std::string_view::npos;
}

int LineOfOffset(std::string_view text, std::size_t offset) {
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Stored comments have no final newline, so it is added here; an empty comment must not leave a
// blank line.
void AppendCommentLines(std::string_view comment, std::string* out) {
  if (comment.empty()) return;
  out->append(comment);
  out->push_back('\n');
}

// Joins with a newline between lines and none at the end, the form AppendCommentLines expects.
void AppendJoined(std::string* to, std::string_view line) {
  if (!to->empty()) to->push_back('\n');
  to->append(line);
}

// Puts a backslash before each backslash and quote, the two escapes Quoted accepts: C:\a is
// written as "C:\\a".
void AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  std::size_t start = 0;
  while (true) {
    const std::size_t special = FindEscapeOrQuote(text, start);
    if (special == std::string_view::npos) {
      out->append(text.substr(start));
      break;
    }
    out->append(text.substr(start, special - start));
    out->push_back('\\');
    out->push_back(text[special]);
    // May equal the text size when the last character was escaped; the next search then finds
    // nothing and an empty tail is appended.
    start = special + 1;
  }
  out->push_back('"');
}

// The UTF-8 text of REG_SZ data when it can be written as "text" and read back to the
// same bytes: a whole number of units, one terminating zero at the end and none before,
// no line break, well-formed UTF-16.
bool PlainStringText(const std::vector<uint8_t>& data, std::string* text) {
  // At least one whole unit is needed, or units.back() below would have nothing to read.
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  const std::u16string units = Utf16LeBytesToUnits(data);
  if (units.back() != 0) return false;
  const std::u16string_view body(units.data(), units.size() - 1);
  for (char16_t u : body) {
    // The parser works line by line, so a line break inside quotes would end the string early.
    // Such data is written as hex instead.
    if (u == 0 || u == u'\r' || u == u'\n') return false;
  }
  auto utf8 = Utf16ToUtf8(body);
  if (!utf8) return false;
  *text = std::move(*utf8);
  return true;
}

// Parser makes one pass over the text. Run classifies each line by its first character, while
// HexList may pull further lines itself through NextLine, so the position and line number live in
// members. Comment lines wait in pending_comment_ until the next key or value claims them. `text`,
// `doc` and `error` must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, RegDocument* doc, RegParseError* error)
      : text_(text), doc_(doc), error_(error) {}

  bool Run() {
    std::string_view line;
    // Header: the first line that is not blank.
    while (true) {
      if (!NextLine(&line))
        return Fail(0, "empty file: the first line must be \"" + std::string(kRegFileHeader) + "\"");
      if (!Trim(line).empty()) break;
    }
    const std::string_view header = Trim(line);
    if (header == "REGEDIT4")
      return Fail(line_no_, "REGEDIT4 files are not supported; use \"" + std::string(kRegFileHeader) + "\"");
    if (header != kRegFileHeader)
      return Fail(line_no_, "the first line must be \"" + std::string(kRegFileHeader) + "\"");

    while (NextLine(&line)) {
      const std::string_view t = Trim(line);
      if (t.empty()) {
        // Before the first section, a blank line ends a block of header comments. A comment
        // directly above the first key, with no blank line between, stays pending and goes to that
        // key.
        if (!seen_section_ && !pending_comment_.empty()) {
          AppendJoined(&doc_->header_comment, pending_comment_);
          pending_comment_.clear();
        }
        continue;
      }
      if (t.front() == ';') {
        AppendJoined(&pending_comment_, t);
        continue;
      }
      if (t.front() == '[') {
        if (!Section(t)) return false;
        continue;
      }
      if (t.front() == '"' || t.front() == '@') {
        if (!ValueLine(t)) return false;
        continue;
      }
      return Fail(line_no_, "unexpected text; expected a [key], a value line or a ; comment");
    }
    // Comments that no later key or value claimed belong to the end of the file.
    doc_->trailing_comment = std::move(pending_comment_);
    return true;
  }

 private:
  bool NextLine(std::string_view* line) {
    // Text that ends in a newline yields no extra empty line: "a\r\nb\n" gives "a" and "b", then
    // false.
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    std::string_view l = text_.substr(pos_, end == std::string_view::npos ? text_.npos : end - pos_);
    // Steps past the newline, or to the end when the last line has none.
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++line_no_;
    *line = l;
    return true;
  }

  bool Fail(int line, std::string message) {
    error_->line = line;
    error_->message = std::move(message);
    return false;
  }

  bool Section(std::string_view t) {
    // `t` is trimmed and starts with '['. A lone "[" fails here too, so the substr below has at
    // least two characters to work with.
    if (t.back() != ']') return Fail(line_no_, "a [key] line must end with ]");
    std::string_view inner = t.substr(1, t.size() - 2);
    RegEntry entry;
    entry.line = line_no_;
    entry.kind = RegEntry::Kind::kKey;
    // "[-ROOT\path]" deletes the key; the minus is removed so that the root name can be looked up.
    if (!inner.empty() && inner.front() == '-') {
      entry.kind = RegEntry::Kind::kDeleteKey;
      inner.remove_prefix(1);
    }
    const std::size_t slash = inner.find('\\');
    // Without a backslash `slash` is npos, and the whole text is taken as the root name.
    const std::string_view root_name = inner.substr(0, slash);
    const auto root = ParseRootName(root_name);
    if (!root) return Fail(line_no_, "unknown root key \"" + std::string(root_name) + "\"");
    entry.root = *root;
    std::string_view path = slash == std::string_view::npos ? std::string_view() : inner.substr(slash + 1);
    std::vector<std::string_view> names;
    const uint32_t rc = SplitKeyPath(path, &names);
    if (rc == kErrorBadKey) return Fail(line_no_, "empty key name in the path");
    if (rc != kErrorSuccess) return Fail(line_no_, "invalid key name in the path");
    // A trailing backslash that passed the check is dropped, so the stored path ends with a key
    // name.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (entry.kind == RegEntry::Kind::kDeleteKey && names.empty())
      return Fail(line_no_, "a root key cannot be deleted");
    entry.path.assign(path);
    // A deleted key has no place to keep a comment, so its pending one is discarded on the next
    // line.
    if (entry.kind == RegEntry::Kind::kKey) entry.comment = std::move(pending_comment_);
    pending_comment_.clear();
    // Value lines do not name their key; ValueLine takes the root from here and relies on the
    // order of the entries for the rest.
    section_root_ = entry.root;
    section_deleted_ = entry.kind == RegEntry::Kind::kDeleteKey;
    seen_section_ = true;
    doc_->entries.push_back(std::move(entry));
    return true;
  }

  // A quoted string starting at t[i] == '"'; i ends after the closing quote.
  bool Quoted(std::string_view t, std::size_t& i, std::string* out) {
    ++i;
    while (true) {
      const std::size_t special = FindEscapeOrQuote(t, i);
      if (special == std::string_view::npos) return Fail(line_no_, "unterminated string");
      // Copies the plain run in one piece, then handles the quote or backslash that ended it.
      out->append(t.substr(i, special - i));
      if (t[special] == '"') {
        i = special + 1;
        return true;
      }
      // A backslash as the last character has nothing to escape and must be caught before the next
      // character is read.
      if (special + 1 >= t.size()) return Fail(line_no_, "unterminated string");
      const char escaped = t[special + 1];
      if (escaped != '\\' && escaped != '"') {
        return Fail(line_no_,
                    std::string("unknown escape \\") + escaped + " in a string (write \\\\ for a backslash)");
      }
      out->push_back(escaped);
      // Skips both characters of the escape, so an escaped quote is not taken for the closing one.
      i = special + 2;
    }
  }

  bool ValueLine(std::string_view t) {
    // A value needs a live key: ApplyDocument attaches it to the key section that came before it.
    if (!seen_section_) return Fail(line_no_, "value line before the first [key]");
    if (section_deleted_) return Fail(line_no_, "value line in the section of a deleted key");
    RegEntry entry;
    entry.line = line_no_;
    entry.root = section_root_;
    std::size_t i = 0;
    // '@' leaves the name empty, as does a quoted "". AppendValueLine writes an empty name back as
    // '@'.
    if (t.front() == '@') {
      i = 1;
    } else if (!Quoted(t, i, &entry.name)) {
      return false;
    }
    if (CheckValueName(entry.name) != kErrorSuccess) return Fail(line_no_, "invalid value name");
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= t.size() || t[i] != '=') return Fail(line_no_, "expected = after the value name");
    ++i;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    const std::string_view data = t.substr(i);
    if (data.empty()) return Fail(line_no_, "missing value data");

    entry.kind = RegEntry::Kind::kValue;
    if (data.front() == '"') {
      std::string text;
      std::size_t k = 0;
      if (!Quoted(data, k, &text)) return false;
      // `data` is already trimmed, so anything left after the closing quote is an error.
      if (k != data.size()) return Fail(line_no_, "unexpected text after the string");
      auto units = Utf8ToUtf16(text);
      if (!units) return Fail(line_no_, "string is not UTF-8");
      entry.value.type = kRegSz;
      entry.value.data = UnitsToUtf16LeBytes(*units, true);
    } else if (data == "-") {
      entry.kind = RegEntry::Kind::kDeleteValue;
    } else if (vex::StartsWithIgnoreAsciiCase(data, "dword:")) {
      uint32_t v;
      if (!ParseHex32(data.substr(6), &v)) return Fail(line_no_, "dword: needs 1 to 8 hexadecimal digits");
      entry.value.type = kRegDword;
      // Stored least significant byte first: dword:12345678 becomes 78 56 34 12.
      entry.value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    } else if (vex::StartsWithIgnoreAsciiCase(data, "hex")) {
      std::size_t k = 3;
      // Plain "hex:" means binary; a type in parentheses replaces this below, so hex(7): stores
      // type 7.
      entry.value.type = kRegBinary;
      if (k < data.size() && data[k] == '(') {
        const std::size_t close = data.find(')', k);
        if (close == std::string_view::npos ||
            !ParseHex32(data.substr(k + 1, close - k - 1), &entry.value.type)) {
          return Fail(line_no_, "hex(N) needs a type number of 1 to 8 hexadecimal digits");
        }
        k = close + 1;
      }
      // Also rejects other words that begin with "hex", since the prefix test above looked at
      // three letters only.
      if (k >= data.size() || data[k] != ':') return Fail(line_no_, "expected : after hex");
      if (!HexList(data.substr(k + 1), &entry.value.data)) return false;
    } else {
      return Fail(line_no_, "unknown value data; expected \"text\", dword:, hex:, hex(N): or -");
    }
    // The comment of a deleted value is discarded, as there is no value to hold it.
    if (entry.kind == RegEntry::Kind::kValue) entry.value.comment = std::move(pending_comment_);
    pending_comment_.clear();
    doc_->entries.push_back(std::move(entry));
    return true;
  }

  // Comma-separated bytes; a trailing backslash continues the list on the next line.
  bool HexList(std::string_view first, std::vector<uint8_t>* bytes) {
    std::string_view part = first;
    // Kept so that a list cut off by the end of the file is reported where it began.
    const int start_line = line_no_;
    // Lives across continued lines: "00,\" followed by "01" is valid, but "00\" followed by "01"
    // lacks its comma.
    bool expect_more = false;  // a comma was seen, the next byte may follow
    while (true) {
      part = TrimRight(part);
      const bool continued = !part.empty() && part.back() == '\\';
      if (continued) part.remove_suffix(1);
      const auto blank = [&](std::size_t k) { return part[k] == ' ' || part[k] == '\t'; };
      std::size_t i = 0;
      while (true) {
        while (i < part.size() && blank(i)) ++i;
        if (i >= part.size()) break;
        if (part[i] == ',') return Fail(line_no_, "empty byte in a hex list");
        if (!bytes->empty() && !expect_more) return Fail(line_no_, "missing comma in a hex list");
        // The character here is neither blank nor a comma, so the token has at least one character
        // and token[0] is valid.
        const std::size_t start = i;
        while (i < part.size() && part[i] != ',' && !blank(i)) ++i;
        const std::string_view token = part.substr(start, i - start);
        while (i < part.size() && blank(i)) ++i;
        if (i < part.size() && part[i] != ',') return Fail(line_no_, "missing comma in a hex list");
        const int hi = vex::HexDigitValue(token[0]);
        const int lo = token.size() == 2 ? vex::HexDigitValue(token[1]) : 0;
        if (token.size() > 2 || hi < 0 || lo < 0) {
          return Fail(line_no_, "bad byte \"" + std::string(token) + "\" in a hex list");
        }
        // A single digit is a whole byte: "5" gives 0x05. An empty list gives empty data, and a
        // comma after the last byte is accepted.
        bytes->push_back(static_cast<uint8_t>(token.size() == 2 ? (hi << 4) | lo : hi));
        expect_more = i < part.size();  // at a comma
        if (expect_more) ++i;
      }
      if (!continued) return true;
      std::string_view next;
      if (!NextLine(&next)) return Fail(start_line, "hex list continues past the end of the file");
      part = Trim(next);
      // A continuation must hold bytes. Refusing the start of a comment, key or value line here
      // reports a stray backslash instead of a bad byte.
      if (part.empty() || part.front() == ';' || part.front() == '[' || part.front() == '"' ||
          part.front() == '@') {
        return Fail(line_no_, "expected the continuation of the hex list");
      }
    }
  }

  std::string_view text_;
  RegDocument* doc_;
  RegParseError* error_;
  std::size_t pos_ = 0;
  int line_no_ = 0;
  std::string pending_comment_;
  bool seen_section_ = false;
  bool section_deleted_ = false;
  Root section_root_ = Root::kLocalMachine;
};

// Breaks lines so that none passes 80 columns unless the prefix alone is too long. After the 8
// columns of "a"=hex: the first line takes 23 bytes, and each full continuation line takes 25.
void WriteHexList(std::string_view prefix_line, const std::vector<uint8_t>& data, std::string* out) {
  // `prefix_line` may point into `out`, so its length is read before the first append can move
  // that buffer.
  std::size_t column = prefix_line.size();
  for (std::size_t k = 0; k < data.size(); ++k) {
    const bool last = k + 1 == data.size();
    const std::size_t piece = last ? 2 : 3;
    // A byte takes two digits and a comma, and one more column is kept for a backslash. The last
    // byte needs neither comma nor backslash. The first byte stays on the value's line.
    if (k > 0 && column + piece + (last ? 0 : 1) > 80) {
      out->append("\\\n  ");
      column = 2;
    }
    vex::AppendHexByte(data[k], *out, vex::HexCase::kLower);
    if (!last) out->push_back(',');
    column += piece;
  }
}

// Writes a key before its subkeys. `path` is one buffer shared by the recursion: each level
// appends a name and must cut it off again before the next sibling.
void AppendSections(Root root, std::string& path, const Key& key, bool is_top, std::string* out) {
  // Keys without values still get a section, or they would be lost on the next load. Only the top
  // key is left out when it has neither values nor a comment.
  if (!is_top || !key.values.empty() || !key.comment.empty()) {
    AppendCommentLines(key.comment, out);
    out->push_back('[');
    out->append(RootName(root));
    if (!path.empty()) {
      out->push_back('\\');
      out->append(path);
    }
    out->append("]\n");
    for (const auto& [name, value] : key.values) AppendValueLine(name, value, out);
    out->push_back('\n');
  }
  for (const auto& [name, sub] : key.subkeys) {
    const std::size_t old_size = path.size();
    if (!path.empty()) path.push_back('\\');
    path.append(name);
    AppendSections(root, path, *sub, false, out);
    path.resize(old_size);
  }
}

}  // namespace

std::string RegParseError::Format(std::string_view source) const {
  std::string s(source);
  if (line > 0) {
    s.push_back(':');
    s.append(std::to_string(line));
  }
  s.append(": ");
  s.append(message);
  return s;
}

// Picks the encoding from the first bytes: FF FE is UTF-16LE, FE FF is refused, and anything else
// is UTF-8 with an optional EF BB BF. `text` may already have been changed when a later check
// fails.
bool DecodeRegBytes(std::string_view bytes, std::string* text, RegParseError* error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    const std::string_view body = bytes.substr(2);
    std::u16string units = Utf16LeBytesToUnits(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    if (body.size() % 2 != 0) {
      error->line = static_cast<int>(std::count(units.begin(), units.end(), u'\n')) + 1;
      error->message = "UTF-16LE file with an odd number of bytes";
      return false;
    }
    auto utf8 = Utf16ToUtf8(units);
    if (!utf8) {
      // Find the first unit that does not convert, to report its line.
      std::size_t k = 0;
      for (; k < units.size(); ++k) {
        const char16_t u = units[k];
        // A high surrogate followed by a low one is valid and skipped as a pair; D83D DE00 passes,
        // while a lone D83D stops the search below.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
            units[k + 1] <= 0xDFFF) {
          ++k;
          continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) break;
      }
      error->line = 1 + static_cast<int>(
                            std::count(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(k), u'\n'));
      error->message = "unpaired surrogate in UTF-16LE text";
      return false;
    }
    text->swap(*utf8);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
             static_cast<unsigned char>(bytes[1]) == 0xFF) {
    error->line = 0;
    error->message = "UTF-16 big-endian files are not supported";
    return false;
  } else {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    text->assign(bytes);
  }
  // Both encodings pass through this check and the next, so the parser sees valid UTF-8 without
  // zero bytes.
  const std::size_t bad = FindInvalidUtf8(*text);
  if (bad != std::string_view::npos) {
    error->line = LineOfOffset(*text, bad);
    error->message = "text is not UTF-8";
    return false;
  }
  const std::size_t zero = text->find('\0');
  if (zero != std::string::npos) {
    error->line = LineOfOffset(*text, zero);
    error->message = "zero byte in the text";
    return false;
  }
  return true;
}

bool ParseRegText(std::string_view text, RegDocument* document, RegParseError* error) {
  // Parsing into a local document leaves the caller's one unchanged when a line is refused.
  RegDocument doc;
  Parser parser(text, &doc, error);
  if (!parser.Run()) return false;
  *document = std::move(doc);
  return true;
}

bool ParseRegBytes(std::string_view bytes, RegDocument* document, RegParseError* error) {
  std::string text;
  if (!DecodeRegBytes(bytes, &text, error)) return false;
  return ParseRegText(text, document, error);
}

// Replays the entries in file order, so later ones win, and moves strings and data out of
// `document`, which should not be applied again. With `whole_file`, a key of another root is an
// error; otherwise entries of other roots are skipped.
bool ApplyDocument(RegDocument& document, Hive* hive, bool whole_file, RegParseError* error) {
  if (whole_file) {
    // The whole document is checked before anything is changed, so a refusal leaves the hive as it
    // was. Values need no check because they carry the root of their section.
    for (const RegEntry& entry : document.entries) {
      if (entry.root != hive->root &&
          (entry.kind == RegEntry::Kind::kKey || entry.kind == RegEntry::Kind::kDeleteKey)) {
        error->line = entry.line;
        error->message = "key of " + std::string(RootName(entry.root)) + " in the " +
                         std::string(RootName(hive->root)) + " hive";
        return false;
      }
    }
    hive->header_comment = std::move(document.header_comment);
    hive->trailing_comment = std::move(document.trailing_comment);
  }
  Key* current = nullptr;
  std::vector<std::string_view> names;
  for (RegEntry& entry : document.entries) {
    if (entry.root != hive->root) continue;
    switch (entry.kind) {
      case RegEntry::Kind::kKey:
        SplitKeyPath(entry.path, &names);
        current = CreateKey(hive->top, names, nullptr);
        // A section that repeats a key without a comment keeps the earlier comment.
        if (!entry.comment.empty()) current->comment = std::move(entry.comment);
        break;
      case RegEntry::Kind::kDeleteKey:
        SplitKeyPath(entry.path, &names);
        DeleteKey(hive->top, names);
        // `current` may point into the deleted subtree, so it must not be used again.
        current = nullptr;
        break;
      case RegEntry::Kind::kValue: {
        if (!current) break;
        auto& values = current->values;
        // Hive files list values in order, so a new last name costs one comparison.
        auto hint = values.end();
        // With a and c present, d sorts after the last name and goes to the end, while b needs
        // lower_bound, which finds c as the place to insert before.
        if (!values.empty() && CompareNames(values.rbegin()->first, entry.name) >= 0) {
          hint = values.lower_bound(entry.name);
          if (hint != values.end() && CompareNames(hint->first, entry.name) == 0) {
            // An existing entry keeps its own spelling of the name and, when the new one has no
            // comment, its comment.
            hint->second.type = entry.value.type;
            hint->second.data = std::move(entry.value.data);
            if (!entry.value.comment.empty()) hint->second.comment = std::move(entry.value.comment);
            break;
          }
        }
        values.emplace_hint(hint, std::move(entry.name), std::move(entry.value));
        break;
      }
      case RegEntry::Kind::kDeleteValue:
        if (current) current->values.erase(entry.name);
        break;
    }
  }
  return true;
}

// The hive's root must be set beforehand, as every key in the file is checked against it. On
// failure the hive is unchanged.
bool ParseHive(std::string_view bytes, Hive* hive, RegParseError* error) {
  RegDocument doc;
  if (!ParseRegBytes(bytes, &doc, error)) return false;
  return ApplyDocument(doc, hive, true, error);
}

void AppendValueLine(std::string_view name, const Value& value, std::string* out) {
  AppendCommentLines(value.comment, out);
  // Taken after the comment, so that the hex wrapping counts just the columns of the value's own
  // line.
  const std::size_t line_start = out->size();
  if (name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(name, out);
  }
  out->push_back('=');
  std::string text;
  // The short forms are used only when they lose nothing. A string with a missing terminator or a
  // dword of the wrong length falls through to hex with its type number.
  if (value.type == kRegSz && PlainStringText(value.data, &text)) {
    AppendQuoted(text, out);
  } else if (value.type == kRegDword && value.data.size() == 4) {
    const uint32_t v =
        value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (uint32_t{value.data[3]} << 24);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    out->append(buf);
  } else {
    if (value.type == kRegBinary) {
      out->append("hex:");
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%x):", value.type);
      out->append(buf);
    }
    WriteHexList(std::string_view(*out).substr(line_start), value.data, out);
  }
  out->push_back('\n');
}

std::string SerializeHive(const Hive& hive) {
  std::string out;
  // An estimate to save reallocations, not a limit: 100 values reserve 4064 bytes.
  out.reserve(64 + CountValues(hive.top) * 40);
  out.append(kRegFileHeader);
  out.append("\n\n");
  if (!hive.header_comment.empty()) {
    AppendCommentLines(hive.header_comment, &out);
    // The blank line makes the parser read this block back as the header comment instead of giving
    // it to the first key.
    out.push_back('\n');
  }
  std::string path;
  AppendSections(hive.root, path, hive.top, true, &out);
  AppendCommentLines(hive.trailing_comment, &out);
  return out;
}

// Writes one key and its subkeys as a complete file. `spelled_path` is printed as given after the
// root name and should have no trailing backslash, since subkey names are joined with one.
std::string SerializeKey(Root root, std::string_view spelled_path, const Key& key) {
  std::string out;
  out.append(kRegFileHeader);
  out.append("\n\n");
  std::string path(spelled_path);
  // An empty path means the root key itself, whose section is omitted when it has nothing to say.
  AppendSections(root, path, key, path.empty(), &out);
  return out;
}

}  // namespace platform::registry
