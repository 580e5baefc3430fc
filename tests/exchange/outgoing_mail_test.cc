// Outgoing e-mail through the mail store: the recipients text split into Bcc recipients,
// blocks of 500 per message, delivered to a real SMTP listener on loopback or to the
// outbox folder, with the copies in Sent Items, and the failures that stop a send.
#include "exchange/exchange_fixture.h"

#include <algorithm>
#include <set>

#include "common/utf.h"
#include "exchange/recipient_list.h"
#include "platform/mapi/embedded/smtp_relay.h"
#include "platform/mapi/property_stream.h"
#include "platform/mapi/relay_settings.h"
#include "test_support/smtp_listener.h"

namespace exchange_test {
namespace {

using mailstore::MailStoreResult;
using test_support::SmtpListener;

// The header block up to and including the line end of its last header. For "A: b\r\n\r\nx" the
// blank line is found at 4, so the first 6 characters are returned. The content must contain that
// blank line.
std::string Headers(const std::string& content) { return content.substr(0, content.find("\r\n\r\n") + 2); }

std::u16string Address(int i) { return vex::ToUtf16("user" + std::to_string(i) + "@example.org"); }

// Splitting does not judge addresses: a piece with a blank inside comes through whole, and bad
// ones are refused only when they are added to a message. Order is kept.
TEST(RecipientList, SplitsAtSemicolonsTrimsBlanksAndDropsEmptyPieces) {
  struct Case {
    std::u16string text;
    std::deque<std::u16string> addresses;
  } cases[] = {
      {u"a@x.org; \t ;b@x.org;", {u"a@x.org", u"b@x.org"}},
      {u"\t a@x.org \t", {u"a@x.org"}},
      {u"", {}},
      {u" ;;\t; ", {}},
      {u"two words@x.org;;c@x.org", {u"two words@x.org", u"c@x.org"}},
      {u";\u3000a@x.org", {u"\u3000a@x.org"}},  // only blanks and tabs are trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vex::ToUtf8(c.text));
    EXPECT_EQ(exchange::SplitRecipients(c.text), c.addresses);
  }
}

class OutgoingMail : public ExchangeFixture {
 protected:
  void SetUp() override {
    ExchangeFixture::SetUp();
    alice_ = Mailbox(mapi_test::kAliceDn);
  }
  // Sends go to this loopback port from here on. Tests that do not call it find their mail in the
  // outbox folder instead.
  void UseRelay(int port) {
    RelaySettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.connect_timeout_seconds = 60;
    ASSERT_EQ(WriteRelaySettings(*ms_, settings), S_OK);
  }
  std::vector<MessageRecord> Messages(FolderRole role) {
    std::vector<MessageRecord> messages;
    EXPECT_EQ(ms_->GetMessages(alice_, Role(alice_, role), false, &messages), S_OK);
    return messages;
  }
  std::vector<OutboxItem> Outbox() {
    std::vector<OutboxItem> items;
    EXPECT_EQ(ListOutbox(OutboxFolder(*ms_), &items), S_OK);
    return items;
  }

  StoreRecord alice_;
};

TEST_F(OutgoingMail, ThousandAndOneRecipientsLeaveInMessagesOf500_500And1) {
  SmtpListener relay(dir_.path() + "/relay");
  ASSERT_TRUE(relay.ready());
  UseRelay(relay.port());
  // 1001 good addresses, with blanks, empty pieces and one address that cannot be added
  // among the first 500 (it does not count toward them).
  std::u16string recipients;
  for (int i = 0; i < 1001; ++i) {
    // The bad piece lands between user9 and user10, so the first message uses up 501 pieces to
    // reach its 500 recipients.
    if (i == 10) recipients += u"not an address;";
    recipients += (i % 3 == 0 ? u" \t" : u"") + Address(i) + (i % 7 == 0 ? u" ; ;" : u";");
  }
  const std::u16string subject = u"Quarterly figures — Ü";
  ASSERT_EQ(store_->SendEmailMessage(subject, u"Line one\nLine two", recipients), MailStoreResult::kSuccess);

  const auto messages = relay.WaitForMessages(3);
  ASSERT_EQ(messages.size(), 3u);
  std::vector<size_t> sizes;
  std::set<std::string> everyone;
  for (const auto& m : messages) {
    sizes.push_back(m.to.size());
    everyone.insert(m.to.begin(), m.to.end());
    EXPECT_EQ(m.from, "alice@demo.example");
    const std::string headers = Headers(m.content);
    // The recipients are Bcc, so they appear in the SMTP envelope but must not show in the
    // headers. The sender's domain is demo.example, so it cannot cause a match.
    EXPECT_EQ(headers.find("@example.org"), std::string::npos) << headers;
    EXPECT_NE(headers.find("\r\nSubject: "), std::string::npos);
  }
  // Sorted because the order in which the messages reach the listener is not part of the check.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 500, 500}));
  // The sizes add up to 1001, and so do the distinct addresses: nobody was left out or written to
  // twice.
  EXPECT_EQ(everyone.size(), 1001u);
  EXPECT_EQ(everyone.count("user1000@example.org"), 1u);
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - SetBccData failed; addr='not an address', "
                             "result=0x80070057."));
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - Added recipient 'user1000@example.org'."));

