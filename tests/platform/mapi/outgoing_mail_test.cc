// Outgoing mail the way the mail store sends it (a message in the receive folder, Bcc
// recipients added one at a time, the body through a stream, the code pages, then
// SubmitMessage), delivered to a real SMTP listener on loopback or to the outbox folder.
#include <algorithm>
#include <atomic>
#include <thread>

#include "common/base64.h"
#include "common/utf.h"
#include "platform/mapi/mapi_fixture.h"
#include "test_support/smtp_listener.h"
#include "platform/mapi/address_book.h"
#include "platform/mapi/embedded/smtp_relay.h"
#include "platform/mapi/internet_message.h"
#include "platform/mapi/relay_settings.h"
#include "test_support/log_capture.h"

namespace mapi_test {
namespace {
using test_support::SmtpListener;
using test_support::UnusedPort;
using test_support::ReceivedMessage;

// The defaults make a bare {address} an SMTP Bcc recipient, so tests name the type only for To, Cc
// or EX.
struct Rcpt {
  std::u16string address;
  ULONG type = MAPI_BCC;
  std::u16string addrtype = u"SMTP";
};

// Keeps the line break that ends the last field, so every header line, the last included, ends in
// CRLF. The content must contain the blank line that closes the headers.
std::string Headers(const std::string& content) { return content.substr(0, content.find("\r\n\r\n") + 2); }

// The unfolded value of a header field ("" when absent).
std::string Field(const std::string& content, const std::string& name) {
  // The added CRLF lets the first field match the same pattern as the others, and the pattern
  // matches a name only at the start of a line.
  std::string h = "\r\n" + Headers(content);
  size_t at = h.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  std::string value;
  // Skips the CRLF, the name, and the colon with its space: for "Subject" the value starts 4 + 7 =
  // 11 characters after the match.
  size_t i = at + name.size() + 4;
  for (;;) {
    size_t e = h.find("\r\n", i);
    value += h.substr(i, e - i);
    // A following line that begins with a space or tab continues the value. That leading blank is
    // kept in the result; only the CRLF is dropped.
    if (e + 2 >= h.size() || (h[e + 2] != ' ' && h[e + 2] != '\t')) return value;
    i = e + 2;
  }
}

// Joins the decoded bytes of the encoded words and drops what lies between them, such as folding
// blanks. Text outside encoded words is left out, so an unencoded value yields an empty string.
std::string DecodeWords(const std::string& v) {
  std::string out;
  size_t i = 0;
  while ((i = v.find("=?UTF-8?B?", i)) != std::string::npos) {
    // The 10 is the length of the "=?UTF-8?B?" prefix. Searching from there finds the closing mark
    // of this word, and the bytes are joined before any conversion to characters.
    size_t e = v.find("?=", i + 10);
    std::vector<std::uint8_t> bytes;
    vex::Base64Decode(std::string_view(v).substr(i + 10, e - i - 10), bytes);
    out.append(bytes.begin(), bytes.end());
    i = e + 2;
  }
  return out;
}

// Treats all that follows the blank line as one Base64 block, so it suits single-part messages
// only.
std::string Body(const std::string& content) {
  std::vector<std::uint8_t> bytes;
  vex::Base64Decode(std::string_view(content).substr(content.find("\r\n\r\n") + 4), bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Gives each test a logged-on session and its default store. Tests choose the delivery route by
// calling UseRelay before Send, or by not calling it, and then check the listener, the outbox
// folder and the sent items.
class MapiMailTest : public MailFixture {
 protected:
  void SetUp() override {
    MailFixture::SetUp();
    session_ = Logon();
    store_ = OpenDefaultStore(session_.get());
    ASSERT_TRUE(store_);
  }

  // Writes the settings into the mail system that the open session already uses, so a later call
  // in the same test changes the route or login for the next Send.
  void UseRelay(int port, const std::string& user = {}, const std::string& password = {}) {
    RelaySettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = user;
    s.password.Assign(password);
    s.connect_timeout_seconds = 60;
    ASSERT_EQ(WriteRelaySettings(*ms_, s), S_OK);
  }

  // One block of the mail store's sending.
  HRESULT Send(std::u16string subject, std::u16string body, const std::vector<Rcpt>& rcpts,
               std::vector<HRESULT>* added = nullptr) {
    // Only the result of SubmitMessage is returned. A failure in an earlier step is recorded by
    // its EXPECT and does not stop the sequence.
    ULONG cb = 0;
    LPENTRYID eid = nullptr;
    EXPECT_EQ(store_->GetReceiveFolder(u"", MAPI_UNICODE, &cb, &eid, nullptr), S_OK);
    MapiBuffer<ENTRYID> keep(eid);
    MapiPtr<IMAPIFolder> inbox;
    ULONG type = 0;
    EXPECT_EQ(store_->OpenEntry(cb, eid, nullptr, MAPI_MODIFY, &type, inbox.put_unknown()), S_OK);
    MapiPtr<IMessage> msg;
    EXPECT_EQ(inbox->CreateMessage(nullptr, 0, msg.put()), S_OK);
    LPSPropValue sent = nullptr;
    EXPECT_EQ(HrGetOneProp(store_.get(), PR_IPM_SENTMAIL_ENTRYID, &sent), S_OK);
    MapiBuffer<SPropValue> keep_sent(sent);
    // The store's property is relabelled and set on the message, so the entry id of the sent items
    // folder is passed on without being copied by hand.
    sent->ulPropTag = PR_SENTMAIL_ENTRYID;
    EXPECT_EQ(HrSetOneProp(msg.get(), sent), S_OK);
    for (const auto& r : rcpts) {
      // One list per recipient gives one result per recipient, so a refused address does not
      // affect those added before or after it.
      LPADRLIST list = nullptr;
      EXPECT_EQ(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&list)), S_OK);
      list->cEntries = 1;
      // The property array is a separate allocation because FreePadrlist frees each entry's array
      // on its own and then the list.
      EXPECT_EQ(MAPIAllocateBuffer(sizeof(SPropValue) * 5, reinterpret_cast<void**>(&list->aEntries[0].rgPropVals)),
                S_OK);
      list->aEntries[0].cValues = 5;
      // lpszW takes a non-const pointer and r is const, hence the local copies. The properties
      // point into them, so they must live until ModifyRecipients returns; FreePadrlist does not
      // free the strings.
      std::u16string address = r.address, addrtype = r.addrtype;
      SPropValue* p = list->aEntries[0].rgPropVals;
      p[0].ulPropTag = PR_EMAIL_ADDRESS_W;
      p[0].Value.lpszW = address.data();
      p[1].ulPropTag = PR_ADDRTYPE_W;
      p[1].Value.lpszW = addrtype.data();
      p[2].ulPropTag = PR_RECIPIENT_TYPE;
      p[2].Value.l = static_cast<LONG>(r.type);
      p[3].ulPropTag = PR_DISPLAY_NAME_W;
      p[3].Value.lpszW = address.data();
      p[4].ulPropTag = PR_SEND_RICH_INFO;
      p[4].Value.b = 0;
      HRESULT hr = msg->ModifyRecipients(MODRECIP_ADD, list);
      if (added) added->push_back(hr);
      FreePadrlist(list);
    }
    {
      MapiPtr<IStream> stream;
      EXPECT_EQ(msg->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                  reinterpret_cast<IUnknown**>(stream.put())),
                S_OK);
      ULONG written = 0;
      // The length is in bytes, two for each UTF-16 unit, without a terminating null: u"body"
      // writes 8.
      EXPECT_EQ(stream->Write(body.data(), static_cast<ULONG>(body.size() * 2), &written), S_OK);
    }  // released without Commit, as the mail store does
    // An empty subject leaves the property absent instead of setting an empty string.
    if (!subject.empty()) {
      SPropValue s{};
      s.ulPropTag = PR_SUBJECT_W;
      s.Value.lpszW = subject.data();
      EXPECT_EQ(HrSetOneProp(msg.get(), &s), S_OK);
    }
    SPropValue cp[2] = {};
    cp[0].ulPropTag = PR_INTERNET_CPID;
    cp[0].Value.l = 65001;
    cp[1].ulPropTag = PR_MESSAGE_CODEPAGE;
    cp[1].Value.l = 1200;
    EXPECT_EQ(msg->SetProps(2, cp, nullptr), S_OK);
    return msg->SubmitMessage(0);
  }

