#include "mailstore/folder_xml_reader.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"
#include "common/vex_string.h"
#include "mailstore/folder_key.h"
#include "mailstore/folder_vocabulary.h"

namespace mailstore {
namespace {

namespace v = vocabulary;

// Standard XML as a client writes it: CDATA kept, references and line ends normalised.
// Without parse_doctype a DOCTYPE is skipped whole, so no entity it declares is ever
// defined, let alone fetched or expanded.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;

// UTF-8 text against an ASCII word of the vocabulary. Bytes of other characters are
// never ASCII, so they match nothing.
bool TextIs(std::string_view text, std::u16string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (vex::AsciiLower(text[i]) != vex::AsciiLower(static_cast<char>(word[i]))) return false;
  }
  return true;
}

bool NameIs(const char* name, std::u16string_view word) { return TextIs(name, word); }

bool IsElement(const pugi::xml_node& node, std::u16string_view word) {
  return node.type() == pugi::node_element && NameIs(node.name(), word);
}

// The UTF-8 form of a document, made for the parser to work on in place.
struct Utf8Buffer {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

// UTF-16 to UTF-8. Documents are nearly all ASCII, which is narrowed directly, sixteen
// units at a time; other characters go through the general conversion. Unpaired
// surrogates become U+FFFD.
Utf8Buffer ToUtf8(std::u16string_view text) {
  const char16_t* const src = text.data();
  const std::size_t n = text.size();
  std::size_t others = 0;
  for (char16_t c : text) others += c >= 0x80;
  Utf8Buffer out;
  const std::size_t capacity = n + 2 * others;  // at most 3 bytes for a unit beyond ASCII
  out.bytes = std::make_unique_for_overwrite<char[]>(capacity + 1);
  char* const dst = out.bytes.get();
  std::size_t pos = 0;
  std::size_t i = 0;
  while (i < n) {
    constexpr std::size_t kBlock = 16;
    while (n - i >= kBlock) {
      std::uint64_t words[kBlock / 4];
      std::memcpy(words, src + i, sizeof(words));
      if (((words[0] | words[1] | words[2] | words[3]) & 0xFF80FF80FF80FF80u) != 0) break;
      char16_t wide[kBlock];
      std::memcpy(wide, words, sizeof(wide));
      char narrow[kBlock];
      for (std::size_t k = 0; k < kBlock; ++k) narrow[k] = static_cast<char>(wide[k]);
      std::memcpy(dst + pos, narrow, kBlock);
      i += kBlock;
      pos += kBlock;
    }
    for (; i < n && src[i] < 0x80; ++i) dst[pos++] = static_cast<char>(src[i]);
    std::size_t run_end = i;
    while (run_end < n && src[run_end] >= 0x80) ++run_end;
    while (i < run_end) {
      const char16_t* from = src + i;
      auto* const first = reinterpret_cast<unsigned char*>(dst + pos);
      unsigned char* to = first;
      const vex::UtfResult result = vex::ConvertUtf16ToUtf8(
          from, src + run_end, to, reinterpret_cast<unsigned char*>(dst + capacity), vex::UtfMode::kStrict);
      pos += static_cast<std::size_t>(to - first);
      i = static_cast<std::size_t>(from - src);
      if (result == vex::UtfResult::kSourceIllegal || result == vex::UtfResult::kSourceExhausted) {
        std::memcpy(dst + pos, "\xEF\xBF\xBD", 3);
        pos += 3;
        ++i;
      }
    }
  }
  out.size = pos;
  return out;
}

// UTF-8 from the parser to UTF-16; ill-formed bytes become U+FFFD.
void AppendWide(std::string_view utf8, std::u16string& out) {
  const std::size_t at = out.size();
  out.resize(at + utf8.size());  // never more units than bytes
  char16_t* const first = out.data() + at;
  char16_t* dst = first;
  char16_t* const dst_end = first + utf8.size();
  const auto* src = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = src + utf8.size();
  while (src < end) {
    if (*src < 0x80) {
      *dst++ = *src++;
      continue;
    }
    const vex::UtfResult result = vex::ConvertUtf8ToUtf16(src, end, dst, dst_end, vex::UtfMode::kLenient);
    if (result == vex::UtfResult::kSourceIllegal || result == vex::UtfResult::kSourceExhausted) {
      *dst++ = 0xFFFD;
      ++src;
      while (src < end && (*src & 0xC0) == 0x80) ++src;
    }
  }
  out.resize(at + static_cast<std::size_t>(dst - first));
}

// The text of an element (UTF-8): its text and CDATA children joined in order, so that
// a name split over consecutive CDATA sections reads back whole. A single child's text is
// answered in place; several are joined in `scratch`.
std::string_view NodeText(const pugi::xml_node& node, std::string& scratch) {
  std::string_view single;
  bool joined = false;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
    if (!joined && single.data() == nullptr) {
      single = child.value();
      continue;
    }
    if (!joined) {
      scratch.assign(single);
      joined = true;
    }
    scratch += child.value();
  }
  return joined ? std::string_view(scratch) : single;
}

std::u16string WideText(const pugi::xml_node& node) {
  std::string scratch;
  std::u16string text;
  AppendWide(NodeText(node, scratch), text);
  return text;
}

// Parses `text` and answers its root element when the document is well-formed XML with
// exactly one element at the top; an empty node otherwise.
pugi::xml_node ParseDocument(std::u16string_view text, Utf8Buffer& utf8, pugi::xml_document& document) {
  utf8 = ToUtf8(text);
  const pugi::xml_parse_result result =
      document.load_buffer_inplace(utf8.bytes.get(), utf8.size, kParseOptions, pugi::encoding_utf8);
  if (!result) return {};
  pugi::xml_node root;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    if (root) return {};  // a second top-level element: not a well-formed document
    root = node;
  }
  return root;
}

