// Message texts: the string table of the program and the optional message module.
//
// LoadMessageText answers the text whose string id is the low 16 bits of the given value
// (an event id or a string id), at most 399 characters, empty when there is none. The
// message module, once loaded, answers first; the compiled-in table otherwise. Loading
// the module happens at start-up before other threads log; lookups are thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace vex {

inline constexpr std::size_t kMaxMessageText = 399;
inline constexpr const char* kMessageModuleName = "libKelvLanguage.so";

std::string LoadMessageText(std::uint32_t id);
std::u16string LoadMessageTextW(std::uint32_t id);

// Loads the message module from `path` (the module's name alone searches the library
// path). False, with the compiled-in table still serving, when it cannot be loaded.
bool LoadMessageModule(const char* path);
void UnloadMessageModule();
bool IsMessageModuleLoaded();

}  // namespace vex
