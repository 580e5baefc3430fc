// The service as an operator installs it: quillet-mailstore against PostgreSQL, slapd and
// an SMTP relay, answering every operation to the project's client and to impacket on
// mailboxes of a few thousand folders, refreshing the address tables from the whole
// directory, and sharing the database with a second instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_environment.h"
#include "e2e/e2e_sizes.h"

namespace e2e {
namespace {

using test_support::TempFolder;

std::size_t Count(const std::string& all, const std::string& text) {
  std::size_t count = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

// A text as the JSON list of UTF-16 units impacket_operations.py takes.
std::string UnitList(const std::string& bytes_le) {
  std::string list = "[";
  for (std::size_t i = 0; i + 1 < bytes_le.size() + 1; i += 2) {
    const unsigned low = static_cast<unsigned char>(bytes_le[i]);
    const unsigned high = i + 1 < bytes_le.size() ? static_cast<unsigned char>(bytes_le[i + 1]) : 0;
    list += (i == 0 ? "" : ",") + std::to_string(low | (high << 8));
  }
  return list + "]";
}
std::string AsciiUnits(const std::string& text) {
  std::string le;
  for (char c : text) le += std::string{c, '\0'};
  return UnitList(le);
}

// The value of `"name": [ ... ]` or `"name": N` of answer `index` of impacket's JSON output.
std::string AnswerField(const std::string& json, std::size_t index, const std::string& name) {
  std::size_t at = 0;
  for (std::size_t i = 0; i <= index; ++i) at = json.find('{', at) + 1;
  const std::size_t end = json.find('}', at);
  const std::size_t field = json.find("\"" + name + "\": ", at);
  if (field == std::string::npos || field > end) return {};
  const std::size_t value = field + name.size() + 4;
  const std::size_t stop = json[value] == '[' ? json.find(']', value) + 1 : json.find_first_of(",}", value);
  return json.substr(value, stop - value);
}

// Buffer units as bytes, little-endian.
std::string UnitBytes(const std::string& list) {
  std::string bytes;
  std::size_t at = 1;
  while (at < list.size() && list[at] != ']') {
    std::size_t next = 0;
    const unsigned long unit = std::stoul(list.substr(at), &next);
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
    at += next;
    while (at < list.size() && (list[at] == ',' || list[at] == ' ')) ++at;
  }
  return bytes;
}

class Operations : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(servers_.Start(DirectoryEntries())) << servers_.error(); }

  // Waits until run `run` has been committed, and checks that it holds every directory
  // entry once.
  void ExpectCompletedRun(const ServiceHome& home, int run) {
    const int entries = servers_.directory_entries();
    ASSERT_TRUE(WaitUntil([&] { return servers_.CompletedRun() >= run; }, Seconds(1800)))
        << "run " << run << " did not complete; rows written: " << servers_.AddressRows(run);
    EXPECT_EQ(servers_.CompletedRun(), run);
    EXPECT_EQ(servers_.AddressRows(run), entries);
    EXPECT_EQ(servers_.Number("SELECT COUNT(DISTINCT MailboxSMTPAddress) FROM MsAddresses WHERE SequenceNumber = " +
                              std::to_string(run)),
              entries);
    EXPECT_EQ(servers_.Number("SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber = " + std::to_string(run) +
                              " AND Type = 8"),
              entries / 10);
    EXPECT_EQ(servers_.Number("SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber > " + std::to_string(run)), 0);
    EXPECT_EQ(servers_.Sql("SELECT ServerName FROM MsAddresses WHERE MailboxSMTPAddress = '" + RecipientAddress(0) +
                           "' AND SequenceNumber = " + std::to_string(run)),
              "/o=Demo/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01/cn=Store 1");
    EXPECT_GE(home.LogCount("grand total inserted " + std::to_string(entries)), 1u) << home.LogText();
  }

