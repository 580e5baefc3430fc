#include "mailstore/folder_xml_reader.h"

#include <limits>
#include <new>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/utf.h"
#include "common/vex_string.h"
#include "mailstore/folder_key.h"
#include "mailstore/folder_kind.h"
#include "mailstore/folder_vocabulary.h"

namespace mailstore {
namespace {

namespace v = vocabulary;

// Standard XML as a client writes it: CDATA kept, references and line ends normalised.
// Without parse_doctype a DOCTYPE is skipped whole, so no entity it declares is ever
// defined, let alone fetched or expanded.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// `name` (UTF-8, from the parser) against an ASCII word of the vocabulary.
bool NameIs(const char* name, std::u16string_view word) {
  for (char16_t w : word) {
    if (*name == '\0' || FoldCase(*name) != FoldCase(static_cast<char>(w))) return false;
    ++name;
  }
  return *name == '\0';
}

bool IsElement(const pugi::xml_node& node, std::u16string_view word) {
  return node.type() == pugi::node_element && NameIs(node.name(), word);
}

// The text of an element: its text and CDATA children joined in order, so that a name
// split over consecutive CDATA sections reads back whole.
std::u16string NodeText(const pugi::xml_node& node) {
  std::u16string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      vex::Utf8ToUtf16Replacing(child.value(), text);
    }
  }
  return text;
}

// Parses `text` and answers its root element when the document is well-formed XML with
// exactly one element at the top; an empty node otherwise.
pugi::xml_node ParseDocument(std::u16string_view text, std::string& utf8, pugi::xml_document& document) {
  vex::Utf16ToUtf8Replacing(text, utf8);
  const pugi::xml_parse_result result =
      document.load_buffer_inplace(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) return {};
  pugi::xml_node root;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    if (root) return {};  // a second top-level element: not a well-formed document
    root = node;
  }
  return root;
}

void ReadProperties(const pugi::xml_node& properties, MailFolder& folder) {
  folder.permission = v::kNotVisible;
  folder.redirected = false;
  for (pugi::xml_node child = properties.first_child(); child; child = child.next_sibling()) {
    if (IsElement(child, v::kPermission)) {
      const std::u16string word = NodeText(child);
      for (std::u16string_view known : {v::kNotVisible, v::kVisible, v::kRead}) {
        if (EqualsNoCase(word, known)) folder.permission = known;
      }
    } else if (IsElement(child, v::kIsRedirected)) {
      folder.redirected = EqualsNoCase(NodeText(child), v::kTrue);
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
  auto open = [&](const pugi::xml_node& node, std::uint32_t depth, const Frame* parent) {
    auto folder = std::make_shared<MailFolder>();
    const std::uint32_t sequence = counter++;
    folder->id = MakeFolderId(depth, sequence);
    if (parent != nullptr) folder->parent_id = MakeFolderId(parent->depth, parent->sequence);
    folders.push_back(folder);
    stack.push_back(Frame{node.first_child(), depth, sequence, folder.get()});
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
    if (NameIs(child.name(), v::kFolderName)) {
      folder.name = NodeText(child);
    } else if (NameIs(child.name(), v::kFolderKey)) {
      folder.key = DecodeFolderKey(NodeText(child));
    } else if (NameIs(child.name(), v::kMailstoreFolderProperty)) {
      ReadProperties(child, folder);
    } else if (NameIs(child.name(), v::kMailstoreFolderType)) {
      folder.folder_class = NodeText(child);
    } else if (NameIs(child.name(), v::kMailstoreFolder)) {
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
    std::string utf8;
    pugi::xml_document document;
    const pugi::xml_node root = ParseDocument(text, utf8, document);
    if (!root) return false;
    if (!NameIs(root.name(), v::kMailstoreFolderTree) && !NameIs(root.name(), v::kPersonalEmailFolderRedirection)) {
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
    std::string utf8;
    pugi::xml_document document;
    const pugi::xml_node root = ParseDocument(text, utf8, document);
    if (!root || !NameIs(root.name(), v::kPersonalEmailFolderRedirection)) return false;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
      if (IsElement(child, v::kIsRedirectedFromSelectedFolders)) {
        redirect_from_selected_folders = EqualsNoCase(NodeText(child), v::kTrue);
      } else if (IsElement(child, v::kIsRedirectedSentItems)) {
        redirect_sent_items = EqualsNoCase(NodeText(child), v::kTrue);
      } else if (IsElement(child, v::kSelectedFoldersNumber)) {
        selected_folder_count = ReadDecimal(NodeText(child));
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace mailstore