  const auto sent = Messages(FolderRole::kSentItems);
  // One copy in Sent Items for each message, not one for the whole send.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(Messages(FolderRole::kInbox).empty());
}

TEST_F(OutgoingMail, AnEmptySubjectSetsNoneAndAnEmptyBodyIsStillWritten) {
  ASSERT_EQ(store_->SendEmailMessage(u"", u"", u"someone@example.org"), MailStoreResult::kSuccess);
  const auto outbox = Outbox();
  ASSERT_EQ(outbox.size(), 1u);
  // The envelope kept with the outbox item holds the recipient, while the headers checked below
  // must not mention it.
  EXPECT_EQ(outbox[0].recipients, std::vector<std::string>{"someone@example.org"});
  EXPECT_EQ(Headers(outbox[0].content).find("\r\nSubject:"), std::string::npos);
  EXPECT_EQ(Headers(outbox[0].content).find("someone@"), std::string::npos);
  const auto sent = Messages(FolderRole::kSentItems);
  ASSERT_EQ(sent.size(), 1u);
  // An empty subject leaves the property out altogether, whereas the empty body below exists as a
  // property with empty text.
  EXPECT_EQ(FindProp(sent[0].props, PROP_ID(PR_SUBJECT_W)), nullptr);
  const Prop* body = FindProp(sent[0].props, PROP_ID(PR_BODY_W));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->text.empty());
  const Prop* cpid = FindProp(sent[0].props, PROP_ID(PR_INTERNET_CPID));
  ASSERT_NE(cpid, nullptr);
  // 65001 is the code page number of UTF-8.
  EXPECT_EQ(cpid->num, 65001);
}

// Three ways to have no recipient, with different results: separators alone succeed with nothing
// to send, an empty text is refused as a bad parameter, and pieces that are all rejected make the
// block give up.
TEST_F(OutgoingMail, SendsNothingWithoutUsableRecipients) {
  EXPECT_EQ(store_->SendEmailMessage(u"s", u"b", u" ; ;\t;;  "), MailStoreResult::kSuccess);
  EXPECT_EQ(store_->SendEmailMessage(u"s", u"b", std::u16string_view()), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessage - Bad parameters"));
  EXPECT_EQ(store_->SendEmailMessage(u"s", u"b", u"no-at-sign; <a@b.org>"), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - No recipients, aborting send message."));
  EXPECT_TRUE(Outbox().empty());
  EXPECT_TRUE(Messages(FolderRole::kSentItems).empty());
}

TEST_F(OutgoingMail, ARelayThatIsDownFailsTheSendAndKeepsNothing) {
  // Nothing listens on this port, so the connection to the relay cannot be made.
  UseRelay(test_support::UnusedPort());
  EXPECT_EQ(store_->SendEmailMessage(u"Down", u"body", u"a@example.org;b@example.org"), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - SubmitMessage failed, result=0x"));
  EXPECT_TRUE(Messages(FolderRole::kSentItems).empty());
  EXPECT_TRUE(Messages(FolderRole::kInbox).empty());
  // With a relay configured, a failed delivery does not fall back to the outbox folder.
  EXPECT_TRUE(Outbox().empty());
}

TEST_F(OutgoingMail, ABodyTheMessageCannotHoldWholeFailsTheSend) {
  // One character more than fits: the limit is in bytes, and a char16_t takes two. With a limit of
  // 100 bytes, 50 characters would fit and 51 would be built.
  const std::u16string body((PropertyStream::kMaxSize / sizeof(char16_t)) + 1, u'x');
  EXPECT_EQ(store_->SendEmailMessage(u"Too long", body, u"a@example.org"), MailStoreResult::kFailure);
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - SetBodyData failed, result=0x"));
  EXPECT_TRUE(Outbox().empty());
  EXPECT_TRUE(Messages(FolderRole::kSentItems).empty());
}

// Calls the block function directly, before anything has opened a session; SendEmailMessage, used
// by the other tests, gets one on its way.
TEST_F(OutgoingMail, WithoutASessionEveryAddressIsTakenAndFails) {
  std::deque<std::u16string> list = {u"a@example.org", u"b@example.org"};
  EXPECT_EQ(store_->SendEmailMessageBlock(u"s", u"b", list), MailStoreResult::kFailure);
  // The list is passed by reference and used up even on failure, so a caller that loops until it
  // is empty still comes to an end.
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - No session."));
  EXPECT_TRUE(log().Contains("MailStoreExchange::SetBccData - Bad parameters."));
  // The second address is logged too, so the failure of the first did not stop the loop.
  // 0x80004005 is E_FAIL.
  EXPECT_TRUE(log().Contains("MailStoreExchange::SendEmailMessageBlock - SetBccData failed; addr='b@example.org', "
                             "result=0x80004005."));
}

}  // namespace
}  // namespace exchange_test
