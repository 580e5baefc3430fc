/*
 * Answers address lookups from one libdwfl session on the own process. Get builds the engine on
 * the first call and returns the same pointer from then on, null included, so a failed set-up is
 * not retried. Refresh replaces the module list that Describe searches; neither locks, so callers
 * are expected to hold TraceLock().
 */
#include "service/symbolizer.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace service {

// libdwfl keeps the address of `callbacks`, which in turn points at `debuginfo_path`, so a session
// must stay in place while `dwfl` is open.
struct Symbolizer::Session {
  Dwfl_Callbacks callbacks{};
  char* debuginfo_path = nullptr;
  Dwfl* dwfl = nullptr;
};

std::recursive_mutex& TraceLock() {
  static std::recursive_mutex lock;
  return lock;
}

Symbolizer* Symbolizer::Get() {
  static Symbolizer* engine = [] {
    auto* s = new Symbolizer();  // lives until the process ends; reports may run at any time
    if (!s->Open()) {
      delete s;
      return static_cast<Symbolizer*>(nullptr);
    }
    return s;
  }();
  return engine;
}

bool Symbolizer::Open() {
  session_ = new Session();
  session_->callbacks.find_elf = dwfl_linux_proc_find_elf;
  session_->callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
  session_->callbacks.debuginfo_path = &session_->debuginfo_path;
  session_->dwfl = dwfl_begin(&session_->callbacks);
  return session_->dwfl != nullptr && Refresh();
}

Symbolizer::~Symbolizer() {
  if (session_ != nullptr) {
    if (session_->dwfl != nullptr) dwfl_end(session_->dwfl);
    delete session_;
  }
}

bool Symbolizer::Refresh() {
  dwfl_report_begin(session_->dwfl);
  const int rc = dwfl_linux_proc_report(session_->dwfl, ::getpid());
  // Ends the report even when reading failed, and drops modules that were not reported again, such
  // as unloaded libraries.
  dwfl_report_end(session_->dwfl, nullptr, nullptr);
  return rc == 0;
}

CodeLocation Symbolizer::Describe(std::uintptr_t address, bool return_address) {
  CodeLocation where;
  // A call can be a function's last instruction, so its return address may belong to the next
  // function; 0x1005 is looked up as 0x1004.
  const Dwarf_Addr lookup = return_address && address > 0 ? address - 1 : address;
  Dwfl_Module* module = dwfl_addrmodule(session_->dwfl, lookup);
  if (module == nullptr) return where;
  Dwarf_Addr start = 0;
  const char* name = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  where.module_known = true;
  where.module_base = static_cast<std::uintptr_t>(start);
  where.module_path = name != nullptr ? name : "";

  GElf_Off offset = 0;
  GElf_Sym symbol{};
  // `offset` counts from `lookup`: with address 0x1005, lookup 0x1004 and offset 4 the symbol
  // starts at 0x1000 and symbol_offset becomes 5.
  const char* symbol_name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
  if (symbol_name != nullptr) {
    int status = -1;
    // The demangled text is malloc'ed, hence std::free. Names that are not mangled, such as C
    // functions, give a non-zero status and are kept as they are.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(symbol_name, nullptr, nullptr, &status),
                                                      std::free);
    where.symbol = status == 0 && demangled ? demangled.get() : symbol_name;
    where.symbol_offset = static_cast<std::uintptr_t>(address - (lookup - offset));
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
    int number = 0;
    const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
    if (file != nullptr) {
      where.source_file = file;
      where.line = number;
    }
  }
  return where;
}

}  // namespace service