void ReadProperties(const pugi::xml_node& properties, MailFolder& folder, std::string& scratch) {
  folder.permission = v::kNotVisible;
  folder.redirected = false;
  for (pugi::xml_node child = properties.first_child(); child; child = child.next_sibling()) {
    if (IsElement(child, v::kPermission)) {
      const std::string_view word = NodeText(child, scratch);
      for (std::u16string_view known : {v::kNotVisible, v::kVisible, v::kRead}) {
        if (TextIs(word, known)) folder.permission = known;
      }
    } else if (IsElement(child, v::kIsRedirected)) {
      folder.redirected = TextIs(NodeText(child, scratch), v::kTrue);
    }
  }
}

// One folder element being read: the next child to visit and the folder's place.
struct Frame {
  pugi::xml_node next;
  std::uint32_t depth;
  std::uint32_t sequence;
  MailFolder* folder;
};

// Reads the folder element `element` and all folders below it, depth first in document
// order, appending each folder before its subfolders.
void ReadFolderTree(const pugi::xml_node& element, std::uint32_t& counter, MailFolderList& folders) {
  std::vector<Frame> stack;
  std::string scratch;
  auto open = [&](const pugi::xml_node& node, std::uint32_t depth, const Frame* parent) {
    auto folder = std::make_shared<MailFolder>();
    MailFolder* const added = folder.get();
    const std::uint32_t sequence = counter++;
    folder->id = MakeFolderId(depth, sequence);
    if (parent != nullptr) folder->parent_id = MakeFolderId(parent->depth, parent->sequence);
    folders.push_back(std::move(folder));
    stack.push_back(Frame{node.first_child(), depth, sequence, added});
  };

  open(element, 1, nullptr);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (!frame.next) {
      stack.pop_back();
      continue;
    }
    const pugi::xml_node child = frame.next;
    frame.next = child.next_sibling();
    if (child.type() != pugi::node_element) continue;
    MailFolder& folder = *frame.folder;
    // The names of a folder's children differ in length, so each is compared in full
    // with one word at most.
    const std::string_view name = child.name();
    if (TextIs(name, v::kFolderName)) {
      folder.name.clear();
      AppendWide(NodeText(child, scratch), folder.name);
    } else if (TextIs(name, v::kFolderKey)) {
      folder.key = DecodeFolderKey(NodeText(child, scratch));
    } else if (TextIs(name, v::kMailstoreFolderProperty)) {
      ReadProperties(child, folder, scratch);
    } else if (TextIs(name, v::kMailstoreFolderType)) {
      folder.folder_class.clear();
      AppendWide(NodeText(child, scratch), folder.folder_class);
    } else if (TextIs(name, v::kMailstoreFolder)) {
      const Frame parent = frame;  // `frame` dangles once the stack grows
      open(child, parent.depth + 1, &parent);
    }
  }
}

// A signed decimal number: leading white space and one sign allowed, reading stops at
// the first other character; values beyond 32 bits are held at the nearest limit.
std::int32_t ReadDecimal(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && vex::IsWideSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > limit) value = limit;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

bool LoadFolderXml(std::u16string_view text, MailFolderList& folders) {
  try {
    Utf8Buffer utf8;
    pugi::xml_document document;
    const pugi::xml_node root = ParseDocument(text, utf8, document);
    if (!root) return false;
    if (!NameIs(root.name(), v::kMailstoreFolderTree) &&
        !NameIs(root.name(), v::kPersonalEmailFolderRedirection)) {
      return false;
    }
    std::uint32_t counter = 1;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
      if (IsElement(child, v::kMailstoreFolder)) ReadFolderTree(child, counter, folders);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ReadRedirectionOptions(std::u16string_view text, bool& redirect_from_selected_folders,
                            bool& redirect_sent_items, std::int32_t& selected_folder_count) {
  try {
    Utf8Buffer utf8;
    pugi::xml_document document;
    const pugi::xml_node root = ParseDocument(text, utf8, document);
    if (!root || !NameIs(root.name(), v::kPersonalEmailFolderRedirection)) return false;
    std::string scratch;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
      if (IsElement(child, v::kIsRedirectedFromSelectedFolders)) {
        redirect_from_selected_folders = TextIs(NodeText(child, scratch), v::kTrue);
      } else if (IsElement(child, v::kIsRedirectedSentItems)) {
        redirect_sent_items = TextIs(NodeText(child, scratch), v::kTrue);
      } else if (IsElement(child, v::kSelectedFoldersNumber)) {
        selected_folder_count = ReadDecimal(WideText(child));
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace mailstore