  // Reads the sent items folder through the store, one entry per message, so tests can tell
  // whether a submission left a copy there.
  std::vector<std::u16string> SentSubjects() {
    MapiPtr<IMAPIFolder> sent = OpenByStoreProp(store_.get(), PR_IPM_SENTMAIL_ENTRYID);
    MapiPtr<IMAPITable> table;
    EXPECT_EQ(sent->GetContentsTable(MAPI_UNICODE, table.put()), S_OK);
    SizedSPropTagArray<1> cols;
    cols.aulPropTag[0] = PR_SUBJECT_W;
    RowSetPtr rows;
    EXPECT_EQ(HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.put()), S_OK);
    std::vector<std::u16string> out;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue& v = rows->aRow[i].lpProps[0];
      // A row without a subject still fills the column, but with another tag, and then Value.lpszW
      // must not be read. The "(none)" mark keeps a missing subject apart from an empty one.
      out.push_back(v.ulPropTag == PR_SUBJECT_W ? std::u16string(v.Value.lpszW) : u"(none)");
    }
    return out;
  }

  MapiPtr<IMAPISession> session_;
  MapiPtr<IMsgStore> store_;
};

TEST_F(MapiMailTest, SubmittedMessageReachesTheRelayWithBccOnlyInTheEnvelope) {
  ASSERT_EQ(ms_->AddAddressEntry({0, AddressKind::kContact, u"/o=Demo/cn=carol", u"Carol Cruz", u"", u"carol@partner.example",
                                  u"carol", u""}),
            S_OK);
  SmtpListener relay(dir_.path() + "/relay");
  ASSERT_TRUE(relay.ready());
  UseRelay(relay.port());
  // The text is 75 bytes in UTF-8 and so 100 characters in Base64. It cannot fit on one
  // 78-character line, which forces the header to be folded.
  std::u16string subject = u"Übersicht für Grüße — 報告 " + std::u16string(40, u'x');
  std::u16string body = u"Hallo Welt\nZeile zwei: ÄÖÜ ß 漢字 🙂\n";
  std::vector<Rcpt> rcpts = {{u"bcc.one@example.org"}, {u"bcc.two@example.org"},
                             {u"to.someone@example.org", MAPI_TO},
                             {u"/o=Demo/cn=carol", MAPI_CC, u"EX"}};
  test_support::LogCapture log;
  // The lambda after the assertion runs only when it fails, and adds the captured log to the
  // failure message.
  ASSERT_EQ(Send(subject, body, rcpts), S_OK) << [&] {
    std::string all;
    for (const auto& l : log.Snapshot()) all += vex::ToUtf8(l) + "\n";
    return all;
  }();

  auto got = relay.WaitForMessages(1);
  ASSERT_EQ(got.size(), 1u);
  const ReceivedMessage& m = got[0];
  EXPECT_EQ(m.from, "alice@demo.example");
  // Sorted because the order of the envelope recipients is not part of what is checked.
  std::vector<std::string> to = m.to;
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<std::string>{"bcc.one@example.org", "bcc.two@example.org", "carol@partner.example",
                                          "to.someone@example.org"}));
  std::string headers = Headers(m.content);
  // Both Bcc addresses start with "bcc.", so this finds them in any header field; the next check
  // covers the field itself.
  EXPECT_EQ(headers.find("bcc."), std::string::npos) << headers;
  EXPECT_EQ(headers.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(Field(m.content, "To"), "to.someone@example.org");
  EXPECT_NE(Field(m.content, "Cc").find("<carol@partner.example>"), std::string::npos);
  EXPECT_NE(Field(m.content, "From").find("<alice@demo.example>"), std::string::npos);
  EXPECT_FALSE(Field(m.content, "Date").empty());
  EXPECT_FALSE(Field(m.content, "Message-ID").empty());
  EXPECT_EQ(DecodeWords(Field(m.content, "Subject")), vex::ToUtf8(subject));
  // Measures each header line without its CRLF. Headers() keeps the final CRLF, so the last field
  // is measured too.
  for (size_t at = 0, end; (end = headers.find("\r\n", at)) != std::string::npos; at = end + 2)
    EXPECT_LE(end - at, 78u) << headers.substr(at, end - at);
  // Bare line feeds in the stored body arrive as CRLF.
  EXPECT_EQ(Body(m.content), "Hallo Welt\r\nZeile zwei: ÄÖÜ ß 漢字 🙂\r\n");

  EXPECT_EQ(SentSubjects(), std::vector<std::u16string>{subject});
  // Delivery through the relay must not leave a second copy in the outbox folder.
  std::vector<OutboxItem> outbox;
  ASSERT_EQ(ListOutbox(OutboxFolder(*ms_), &outbox), S_OK);
  EXPECT_TRUE(outbox.empty());
}