  Servers servers_;
};

TEST_F(Operations, EveryOperationAnswersBothClientsOnLargeMailboxes) {
  ServiceHome home(servers_);
  ASSERT_TRUE(home.ok()) << home.error();
  ServiceRun service(home);
  ASSERT_TRUE(service.WaitStarted()) << service.Output();
  const std::string scratch = home.scratch();

  // The project's client, every operation.
  ToolRun run = home.Cli({"service-name"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Quillet Mail Store Service"), std::string::npos);
  run = home.Cli({"process-id"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::stol(run.out), service.pid());

  run = home.Cli({"get-redirection", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Count(run.out, "[Topic "), 1950u);
  EXPECT_EQ(Count(run.out, "[Area "), 50u);
  const std::size_t redirected = Count(run.out, "<isRedirected>true");
  // Redirect the Inbox, which comes first among the folders.
  std::string document = run.out;
  const std::size_t inbox = document.find("[Inbox]");
  ASSERT_NE(inbox, std::string::npos);
  const std::size_t flag = document.find("<isRedirected>false", inbox);
  ASSERT_NE(flag, std::string::npos);
  document.replace(flag, 19, "<isRedirected>true");
  TempFolder::WriteFile(scratch + "/redirection.xml", document);
  run = home.Cli({"set-redirection", "1", scratch + "/redirection.xml"});
  EXPECT_EQ(run.status, 0) << run.err;
  run = home.Cli({"get-redirection", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Count(run.out, "<isRedirected>true"), redirected + 1);

  run = home.Cli({"get-private-folders", "2"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Contacts"), std::string::npos);

  run = home.Cli({"get-public-folders"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("All Public Folders"), std::string::npos);
  TempFolder::WriteFile(scratch + "/public.xml", run.out);
  run = home.Cli({"check-permissions", "2", scratch + "/public.xml"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("<permission>"), std::string::npos);

  run = home.Cli({"send-email", "--to", "anna.berg@demo.example", "--subject", "End to end", "--body", "Hello Anna"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto messages = servers_.smtp().WaitForMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].content.find("End to end"), std::string::npos);

  run = home.Cli({"add-address", "anna.berg@demo.example"});
  EXPECT_EQ(run.status, 0) << run.err;
  // What the mail system's store does not offer.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"validate-public-folder", "Projects", "Harbour Bridge"},
                                             {"get-address-books", "1"},
                                             {"validate-server", "MAIL01"},
                                             {"validate-address-book", "Contacts"},
                                             {"get-available-servers", "1"}}) {
    EXPECT_EQ(home.Cli(args).status, 5) << args[0];
  }

  // The refresh: every domain due, then the supervisor's next wake-up (a configuration
  // update here) runs it through the directory.
  run = home.Cli({"refresh-address-lookup"});
  EXPECT_EQ(run.status, 0) << run.err;
  service.Signal(SIGHUP);
  ExpectCompletedRun(home, 1);

  // impacket, every operation on the same data; documents in both directions encoded
  // and decoded with the installation's key.
  TempFolder::WriteFile(scratch + "/perm.xml", TempFolder::ReadFile(scratch + "/public.xml"));
  ASSERT_EQ(home.Tool("quillet-transcode", {"encode", scratch + "/redirection.xml", scratch + "/redirection.bin"}).status, 0);
  ASSERT_EQ(home.Tool("quillet-transcode", {"encode", scratch + "/public.xml", scratch + "/public.bin"}).status, 0);
  const std::string redirection_units = UnitList(TempFolder::ReadFile(scratch + "/redirection.bin"));
  const std::string public_units = UnitList(TempFolder::ReadFile(scratch + "/public.bin"));
  // As a client of the suite does: ask with a small buffer, learn the length (7), ask again.
  const auto calls = [&](const std::vector<int>& sizes) {
    const auto size = [&](int op) { return std::to_string(sizes[static_cast<std::size_t>(op)]); };
    return "[{\"op\":0,\"args\":[199]},{\"op\":1,\"args\":[]},{\"op\":2,\"args\":[]},"
           "{\"op\":3,\"args\":[1," + size(3) + "]},"
           "{\"op\":4,\"args\":[1," + redirection_units + "]},"
           "{\"op\":5,\"args\":[" + AsciiUnits("From impacket") + "," + AsciiUnits("Body") + "," +
           AsciiUnits("carlos.diaz@demo.example") + "]},"
           "{\"op\":6,\"args\":[[]," + size(6) + "]},"
           "{\"op\":7,\"args\":[2," + public_units + "," + size(7) + "]},"
           "{\"op\":8,\"args\":[2," + size(8) + "]},"
           "{\"op\":9,\"args\":[" + AsciiUnits("Projects") + "," + AsciiUnits("Harbour Bridge") + "]},"
           "{\"op\":10,\"args\":[1," + size(10) + "]},"
           "{\"op\":11,\"args\":[" + AsciiUnits("MAIL01") + "]},"
           "{\"op\":12,\"args\":[" + AsciiUnits("carlos.diaz@demo.example") + "]},"
           "{\"op\":13,\"args\":[" + AsciiUnits("Contacts") + "," + size(13) + "]},"
           "{\"op\":14,\"args\":[1," + size(14) + "]}]";
  };
  std::vector<int> sizes(15, 16);
  const ToolRun probe = home.Impacket(calls(sizes));
  ASSERT_EQ(probe.status, 0) << probe.err;
  const int probed[] = {0, 0, 0, 7, 0, 0, 7, 7, 7, 5, 5, 5, 0, 5, 5};
  // The redirection document carries the time of the last write, which the probe's own
  // operation 4 moved: its encoded length may differ by a few units at the second call,
  // so the buffers are given room to spare, and each answer is read to its length.
  for (int op : {3, 6, 7, 8})
    sizes[static_cast<std::size_t>(op)] = std::stoi(AnswerField(probe.out, op, "length")) + 256;
  run = home.Impacket(calls(sizes));
  ASSERT_EQ(run.status, 0) << run.err;
  const int expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 0, 5, 5};
  for (std::size_t op = 0; op < std::size(expected); ++op) {
    EXPECT_EQ(AnswerField(probe.out, op, "result"), std::to_string(probed[op])) << "op " << op;
    EXPECT_EQ(AnswerField(run.out, op, "result"), std::to_string(expected[op])) << "op " << op;
  }
  EXPECT_EQ(AnswerField(run.out, 0, "name"), "\"Quillet Mail Store Service\"");
  EXPECT_EQ(AnswerField(run.out, 1, "processId"), std::to_string(service.pid()));

  const auto decoded = [&](std::size_t answer) {
    std::string bytes = UnitBytes(AnswerField(run.out, answer, "buffer"));
    const std::size_t length = std::stoul(AnswerField(run.out, answer, "length"));
    bytes.resize(std::min(bytes.size(), 2 * length));
    TempFolder::WriteFile(scratch + "/answer.bin", bytes);
    const ToolRun decode =
        home.Tool("quillet-transcode", {"decode", scratch + "/answer.bin", scratch + "/answer.xml"}, {}, scratch + "/t");
    EXPECT_EQ(decode.status, 0) << decode.err;
    return TempFolder::ReadFile(scratch + "/answer.xml");
  };
  std::filesystem::create_directories(scratch + "/t");
  const std::string folders = decoded(3);
  EXPECT_EQ(Count(folders, "[Topic "), 1950u);
  EXPECT_EQ(Count(folders, "<isRedirected>true"), redirected + 1);
  EXPECT_NE(decoded(6).find("All Public Folders"), std::string::npos);
  EXPECT_NE(decoded(7).find("<permission>"), std::string::npos);
  EXPECT_NE(decoded(8).find("Contacts"), std::string::npos);
  const auto mails = servers_.smtp().WaitForMessages(3);
  ASSERT_EQ(mails.size(), 3u);
  for (std::size_t i : {1u, 2u}) EXPECT_NE(mails[i].content.find("From impacket"), std::string::npos);

  // The refresh that impacket asked for runs at the next wake-up and commits run 2.
  service.Signal(SIGHUP);
  ExpectCompletedRun(home, 2);
  EXPECT_EQ(home.LogCount("RefreshAddressLookupEntries failed"), 0u);
  EXPECT_EQ(home.LogCount("failed for User id=1\r"), 0u);
  EXPECT_GE(home.LogCount("GetPersonalEmailFoldersForRedirection successful for User id=1"), 4u);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0) << service.Output();
  EXPECT_NE(service.Output().find("Quillet Stopped"), std::string::npos);
}

TEST_F(Operations, TwoInstancesOnOneDatabaseCommitOneRunPerRound) {
  ServiceHome first_home(servers_, SmallHome());
  ServiceHome second_home(servers_, SmallHome());
  ASSERT_TRUE(first_home.ok()) << first_home.error();
  ASSERT_TRUE(second_home.ok()) << second_home.error();
  ServiceRun first(first_home);
  ServiceRun second(second_home);
  ASSERT_TRUE(first.WaitStarted()) << first.Output();
  ASSERT_TRUE(second.WaitStarted()) << second.Output();

  const int entries = servers_.directory_entries();
  for (int round = 1; round <= 3; ++round) {
    // Both wake together on a due domain; the claim lets exactly one of them run.
    ASSERT_EQ(first_home.Cli({"refresh-address-lookup"}).status, 0);
    first.Signal(SIGHUP);
    second.Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return servers_.CompletedRun() == round && !servers_.RunGoingOn(); }, Seconds(1800)))
        << "round " << round;
    EXPECT_EQ(servers_.AddressRows(round), entries) << "round " << round;
    EXPECT_EQ(servers_.Number("SELECT COUNT(DISTINCT MailboxKey) FROM MsAddresses WHERE SequenceNumber = " +
                              std::to_string(round)),
              entries);
  }
  // Each round was one instance's run: the grand-total lines of both logs add up to the rounds.
  const std::string total = "grand total inserted " + std::to_string(entries);
  EXPECT_EQ(first_home.LogCount(total) + second_home.LogCount(total), 3u);
  // Nothing was written beyond the committed runs, and the other instance's late wake-up
  // found nothing due.
  EXPECT_EQ(servers_.Number("SELECT COUNT(*) FROM MsAddresses WHERE SequenceNumber > 3"), 0);
  first.Signal(SIGTERM);
  second.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0);
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_EQ(servers_.CompletedRun(), 3);
}

}  // namespace
}  // namespace e2e
