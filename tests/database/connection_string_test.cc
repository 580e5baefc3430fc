/*
 * Checks the helpers that edit a connection string or read the servers from it. The setters return
 * a new string with one value replaced and the other entries as they were, and report refused
 * input through an optional callback. The parser gives back the server, its partner and their
 * ports through output arguments. The callback used here fills a shared list, which a test must
 * clear before it counts lines.
 */
#include "database/connection_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::u16string> g_lines;
// Stores a copy of each line, as a view may not outlive the call, and checks that refusals come at
// level 1.
void Capture(int level, std::u16string_view line) {
  EXPECT_EQ(level, 1);
  g_lines.emplace_back(line);
}

TEST(ConnectionString, SettersKeepTheRestOfTheString) {
  // Keys match in any case and keep their spelling. A missing database entry is added at the end,
  // but a missing provider is not. A port other than 0 replaces one in the name, so "host4,99"
  // with 1600 gives "host4,1600"; with 0, "host2,1500" stays whole.
  struct Case {
    vex::SecretText16 got;
    std::u16string expected;
  } cases[] = {
      {tsql::SetProviderName(u"Provider=SQLOLEDB.1;Server=h;Database=d", u"SQLNCLI10.1"),
       u"Provider=SQLNCLI10.1;Server=h;Database=d"},
      {tsql::SetProviderName(u"provider=x;Server=h", u"SQLNCLI.1"), u"provider=SQLNCLI.1;Server=h"},
      {tsql::SetMasterDbName(u"Server=h"), u"Server=h;Database=master"},
      {tsql::SetMasterDbName(u"Server=h;"), u"Server=h;Database=master"},
      {tsql::SetMasterDbName(u"Provider=p;Initial Catalog=KelvMgmt;Server=h"),
       u"Provider=p;Initial Catalog=master;Server=h"},
      {tsql::SetMasterDbName(u"Server=h;DATABASE=KelvMgmt"), u"Server=h;DATABASE=master"},
      {tsql::SetServerName(u"Provider=p;Data Source=host1;Database=d", u"host2,1500", 0),
       u"Provider=p;Data Source=host2,1500;Database=d"},
      {tsql::SetServerName(u"Provider=p;Server=host1;Database=d", u"host2,1500", 0),
       u"Provider=p;Server=host2,1500;Database=d"},
      {tsql::SetServerName(u"Server=a,1;uid=u", u" \thost3\r\n", 1433), u"Server=host3,1433;uid=u"},
      {tsql::SetServerName(u"Server=a", u"host4,99", 1600), u"Server=host4,1600"},
      {tsql::SetFailoverServerName(u"Server=a;Failover Partner=b;Database=d", u"c", 0),
       u"Server=a;Failover Partner=c;Database=d"},
      {tsql::SetProviderName(u"Server=h", u"SQLNCLI.1"), u"Server=h"},  // no key: unchanged
      {tsql::SetServerName(u"PROVIDER=p;SERVER=a;PWD=P\u00C4ss=;x", u"b", 0),
       u"PROVIDER=p;SERVER=b;PWD=P\u00C4ss=;x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.view(), c.expected);
}

TEST(ConnectionString, RefusedInputsAreReported) {
  g_lines.clear();
  EXPECT_EQ(tsql::SetProviderName(u"", u"p", Capture).view(), u"");
  // Only blanks and a comma remain of this name, so it counts as empty and the string comes back
  // unchanged.
  EXPECT_EQ(tsql::SetServerName(u"Server=a", u" , ", 0, Capture).view(), u"Server=a");
  EXPECT_EQ(tsql::SetProviderName(u"Server=a", u"", Capture).view(), u"Server=a");
  EXPECT_EQ(tsql::SetMasterDbName(u"", Capture).view(), u"");
  // Stops the test before the indexing below could read past the end of the list.
  ASSERT_EQ(g_lines.size(), 4u);
  EXPECT_EQ(g_lines[0], u"[tsql::SetProviderName] Connection string is empty");
  EXPECT_EQ(g_lines[1], u"[tsql::SetServerName] New sql server name is empty");
  EXPECT_EQ(g_lines[2], u"[tsql::SetProviderName] New sql provider name is empty");
  EXPECT_EQ(g_lines[3], u"[tsql::SetMasterDbName] Connection string is empty");
}

TEST(ConnectionString, ParseServerAndPartner) {
  std::u16string server, partner;
  // Starting at -1 shows that the parser writes a 0 itself when no port is given.
  int server_port = -1, partner_port = -1;
  // "Data Source" wins here although "Server" comes later, and the second "=" in the uid value
  // does no harm.
  EXPECT_TRUE(ParseServerAndPartner(u"Provider=p;Data Source=Host1,1500;Server=x;Failover Partner=HOST2;uid=a=b",
                                    server, server_port, partner, partner_port));
  EXPECT_EQ(server, u"host1");
  EXPECT_EQ(server_port, 1500);
  EXPECT_EQ(partner, u"host2");
  EXPECT_EQ(partner_port, 0);

  // 0 is not accepted as a port, so "h,0" stays whole as the name. The partner left over from the
  // call before is cleared.
  EXPECT_FALSE(ParseServerAndPartner(u"Server=h,0;Database=d", server, server_port, partner, partner_port));
  EXPECT_EQ(server, u"h,0");
  EXPECT_EQ(partner, u"");
  // A later entry with the same key wins.
  EXPECT_TRUE(ParseServerAndPartner(u"server=a;failover partner=b;failover partner=c,7", server, server_port,
                                    partner, partner_port));
  EXPECT_EQ(partner, u"c");
  EXPECT_EQ(partner_port, 7);
  // Names are lowered with their Latin-1 capitals.
  EXPECT_TRUE(ParseServerAndPartner(u"SERVER=H\u00D6ST,9;pwd=X;FAILOVER PARTNER=\u00C4RGER\u00D7", server,
                                    server_port, partner, partner_port));
  EXPECT_EQ(server, u"h\u00F6st");
  EXPECT_EQ(server_port, 9);
  // U+00D7 lies among the Latin-1 capitals but is a multiplication sign, so it must stay; adding
  // 0x20 as for a letter would turn it into U+00F7.
  EXPECT_EQ(partner, u"\u00E4rger\u00D7");
}

}  // namespace
