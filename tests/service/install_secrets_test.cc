// The installation secrets: written with fresh random values when missing, never
// overwritten, never shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/registry.h"
#include "test_support/run_tool.h"
#include "test_support/temp_registry.h"

namespace {

// Runs the install-secrets script twice on one temporary registry and once on a second, reading
// the stored values back after each run. Read() takes no folder: what it sees depends on the
// TempRegistry that is alive at the call, so the order of the steps in the test matters. The
// values of the first run are held as the reference for both later comparisons.
struct Secrets {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> iv;
  std::uint32_t pad = 0;
  bool complete = false;
};

Secrets Read() {
  Secrets s;
  vex::Registry dispatcher("Software\\Tovarin\\Quillet Enterprise Server\\Dispatcher");
  vex::Registry database("Software\\Tovarin\\Quillet Enterprise Server\\Database");
  std::size_t length = 0;
  // Both buffers start with 64 bytes, more than the 32 and 16 that count as complete, so a value
  // of another length shows in `length`. That variable is shared, hence each length is checked
  // before the next read replaces it.
  s.key.resize(64);
  s.iv.resize(64);
  s.complete = dispatcher.Open() && database.Open() && dispatcher.ReadBinary("DefaultTranscoderKey", s.key, length) &&
               length == 32 && database.ReadBinary("AuthIV", s.iv, length) && length == 16 &&
               database.ReadDword("AuthKeyPad", s.pad);
  return s;
}

TEST(InstallSecrets, WrittenOnceAndNeverOverwritten) {
  test_support::TempRegistry registry;
  const std::string script = std::string(QUILLET_SOURCE_DIR) + "/packaging/install-secrets";
  const std::string reg = std::string(QUILLET_BUILD_DIR) + "/bin/quillet-reg";
  test_support::ToolRun first = test_support::RunTool(script, {reg}, "", registry.folder());
  ASSERT_EQ(first.status, 0) << first.err;
  const Secrets written = Read();
  ASSERT_TRUE(written.complete);
  EXPECT_NE(written.key, std::vector<std::uint8_t>(64, 0));

  // Same folder as the first run. Finding the values already there must still end with status 0.
  test_support::ToolRun second = test_support::RunTool(script, {reg}, "", registry.folder());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("DefaultTranscoderKey is already set; kept"), std::string::npos);
  const Secrets kept = Read();
  EXPECT_EQ(kept.key, written.key);
  EXPECT_EQ(kept.iv, written.iv);
  EXPECT_EQ(kept.pad, written.pad);
  // Nothing of the values is printed.
  EXPECT_EQ(first.out.find("hex:"), std::string::npos);

  // Another installation gets other values.
  test_support::TempRegistry other;
  // The first registry still exists here, but Read() below has to see the new one.
  ASSERT_EQ(test_support::RunTool(script, {reg}, "", other.folder()).status, 0);
  EXPECT_NE(Read().key, written.key);
}

}  // namespace