TEST_F(MapiMailTest, RelayFailuresFailTheSubmissionAndKeepNothing) {
  SmtpListener relay(dir_.path() + "/relay");
  ASSERT_TRUE(relay.ready());
  // The first case mixes an accepted and a refused recipient, so one refusal has to fail the whole
  // submission. The second connects to a port where nothing listens.
  struct Case {
    const char* what;
    int port;
    std::vector<Rcpt> rcpts;
    HRESULT expected;
  } cases[] = {
      {"recipient refused", relay.port(), {{u"fine@example.org"}, {u"refuse.me@example.org"}}, MAPI_E_CALL_FAILED},
      {"relay down", UnusedPort(), {{u"fine@example.org"}}, MAPI_E_NETWORK_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseRelay(c.port);
    test_support::LogCapture log;
    EXPECT_EQ(Send(u"Refused", u"body", c.rcpts), c.expected);
    EXPECT_TRUE(log.Contains(u"the message was not sent"));
    // Both cases share one store, so a copy left by the first would also show up in the second.
    EXPECT_TRUE(SentSubjects().empty());
  }
  EXPECT_TRUE(relay.Messages().empty());
}

TEST_F(MapiMailTest, RelayLoginUsesTheEncipheredPassword) {
  const std::string password = "s3cret-relay-Passw0rd";
  SmtpListener relay(dir_.path() + "/relay", "svc", password);
  ASSERT_TRUE(relay.ready());
  UseRelay(relay.port(), "svc", password);
  test_support::LogCapture log;
  ASSERT_EQ(Send(u"Login", u"body", {{u"someone@example.org"}}), S_OK);
  auto got = relay.WaitForMessages(1);
  ASSERT_EQ(got.size(), 1u);
  // The listener reports the user that logged in, which shows that the stored password was
  // recovered and accepted.
  EXPECT_EQ(got[0].login, "svc");
  // Neither the mail system file nor the log holds the password.
  std::vector<BYTE> file = ReadFile(path_);
  EXPECT_EQ(std::search(file.begin(), file.end(), password.begin(), password.end()), file.end());
  for (const auto& line : log.Snapshot()) EXPECT_EQ(vex::ToUtf8(line).find(password), std::string::npos);

  // The listener still expects the first password, so only the new settings can cause this
  // failure.
  UseRelay(relay.port(), "svc", "wrong");
  EXPECT_EQ(Send(u"Wrong login", u"body", {{u"someone@example.org"}}), MAPI_E_NO_ACCESS) << [&] {
    std::string all;
    for (const auto& l : log.Snapshot()) all += vex::ToUtf8(l) + "\n";
    return all;
  }();
  // Only the first message is listed: a failed login leaves no sent copy.
  EXPECT_EQ(SentSubjects(), std::vector<std::u16string>{u"Login"});
}

TEST_F(MapiMailTest, WithoutARelayTheMessageGoesToTheOutboxFolder) {
  // UseRelay is not called, so no relay is set. The empty body also exercises a stream write of
  // zero bytes.
  ASSERT_EQ(Send(u"", u"", {{u"hidden@example.org"}, {u"visible@example.org", MAPI_TO}}), S_OK);
  std::vector<OutboxItem> outbox;
  ASSERT_EQ(ListOutbox(OutboxFolder(*ms_), &outbox), S_OK);
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].sender, "alice@demo.example");
  // The Bcc recipient is listed with the envelope data and kept out of the message headers, as
  // with a relay.
  EXPECT_EQ(outbox[0].recipients, (std::vector<std::string>{"hidden@example.org", "visible@example.org"}));
  EXPECT_EQ(Headers(outbox[0].content).find("hidden@"), std::string::npos);
  EXPECT_TRUE(Field(outbox[0].content, "Subject").empty());  // an empty subject sets none
  EXPECT_EQ(SentSubjects(), std::vector<std::u16string>{u"(none)"});
}

