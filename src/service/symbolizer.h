// Symbolizer: the symbol engine of stack traces — for a code address, the module it lies
// in (path and load address), the function's name (demangled) and the source file and
// line, from the ELF symbol tables and DWARF line tables (elfutils libdwfl). Set up on
// first use for the own process; the module list is read again for each trace, so
// libraries loaded later are found. Its users serialise through TraceLock().
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace service {

struct CodeLocation {
  bool module_known = false;
  std::string module_path;
  std::uintptr_t module_base = 0;
  std::string symbol;        // empty when unknown
  std::uintptr_t symbol_offset = 0;
  std::string source_file;   // empty when unknown
  int line = 0;
};

class Symbolizer {
 public:
  // The process's engine; null when it cannot be set up.
  static Symbolizer* Get();
  // Reads the module list of the process again.
  bool Refresh();
  // `address` of a return address is looked up one byte earlier (the call's own line).
  CodeLocation Describe(std::uintptr_t address, bool return_address);
  ~Symbolizer();

 private:
  Symbolizer() = default;
  bool Open();
  struct Session;
  Session* session_ = nullptr;
};

// Held while one trace is written, so traces never interleave.
std::recursive_mutex& TraceLock();

}  // namespace service
