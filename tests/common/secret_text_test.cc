/*
 * Checks that SecretText and SecretText16 wipe their text whenever a buffer is released, and that
 * the text survives edits, moves and conversions. The wipe test relies on a hook that sees the
 * buffers SecureFree lets go; the fixture installs it, and two file-level variables collect what
 * it saw. The other tests read the text back through view() and c_str().
 */
#include "common/secret_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "common/secure_memory.h"
#include "common/utf.h"

namespace {

// Counts the buffers SecureFree releases and whether any held something but zeros.
int g_freed = 0;
bool g_dirty = false;
// The |= makes a nonzero byte stick until g_dirty is reset, so a later zeroed buffer cannot hide
// it.
void Inspect(const void* data, std::size_t size) {
  ++g_freed;
  const auto* p = static_cast<const unsigned char*>(data);
  g_dirty |= std::any_of(p, p + size, [](unsigned char c) { return c != 0; });
}

class SecretTextWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed = 0;
    g_dirty = false;
    vex::testing::SetSecureFreeHook(Inspect);
  }
  void TearDown() override { vex::testing::SetSecureFreeHook(nullptr); }
};

TEST_F(SecretTextWipe, EveryBufferLetGoHoldsOnlyZeros) {
  const std::string long_text(200, 'p');
  struct Case {
    const char* what;
    std::function<void(vex::SecretText&)> step;
    int freed;  // buffers released by the step, the object's own end included
  } cases[] = {
      {"destroyed", [](vex::SecretText&) {}, 1},
      {"replaced by a longer text", [&](vex::SecretText& s) { s.Assign(long_text); }, 2},
      {"replaced by a shorter text", [](vex::SecretText& s) { s.Assign("pw"); }, 1},
      {"grown by appending", [&](vex::SecretText& s) { s.Append(long_text); }, 2},
      {"appended to itself",
       [](vex::SecretText& s) {
         // The argument points into the buffer that the growth replaces, so it must be copied
         // before that buffer is wiped. Six doublings take 16 characters to 1024; six replaced
         // buffers and the final one make 7.
         for (int i = 0; i < 6; ++i) s.Append(s.view());
       },
       7},
      {"cut", [](vex::SecretText& s) { s.Resize(2); }, 1},
      {"cleared", [](vex::SecretText& s) { s.Clear(); }, 1},
      {"moved from", [](vex::SecretText& s) { vex::SecretText taken(std::move(s)); }, 1},
      {"assigned over", [](vex::SecretText& s) { s = vex::SecretText("other"); }, 2},
  };
  for (const auto& c : cases) {
    g_freed = 0;
    g_dirty = false;
    {
      vex::SecretText secret("hunter2 and more");
      c.step(secret);
    }
    EXPECT_EQ(g_freed, c.freed) << c.what;
    EXPECT_FALSE(g_dirty) << c.what;
  }

  g_freed = 0;
  vex::SecretText16 wide(u"p\u00E4sswort");
  wide.Append(std::u16string(100, u'x'));
  // The object is still alive when the count is read, so Clear() itself must release: one buffer
  // from the growth, one from here.
  wide.Clear();
  EXPECT_EQ(g_freed, 2);
  EXPECT_FALSE(g_dirty);
}

TEST(SecretText, KeepsItsTextThroughEdits) {
  vex::SecretText s("password");
  s.Assign(s.view().substr(4));  // a view into its own text
  EXPECT_EQ(s.view(), "word");
  s += ";pwd=";
  s.Append('x');
  EXPECT_EQ(s.view(), "word;pwd=x");
  EXPECT_EQ(std::strlen(s.c_str()), s.size());
  s.Resize(4);
  EXPECT_EQ(s.view(), "word");
  EXPECT_EQ(s.c_str()[5], '\0');  // what the cut left behind is wiped
  // Growing fills with zeros that count as text, so the expected value needs an explicit length.
  s.Resize(6);
  EXPECT_EQ(s.view(), std::string_view("word\0\0", 6));

  // A move hands the buffer over; nothing stays with the object moved from.
  const char* buffer = s.c_str();
  vex::SecretText t = std::move(s);
  EXPECT_EQ(t.c_str(), buffer);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(s.c_str()[0], '\0');

  vex::SecretText16 empty;
  EXPECT_EQ(empty.view(), u"");
  EXPECT_EQ(empty.c_str()[0], u'\0');
}

TEST(SecretText, AdoptWipesTheStringItTakes) {
  std::string source(100, 's');
  const char* buffer = source.data();
  const std::size_t capacity = source.capacity();
  vex::SecretText secret = vex::SecretText::Adopt(std::move(source));
  EXPECT_EQ(secret.view(), std::string(100, 's'));
  // Stops the test if the string has let its buffer go, since the next check reads that memory
  // through the saved pointer, over the whole capacity.
  ASSERT_EQ(source.data(), buffer);  // NOLINT(bugprone-use-after-move): the string kept its buffer, wiped
  EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

TEST(SecretText, ConversionsFollowTheTextRules) {
  // Malformed input must come out just as the ordinary conversion gives it. The last row of each
  // table is long: 500 euro signs become 1500 bytes.
  const std::string narrow[] = {"", "plain", "P\xC3\xA4ss \xF0\x9F\x98\x80", "bad \xC3 byte",
                                std::string(600, '\xE2')};
  for (const auto& n : narrow) EXPECT_EQ(vex::SecretUtf16(n).view(), vex::ToUtf16(n));
  const std::u16string wide[] = {u"", u"P\u00E4ss \U0001F600", std::u16string(u"lone \xD800 surrogate"),
                                 std::u16string(500, u'\u20AC')};
  for (const auto& w : wide) EXPECT_EQ(vex::SecretUtf8(w).view(), vex::ToUtf8(w));
}

}  // namespace
