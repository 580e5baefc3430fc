// quillet-reg: reads and changes the registry hives of the service from a shell, with
// the verbs and output of the Windows registry console tool. Exit status 0 on success,
// 1 with one line on standard error otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "platform/registry/hive.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/store.h"
#include "platform/registry/win_error.h"
#include "value_text.h"

namespace quillet_reg {
namespace {

namespace pr = platform::registry;

constexpr const char* kSuccess = "The operation completed successfully.\n";
constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";

// Returns the exit status, so that callers can print and leave in one statement.
int Error(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// A missing key and a deleted one give the same message. For other codes the store's detail is
// preferred, and the bare number is the fallback.
int StoreError(uint32_t code, const std::string& detail) {
  switch (code) {
    case pr::kErrorFileNotFound:
    case pr::kErrorKeyDeleted:
      return Error(kNotFound);
    case pr::kErrorAccessDenied:
      return Error(detail.empty() ? "Access is denied." : "Access is denied (" + detail + ").");
    default:
      return Error(detail.empty() ? "error " + std::to_string(code) : detail);
  }
}

// Asks on a terminal; without one the caller must give the option that skips the
// question, and `refusal` says so.
bool Confirm(const std::string& question, const std::string& refusal, int* exit_code) {
  // Standard input that is not a terminal is never read for an answer. *exit_code is written only
  // when the result is false.
  if (!::isatty(STDIN_FILENO)) {
    *exit_code = Error(refusal);
    return false;
  }
  std::fputs(question.c_str(), stdout);
  // The question has no line end, so it is flushed to be visible before the read.
  std::fflush(stdout);
  std::string answer;
  // At end of input the answer stays empty, which counts as a refusal.
  std::getline(std::cin, answer);
  if (pr::NamesEqual(answer, "y") || pr::NamesEqual(answer, "yes")) return true;
  *exit_code = Error("The operation was canceled by the user.");
  return false;
}

// An empty path gives the root's name alone, without a trailing backslash.
std::string FullName(pr::Root root, std::string_view spelled) {
  std::string name(pr::RootName(root));
  if (!spelled.empty()) {
    name.push_back('\\');
    name.append(spelled);
  }
  return name;
}

// The default value is stored under the empty name and shown as "(Default)".
std::string ValueLine(std::string_view name, const pr::Value& value) {
  std::string line = "    ";
  line.append(name.empty() ? "(Default)" : std::string(name));
  line.append("    ");
  line.append(TypeName(value.type));
  line.append("    ");
  line.append(DisplayData(value));
  line.push_back('\n');
  return line;
}

// Prints a key's own values before going down into its subkeys, with a blank line after each key's
// values. The recursion is as deep as the keys are nested.
void PrintTree(const std::string& full, const pr::Key& key, std::string* out) {
  out->append(full);
  out->push_back('\n');
  for (const auto& [name, value] : key.values) out->append(ValueLine(name, value));
  out->push_back('\n');
  for (const auto& [name, sub] : key.subkeys) PrintTree(full + "\\" + name, *sub, out);
}

// Looks for one value name in the key and everything below it, and goes on below a key that
// matched. It adds to *matches, so the caller sets it to 0 first.
void Search(const std::string& full, const pr::Key& key, std::string_view value_name, std::string* out,
            std::size_t* matches) {
  if (const pr::Value* value = key.FindValue(value_name)) {
    out->append(full);
    out->push_back('\n');
    // FindValue hands back only the value; the second lookup gets the name as it is stored, which
    // may differ from what was typed.
    out->append(ValueLine(key.values.find(value_name)->first, *value));
    out->push_back('\n');
    ++*matches;
  }
  for (const auto& [name, sub] : key.subkeys) Search(full + "\\" + name, *sub, value_name, out, matches);
}

// Collects the whole output before writing it, so a failed lookup leaves standard output empty.
// With a value name it shows that value, or searches for it when recursing; without one it prints
// the tree or a single level.
int Query(const Options& o, pr::Root root, const std::string& path) {
  pr::KeyView view;
  std::string spelled, detail;
  const uint32_t rc = pr::Store::Instance().OpenSpelled(root, path, &view, &spelled, &detail);
  if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
  const std::string full = FullName(root, spelled);
  const pr::Key& key = view.key();
  std::string out = "\n";
  if (o.value_name || o.default_value) {
    // When only the default value is asked for, value_name is unset and the empty name stands for
    // it.
    const std::string name = o.value_name.value_or("");
    if (o.recurse) {
      std::size_t matches = 0;
      Search(full, key, name, &out, &matches);
      if (matches == 0) return Error(kNotFound);
      out.append("End of search: " + std::to_string(matches) + " match(es) found.\n");
    } else {
      const auto it = key.values.find(name);
      if (it == key.values.end()) return Error(kNotFound);
      out.append(full + "\n" + ValueLine(it->first, it->second) + "\n");
    }
  } else if (o.recurse) {
    PrintTree(full, key, &out);
  } else {
    out.append(full + "\n");
    for (const auto& [name, value] : key.values) out.append(ValueLine(name, value));
    out.push_back('\n');
    // Direct subkeys are listed by name only; their values need a recursive query.
    for (const auto& [name, sub] : key.subkeys) out.append(full + "\\" + name + "\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Without a value name only the key is created. Otherwise type, data and name are all checked
// before the store is touched, so bad input changes nothing.
int Add(const Options& o, pr::Root root, const std::string& path) {
  pr::Store& store = pr::Store::Instance();
  std::string detail;
  if (!o.value_name && !o.default_value) {
    if (o.type || o.data) return Error("Invalid syntax: -t and -d need -v NAME or -ve.");
    pr::KeyView view;
    const uint32_t rc = store.Create(root, path, &view, nullptr, &detail);
    if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
    std::fputs(kSuccess, stdout);
    return 0;
  }
  // Without a type the value is a string, and missing data is parsed as empty text of the chosen
  // type.
  uint32_t type = pr::kRegSz;
  if (o.type) {
    const auto parsed = ParseTypeName(*o.type);
    if (!parsed) return Error("Invalid syntax: unknown type \"" + *o.type + "\".");
    type = *parsed;
  }
  std::vector<uint8_t> data;
  std::string problem;
  if (!ParseData(type, o.data.value_or(""), &data, &problem)) return Error("Invalid data: " + problem + ".");
  const std::string name = o.value_name.value_or("");
  if (pr::CheckValueName(name) != pr::kErrorSuccess) return Error("Invalid value name.");

  pr::KeyView view;
  // This open only finds out whether the value exists. A missing key is no error, because the edit
  // below creates it.
  uint32_t rc = store.Open(root, path, &view, &detail);
  if (rc == pr::kErrorSuccess && view.FindValue(name) && !o.force) {
    int code = 0;
    const std::string shown = name.empty() ? "(Default)" : name;
    if (!Confirm("Value " + shown + " exists, overwrite (Yes/No)? ",
                 "Value " + shown + " exists; add -f to overwrite it.", &code)) {
      return code;
    }
  } else if (rc != pr::kErrorSuccess && rc != pr::kErrorFileNotFound) {
    return StoreError(rc, detail);
  }
  // The edit callback uses these parts by reference, so they and `path` have to live until Edit
  // returns.
  std::vector<std::string_view> names;
  pr::SplitKeyPath(path, &names);
  rc = store.Edit(
      root,
      [&](pr::Hive& hive, bool& changed) {
        pr::Key* key = pr::CreateKey(hive.top, names, nullptr);
        auto it = key->values.find(name);
        // An existing entry is reused and only its type and data are replaced, so its name keeps
        // the stored spelling.
        if (it == key->values.end()) it = key->values.emplace(name, pr::Value()).first;
        it->second.type = type;
        it->second.data = data;
        // Set even when the new type and data equal the old ones.
        changed = true;
        return pr::kErrorSuccess;
      },
      &detail);
  if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
  std::fputs(kSuccess, stdout);
  return 0;
}

// Handles one value, all values of a key, or the key itself. The key is opened first, so a missing
// one is reported before any question is asked.
int Delete(const Options& o, pr::Root root, const std::string& path) {
  pr::Store& store = pr::Store::Instance();
  std::string detail;
  pr::KeyView view;
  uint32_t rc = store.Open(root, path, &view, &detail);
  if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
  std::vector<std::string_view> names;
  pr::SplitKeyPath(path, &names);
  int code = 0;

  if (o.value_name || o.default_value) {
    const std::string name = o.value_name.value_or("");
    // Checked ahead of the question, so nobody is asked to confirm deleting a value that is not
    // there.
    if (!view.FindValue(name)) return Error(kNotFound);
    const std::string shown = name.empty() ? "(Default)" : name;
    if (!o.force && !Confirm("Delete the registry value " + shown + " (Yes/No)? ",
                             "Deleting a value without a terminal needs -f.", &code)) {
      return code;
    }
    rc = store.DeleteValue(root, path, name, nullptr, &detail);
  } else if (o.all_values) {
    if (!o.force &&
        !Confirm("Delete all values under the registry key " + FullName(root, path) + " (Yes/No)? ",
                 "Deleting values without a terminal needs -f.", &code)) {
      return code;
    }
    rc = store.Edit(
        root,
        [&](pr::Hive& hive, bool& changed) {
          // The key is looked up again in the hive being edited, since the view was opened earlier
          // and is not what gets changed.
          pr::Key* key = pr::FindKey(hive.top, names);
          if (!key) return pr::kErrorFileNotFound;
          // Must be read before clear(). A key without values reports no change and the command
          // still succeeds; subkeys are left alone.
          changed = !key->values.empty();
          key->values.clear();
          return pr::kErrorSuccess;
        },
        &detail);
  } else {
    // A path without parts means the root itself. The two value cases above do accept a root.
    if (names.empty()) return Error("Invalid key name: a root key cannot be deleted.");
    if (!o.force && !Confirm("Permanently delete the registry key " + FullName(root, path) + " (Yes/No)? ",
                             "Deleting a key without a terminal needs -f.", &code)) {
      return code;
    }
    rc = store.DeleteKey(root, path, &detail);
  }
  if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
  std::fputs(kSuccess, stdout);
  return 0;
}

// The text is fetched before the file is touched, so a failed export leaves an existing file as it
// was.
int Export(const Options& o, pr::Root root, const std::string& path, const std::string& file) {
  std::string text, detail;
  const uint32_t rc = pr::Store::Instance().Export(root, path, &text, &detail);
  if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
  // The success line is left out here, so that standard output holds nothing but the exported
  // text.
  if (file == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  struct stat st;
  // The question comes before the stream is opened, because opening with trunc already empties the
  // file.
  if (!o.overwrite && ::stat(file.c_str(), &st) == 0) {
    int code = 0;
    if (!Confirm("File " + file + " already exists. Overwrite (Yes/No)? ",
                 "File " + file + " already exists; add -y to overwrite it.", &code)) {
      return code;
    }
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so an error in the last write shows in the stream state tested
  // next.
  out.close();
  if (!out) return Error("Cannot write " + file + ": " + std::strerror(errno) + ".");
  std::fputs(kSuccess, stdout);
  return 0;
}

// Reads the whole input into memory as raw bytes and leaves the decoding to the store. "-" means
// standard input, which is passed on with a label in place of a file name.
int Import(const std::string& file) {
  std::string bytes;
  if (file == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("Cannot read " + file + ": " + std::strerror(errno) + ".");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string detail;
  const uint32_t rc = pr::Store::Instance().Import(bytes, file == "-" ? "(standard input)" : file, &detail);
  if (rc != pr::kErrorSuccess) return StoreError(rc, detail);
  std::fputs(kSuccess, stdout);
  return 0;
}

// Parses the options, then resolves the key and hands over to the verb's function, whose result
// becomes the exit status. Reading arguments[0], and arguments[1] for an export, depends on
// ParseArguments having accepted the operands.
int Run(const std::vector<std::string>& args) {
  Options o;
  std::string problem;
  if (!ParseArguments(args, &o, &problem)) {
    return Error("Invalid syntax: " + problem + ". Type \"quillet-reg -?\" for usage.");
  }
  if (o.help) {
    const std::string_view usage = Usage(o.verb);
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  // Handled before ParseKey because its operand is a file, not a key.
  if (o.verb == Verb::kImport) return Import(o.arguments[0]);
  pr::Root root;
  std::string path;
  if (!ParseKey(o.arguments[0], &root, &path)) return Error("Invalid key name \"" + o.arguments[0] + "\".");
  switch (o.verb) {
    case Verb::kQuery:
      return Query(o, root, path);
    case Verb::kAdd:
      return Add(o, root, path);
    case Verb::kDelete:
      return Delete(o, root, path);
    case Verb::kExport:
      return Export(o, root, path, o.arguments[1]);
    default:
      return 1;
  }
}

}  // namespace
}  // namespace quillet_reg

// Drops the program name and turns an escaping exception into one error line and status 1, the
// same form that Error gives.
int main(int argc, char** argv) {
  try {
    return quillet_reg::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ERROR: unexpected failure\n");
  }
  return 1;
}
