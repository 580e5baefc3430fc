/*
 * Answers message texts by string id, taken from the loaded module's lookup function when there is
 * one and from the compiled-in table when there is none. Loading and unloading take the mutex,
 * which guards the library handle; lookups take no lock and read only the atomic function pointer.
 * The narrow lookup is the wide one followed by a conversion.
 */
#include "logging/message_text.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "common/code_page.h"

namespace vex {
namespace {

using TextLookup = const char16_t* (*)(std::uint32_t);

const char16_t* OwnTable(std::uint32_t id) {
  switch (id) {
#define QUILLET_MESSAGE(id, text) \
  case id:                        \
    return text;
#include "logging/message_texts.inc"
#undef QUILLET_MESSAGE
    default:
      return nullptr;
  }
}

std::mutex g_module_mutex;
void* g_module = nullptr;
std::atomic<TextLookup> g_module_lookup{nullptr};

}  // namespace

bool LoadMessageModule(const char* path) {
  std::lock_guard<std::mutex> lock(g_module_mutex);
  // A second load succeeds at once and keeps the first module, whatever path is given.
  if (g_module != nullptr) return true;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  auto lookup = reinterpret_cast<TextLookup>(dlsym(handle, "QuilletMessageText"));
  if (lookup == nullptr) {
    dlclose(handle);
    return false;
  }
  g_module = handle;
  // Published last, once the handle is kept, so a thread that sees the pointer sees a fully loaded
  // module.
  g_module_lookup.store(lookup, std::memory_order_release);
  return true;
}

void UnloadMessageModule() {
  std::lock_guard<std::mutex> lock(g_module_mutex);
  g_module_lookup.store(nullptr, std::memory_order_release);
  if (g_module != nullptr) dlclose(g_module);
  g_module = nullptr;
}

bool IsMessageModuleLoaded() { return g_module_lookup.load(std::memory_order_acquire) != nullptr; }

std::u16string LoadMessageTextW(std::uint32_t id) {
  // 0x80000065 and 0x65 both ask for string 0x65.
  std::uint32_t string_id = id & 0xFFFFu;
  TextLookup lookup = g_module_lookup.load(std::memory_order_acquire);
  // A loaded module's answer is final: an id it lacks gives an empty text, without a look into the
  // compiled-in table.
  const char16_t* text = lookup != nullptr ? lookup(string_id) : OwnTable(string_id);
  if (text == nullptr) return {};
  std::u16string result(text);
  if (result.size() > kMaxMessageText) result.resize(kMaxMessageText);
  return result;
}

std::string LoadMessageText(std::uint32_t id) {
  auto narrow = ToNarrow(LoadMessageTextW(id), DefaultNarrowMode());
  if (!narrow) narrow = ToNarrow(LoadMessageTextW(id), CodePageMode::Table);
  return narrow ? *narrow : std::string();
}

}  // namespace vex
