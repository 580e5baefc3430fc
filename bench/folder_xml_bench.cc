// Writing and reading a folder document of 10,000 folders, beside the XML parser's own
// parse of the same document: the reader's cost over the bare parse is its conversion of
// the text to UTF-8 and the building of the folder list.
#include <benchmark/benchmark.h>

#include <memory>
#include <pugixml.hpp>
#include <string>

#include "common/utf.h"
#include "mailstore/folder_xml_reader.h"
#include "mailstore/folder_xml_writer.h"

namespace {

using mailstore::FolderXmlMode;
using mailstore::MailFolderList;

constexpr int kFolders = 10000;

// A mailbox-like tree: top-level folders with subfolders three levels down, names of a
// few dozen characters, 46-byte entry identifiers as the mail system hands them out.
MailFolderList MakeTree() {
  static const char16_t* const kClasses[] = {u"IPF.Note", u"IPF.Contact", u"IPF.Appointment", u"IPF.Task",
                                             u""};
  MailFolderList folders;
  std::uint32_t depth = 1;
  for (std::uint32_t sequence = 1; sequence <= kFolders; ++sequence) {
    auto folder = std::make_shared<mailstore::MailFolder>();
    folder->id = mailstore::MakeFolderId(depth, sequence);
    folder->name = u"Project folder \u00e9t\u00e9 number " +
                   std::u16string(1, static_cast<char16_t>(u'A' + sequence % 26)) + u" of the archive";
    std::uint8_t key[46];
    for (int i = 0; i < 46; ++i) key[i] = static_cast<std::uint8_t>(sequence * 31 + i);
    folder->key = std::make_unique<mailstore::DataBlock>(key);
    folder->permission = sequence % 3 ? u"READ" : u"NOT_VISIBLE";
    folder->content_count = static_cast<std::int32_t>(sequence % 7);
    folder->folder_class = kClasses[sequence % 5];
    folders.push_back(std::move(folder));
    depth = sequence % 11 == 0 ? 1 : (depth < 4 ? depth + 1 : depth - sequence % 2);
  }
  return folders;
}

std::u16string MakeDocument() {
  std::u16string text;
  mailstore::BuildXmlFrom(MakeTree(), text, FolderXmlMode::kPermission, u"mailstoreFolderTree");
  return text;
}

void BM_BuildXmlFrom(benchmark::State& state) {
  const MailFolderList folders = MakeTree();
  for (auto _ : state) {
    std::u16string text;
    mailstore::BuildXmlFrom(folders, text, FolderXmlMode::kPermission, u"mailstoreFolderTree");
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("documents");
}
BENCHMARK(BM_BuildXmlFrom)->Unit(benchmark::kMillisecond);

void BM_LoadFolderXml(benchmark::State& state) {
  const std::u16string text = MakeDocument();
  for (auto _ : state) {
    MailFolderList folders;
    if (!mailstore::LoadFolderXml(text, folders) || folders.size() != kFolders)
      state.SkipWithError("not read");
    benchmark::DoNotOptimize(folders.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
  state.SetLabel("documents");
}
BENCHMARK(BM_LoadFolderXml)->Unit(benchmark::kMillisecond);

// The XML parser alone on the UTF-8 form of the same document, with the reader's options.
void BM_PugixmlParse(benchmark::State& state) {
  const std::u16string text = MakeDocument();
  std::string utf8;
  vex::Utf16ToUtf8Replacing(text, utf8);
  for (auto _ : state) {
    pugi::xml_document document;
    const auto result =
        document.load_buffer(utf8.data(), utf8.size(),
                             pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol, pugi::encoding_utf8);
    if (!result) state.SkipWithError("not parsed");
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
  state.SetLabel("documents");
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);

// The XML parser alone on the UTF-16 text itself, converting it with its own decoder.
void BM_PugixmlParseUtf16(benchmark::State& state) {
  const std::u16string text = MakeDocument();
  for (auto _ : state) {
    pugi::xml_document document;
    const auto result = document.load_buffer(text.data(), text.size() * 2,
                                             pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol,
                                             pugi::encoding_utf16_le);
    if (!result) state.SkipWithError("not parsed");
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
  state.SetLabel("documents");
}
BENCHMARK(BM_PugixmlParseUtf16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