TEST_F(MapiMailTest, UnsafeAddressesAreRefusedAndHeadersCannotBeInjected) {
  std::vector<HRESULT> added;
  // After one good address, each entry breaks one form: a line break with brackets, enclosing
  // brackets, no at sign, a space, and two at signs.
  std::vector<Rcpt> rcpts = {{u"ok@example.org"},
                             {u"a@example.org>\r\nRCPT TO:<evil@example.org"},
                             {u"<b@example.org>"},
                             {u"no-at-sign"},
                             {u"two words@example.org"},
                             {u"x@y@example.org"}};
  // Submission still succeeds, because the refused entries were never added and one valid
  // recipient remains.
  ASSERT_EQ(Send(u"Hi\r\nBcc: evil@example.org", u"b", rcpts, &added), S_OK);
  EXPECT_EQ(added, (std::vector<HRESULT>{S_OK, MAPI_E_INVALID_PARAMETER, MAPI_E_INVALID_PARAMETER,
                                         MAPI_E_INVALID_PARAMETER, MAPI_E_INVALID_PARAMETER,
                                         MAPI_E_INVALID_PARAMETER}));
  std::vector<OutboxItem> outbox;
  ASSERT_EQ(ListOutbox(OutboxFolder(*ms_), &outbox), S_OK);
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].recipients, std::vector<std::string>{"ok@example.org"});
  EXPECT_EQ(outbox[0].content.find("\r\nBcc:"), std::string::npos);
  // The line break survives inside the encoded subject, so the whole text comes back as one value
  // and the second line never becomes a header field.
  EXPECT_EQ(DecodeWords(Field(outbox[0].content, "Subject")), "Hi\r\nBcc: evil@example.org");
}

