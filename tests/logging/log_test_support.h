// Shared pieces of the logging tests, from tests/test_support: a temporary folder, a
// journal that keeps what it is sent, and counting of a text's occurrences.
#pragma once

#include <string>

#include "test_support/log_writer.h"
#include "test_support/temp_folder.h"

namespace vex::test {

using CapturingJournal = test_support::CapturingJournal;
using TempDir = test_support::TempFolder;

inline std::string ReadAll(const std::string& path) { return test_support::TempFolder::ReadFile(path); }

using test_support::CountOf;

}  // namespace vex::test