TEST_F(MapiMailTest, BodyStreamCommitsAndNoRecipientsIsRefused) {
  MapiPtr<IMAPIFolder> drafts = OpenByStoreProp(store_.get(), PR_IPM_SUBTREE_ENTRYID);
  MapiPtr<IMessage> msg;
  ASSERT_EQ(drafts->CreateMessage(nullptr, 0, msg.put()), S_OK);
  MapiPtr<IStream> stream;
  // Without MAPI_CREATE, opening a body that does not exist fails instead of creating it.
  ASSERT_EQ(msg->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_MODIFY, reinterpret_cast<IUnknown**>(stream.put())),
            MAPI_E_NOT_FOUND);
  ASSERT_EQ(msg->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                              reinterpret_cast<IUnknown**>(stream.put())),
            S_OK);
  std::u16string text = u"first";
  // Ten bytes are the five UTF-16 units of "first", without a terminating null.
  ASSERT_EQ(stream->Write(text.data(), 10, nullptr), S_OK);
  LPSPropValue none = nullptr;
  EXPECT_EQ(HrGetOneProp(msg.get(), PR_BODY_W, &none), MAPI_E_NOT_FOUND);  // not yet committed
  ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(TextProp(msg.get(), PR_BODY_W), u"first");
  // The body was written as UTF-16 only, so the 8-bit property has to be derived from the same
  // text.
  EXPECT_EQ(TextProp(msg.get(), PR_BODY_A), u"first");
  stream.reset();
  // The message has a body but ModifyRecipients was never called on it.
  EXPECT_EQ(msg->SubmitMessage(0), MAPI_E_NO_RECIPIENTS);
}

// The threads share session_ and store_, while each opens its own address book and builds its own
// messages.
TEST_F(MapiMailTest, ManyThreadsSendAndResolveOnOneSession) {
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; failures
    // is shared and therefore atomic.
    threads.emplace_back([&, t] {
      MapiPtr<IAddrBook> ab;
      if (FAILED(session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, ab.put_unknown()))) ++failures;
      for (int i = 0; i < kEach; ++i) {
        // Gives each message its own subject, such as "Thread 2-3". The text is ASCII, so widening
        // it character by character is correct.
        std::string n = std::to_string(t) + "-" + std::to_string(i);
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        if (FAILED(HrFindExchangeGlobalAddressList(ab.get(), &cb, &eid))) ++failures;
        MAPIFreeBuffer(eid);
        if (Send(u"Thread " + std::u16string(n.begin(), n.end()), u"body", {{u"t@example.org"}}) != S_OK) ++failures;
      }
    });
  }
  // All threads must finish before the counter and the folders are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<OutboxItem> outbox;
  ASSERT_EQ(ListOutbox(OutboxFolder(*ms_), &outbox), S_OK);
  // 4 threads times 5 messages make 20; an item overwritten or lost between threads would lower
  // the count.
  EXPECT_EQ(outbox.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(SentSubjects().size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace mapi_test
