// The fifteen operations against the service's own routines on the demo organisation:
// every call through the project's client and through impacket, over the Unix socket
// and over TCP, with results, lengths and decoded documents compared with what the mail
// store itself answers; the log lines of each operation with their levels; no mail
// store object (an unknown type); payloads that do not decode; operation 13's copy.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "common/utf.h"
#include "mailstore/mail_store.h"
#include "mailstore/mail_store_factory.h"
#include "platform/dcerpc/rpc_client.h"
#include "rpc/demo_organisation.h"
#include "rpc/mail_store_client.h"
#include "rpc/payload_units.h"
#include "test_support/run_tool.h"
#include "transcoder/payload_transcoder.h"

namespace rpc_test {
namespace {

using mailstore::MailStoreResult;
using rpc_demo::DemoOrganisation;
using rpc_demo::kAnna;
using rpc_demo::kNoRow;
using vex::rpc::RPC_S_OK;

// A number or a text.
struct Argument {
  // The constructors are implicit so that a call can be written as {3, {kAnna, 0}}.
  Argument(std::int32_t n) : number(n) {}  // NOLINT: a call's arguments are written as they come
  Argument(std::u16string t) : is_text(true), text(std::move(t)) {}  // NOLINT
  // Needed beside the string constructor: a literal would otherwise take two user-defined
  // conversions to become an Argument, and the language allows one. It reads up to the first zero
  // unit, so a payload must come as a u16string.
  Argument(const char16_t* t) : is_text(true), text(t) {}  // NOLINT
  bool is_text = false;
  std::int32_t number = 0;
  std::u16string text;
};

struct Call {
  // The operation number selects the client method, and args holds the inputs in that method's
  // order, the buffer size among them.
  int op;
  std::vector<Argument> args;
};

// What came back, whichever client made the call.
struct Answer {
  // Kept as an int, because impacket's answer arrives as a plain number and both clients' answers
  // go through the same Check.
  int result = -1;
  std::string name;
  std::int32_t process_id = 0;
  std::int32_t length = 0;
  std::int32_t value = 0;
  std::vector<char16_t> buffer;
};

// What a call should answer. With a document the buffer holds exactly its payload;
// without one a buffer of the call's size stays untouched (zeros).
struct Step {
  // The defaults describe a call that hands nothing back, so a step names only what differs. The
  // name is compared for operation 0 only, and the value for operation 13 only.
  Call call;
  MailStoreResult result;
  std::int32_t length = 0;
  std::optional<std::u16string> document = std::nullopt;
  std::string name = {};
  std::int32_t value = 0;
};

std::u16string U(std::string_view text) { return vex::ToUtf16(text); }

// A payload as a client sends it: its bytes as units, an odd last byte padded.
std::u16string Payload(std::u16string_view text) {
  // The unit count is rounded up: a payload of 5 bytes takes 3 units, and the upper half of the
  // third stays zero.
  const vex::ByteStream payload = vex::EncodeText(text);
  std::u16string units(vex::rpc::PayloadUnitCount(payload.Size()), u'\0');
  vex::rpc::CopyPayloadUnits({payload.Data(), payload.Size()}, units);
  return units;
}

// Neither helper looks at is_text. A call with its arguments in the wrong order would quietly
// yield 0 or an empty text, so the order in a Call has to match the switch below.
std::int32_t Number(const Call& c, std::size_t i) { return c.args[i].number; }
const std::u16string& Text(const Call& c, std::size_t i) { return c.args[i].text; }

// The project's client.
Answer CallWithClient(vex::rpc::MailStoreClient& client, const Call& c) {
  Answer a;
  MailStoreResult r{};
  vex::rpc::BufferAnswer b;
  vex::rpc::RpcStatus s = RPC_S_OK;
  // Set for the operations that answer through b. Their result, length and buffer all arrive
  // there, while r stays as it was initialised.
  bool buffer = false;
  switch (c.op) {
    case 0:
      s = client.GetServiceName(Number(c, 0), a.name, r);
      break;
    case 1:
      s = client.GetServiceProcessId(a.process_id, r);
      break;
    case 2:
      s = client.RefreshAddressLookupEntries(r);
      break;
    case 3:
      s = client.GetPersonalEmailFoldersForRedirection(Number(c, 0), Number(c, 1), b), buffer = true;
      break;
    case 4:
      s = client.SetPersonalEmailFoldersForRedirection(Number(c, 0), Text(c, 1), r);
      break;
    case 5:
      s = client.SendEmailMessage(Text(c, 0), Text(c, 1), Text(c, 2), r);
      break;
    case 6:
      s = client.GetPublicFoldersList(Text(c, 0), Number(c, 1), b), buffer = true;
      break;
    case 7:
      // The one buffer operation with a request payload between the user and the size, so its size
      // is argument 2 and not 1. Check depends on the same position.
      s = client.CheckUserPermissionsOnFolders(Number(c, 0), Text(c, 1), Number(c, 2), b), buffer = true;
      break;
    case 8:
      s = client.GetUserPrivateFolders(Number(c, 0), Number(c, 1), b), buffer = true;
      break;
    case 9:
      s = client.ValidatePublicFolderPresent(Text(c, 0), Text(c, 1), r);
      break;
    case 10:
      s = client.GetPersonalAddressBookList(Number(c, 0), Number(c, 1), b), buffer = true;
      break;
    case 11:
      s = client.ValidateServerExists(Text(c, 0), r);
      break;
    case 12:
      s = client.AddAddressLookupEntry(Text(c, 0), r);
      break;
    case 13:
      s = client.ValidateAddressBookDomain(Text(c, 0), Number(c, 1), b), buffer = true;
      break;
    case 14:
      s = client.GetAvailableServers(Number(c, 0), Number(c, 1), b), buffer = true;
      break;
  }
  // A failed call is reported here, but an Answer is still returned, so the rest of the scenario
  // goes on.
  EXPECT_EQ(s, RPC_S_OK) << "operation " << c.op;
  if (buffer) {
    // The result has to be taken over before a.result is set below, or a buffer operation would
    // report the untouched r.
    r = b.result;
    a.length = b.length;
    a.value = b.value;
    a.buffer = std::move(b.buffer);
  }
  a.result = static_cast<int>(r);
  return a;
}

// impacket, all calls on one connection; `where` is "--unix PATH" or "--tcp PORT".
std::vector<Answer> CallWithImpacket(const std::vector<std::string>& where, const std::vector<Call>& calls,
                                     const std::string& scratch) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : calls) {
    nlohmann::json args = nlohmann::json::array();
    for (const auto& arg : c.args) {
      if (arg.is_text) {
        // Texts travel as lists of unit numbers and not as JSON strings, because a payload's units
        // are packed bytes and need not form valid UTF-16.
        args.push_back(std::vector<unsigned>(arg.text.begin(), arg.text.end()));
      } else {
        args.push_back(arg.number);
      }
    }
    list.push_back({{"op", c.op}, {"args", args}});
  }
  std::vector<std::string> command = {QUILLET_SOURCE_DIR "/tests/rpc/impacket_operations.py"};
  command.insert(command.end(), where.begin(), where.end());
  const test_support::ToolRun run = test_support::RunTool("/usr/bin/python3", command, list.dump(), scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Answer> answers;
  // Without a clean exit the output is not parsed. The empty list then fails the caller's
  // comparison of sizes.
  if (run.status != 0) return answers;
  for (const auto& j : nlohmann::json::parse(run.out)) {
    Answer a;
    // The result must be present, and at() throws if it is not. The other fields fall back to the
    // defaults of Answer, so an operation that lacks them looks the same as it does from
    // CallWithClient.
    a.result = j.at("result").get<int>();
    a.name = j.value("name", "");
    a.process_id = j.value("processId", 0);
    a.length = j.value("length", 0);
    a.value = j.value("value", 0);
    for (unsigned unit : j.value("buffer", std::vector<unsigned>{})) a.buffer.push_back(static_cast<char16_t>(unit));
    answers.push_back(std::move(a));
  }
  return answers;
}

// Compares one answer with its step, whichever client produced it. The result is checked for each
// operation, then the field that belongs to operation 0, 1 or 13, and last the length and buffer
// for the operations that have one.
void Check(const Step& step, const Answer& a) {
  const Call& c = step.call;
  SCOPED_TRACE("operation " + std::to_string(c.op) + " answered " + std::to_string(a.result));
  EXPECT_EQ(a.result, static_cast<int>(step.result));
  if (c.op == 0) {
    EXPECT_EQ(a.name, step.name);
  } else if (c.op == 1) {
    // The server lives in the test process, so this holds for impacket too, although that client
    // runs in a process of its own.
    EXPECT_EQ(a.process_id, ::getpid());
  } else if (c.op == 13) {
    EXPECT_EQ(a.value, step.value);
  }
  // Where the call's buffer size stands among its arguments. It is read only after the has_buffer
  // test, since other calls may have fewer arguments.
  const std::size_t size_at = c.op == 7 ? 2 : 1;
  const bool has_buffer = c.op == 3 || c.op == 6 || c.op == 7 || c.op == 8 || c.op == 10 || c.op == 13 || c.op == 14;
  if (!has_buffer) return;
  const auto size = static_cast<std::size_t>(Number(c, size_at));
  EXPECT_EQ(a.length, step.length);
  // The buffer comes back in the size the caller asked for, whatever the result, and the checks
  // below rely on that.
  ASSERT_EQ(a.buffer.size(), size);
  if (!step.document) {
    // A buffer one unit too small must not receive part of the document, even though the length
    // already tells the size needed.
    EXPECT_EQ(a.buffer, std::vector<char16_t>(size, u'\0'));
    return;
  }
  // The decoder is given the whole buffer, so a step with a document has to ask for exactly its
  // length; spare units would be decoded along with it.
  ASSERT_EQ(size, static_cast<std::size_t>(step.length));
  int status = -1;
  EXPECT_EQ(vex::DecodeText(a.buffer.data(), a.buffer.size(), &status), *step.document);
  EXPECT_EQ(status, vex::kTranscodeOk);
  // The first byte of each pair sits in the lower half of a unit. With an odd number of bytes the
  // last unit has only that half, so its upper half must be zero.
  EXPECT_EQ(a.buffer.back() >> 8, 0) << "the odd last byte is padded with a zero byte";
}

class DemoOperations : public ::testing::Test {
 protected:
  // A demo organisation that could not be set up ends the test here, before its body makes a call.
  void SetUp() override { ASSERT_EQ(demo_.error(), ""); }

  // A client of the project over the Unix socket, bound.
  vex::rpc::MailStoreClient& Client() {
    // Connects and binds on first use and keeps the connection for later calls. The checks are
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    if (!client_) {
      EXPECT_EQ(connection_.ConnectUnix(demo_.socket_path()), RPC_S_OK);
      client_ = std::make_unique<vex::rpc::MailStoreClient>(connection_);
      EXPECT_EQ(client_->Bind(), RPC_S_OK);
    }
    return *client_;
  }

  // Declared first, so the organisation with its server is destroyed last, after the client and
  // the connection that use it.
  DemoOrganisation demo_;
  vex::rpc::RpcClient connection_;
  std::unique_ptr<vex::rpc::MailStoreClient> client_;
};

// Every operation, what it answers on the demo organisation. The documents are what
// the mail store itself makes of the same request in this process.
std::vector<Step> Scenario() {
  // The list is built completely before any of its calls is made, so the expected documents show
  // the state at the start of a pass. The order of the steps matters where one of them changes
  // that state.
  std::vector<Step> steps;
  steps.push_back({{0, {199}}, MailStoreResult::kSuccess, 0, std::nullopt, rpc_demo::kServiceLabel});
  // One more than the length above, and already refused, although the label would fit.
  steps.push_back({{0, {200}}, MailStoreResult::kBufferUnusable});
  steps.push_back({{1, {}}, MailStoreResult::kSuccess});
  steps.push_back({{2, {}}, MailStoreResult::kSuccess});

  // A buffer operation: size 0 and n − 1 answer 7 with n, size n the document.
  const auto buffer_steps = [&steps](int op, std::vector<Argument> before, std::vector<Argument> after,
                                     const std::function<MailStoreResult(mailstore::MailStore&, std::u16string&)>& fill,
                                     MailStoreResult wanted) {
    // The store is created and asked directly in this process, so the expected document does not
    // pass through the RPC layer that the test is about.
    mailstore::MailStoreHandle store = mailstore::CreateMailStore();
    std::u16string xml;
    // Without a store the result is kFailure, which fails the comparison below instead of
    // dereferencing nothing.
    const MailStoreResult result = store ? fill(*store.get(), xml) : MailStoreResult::kFailure;
    EXPECT_EQ(result, wanted) << "the mail store's own answer to operation " << op;
    // Puts the size between the arguments that come before and after it. For operation 7 that
    // gives the user, the payload and then the size.
    const auto args = [&](std::int32_t size) {
      std::vector<Argument> a = before;
      a.push_back(size);
      a.insert(a.end(), after.begin(), after.end());
      return a;
    };
    // A refused request has no document to size a buffer by, so one call with 64 units has to do,
    // and its buffer must stay zero.
    if (result != MailStoreResult::kSuccess) {
      steps.push_back({{op, args(64)}, result});
      return xml;
    }
    const std::size_t bytes = vex::EncodeText(xml).Size();
    EXPECT_EQ(bytes % 2, 1u) << "a 40-character password makes every payload odd";
    // The length on the wire counts units, not bytes. A document of 2501 bytes gives n = 1251, so
    // the three steps ask with sizes 0, 1250 and 1251.
    const auto n = static_cast<std::int32_t>(vex::rpc::PayloadUnitCount(bytes));
    steps.push_back({{op, args(0)}, MailStoreResult::kBufferTooSmall, n});
    steps.push_back({{op, args(n - 1)}, MailStoreResult::kBufferTooSmall, n});
    steps.push_back({{op, args(n)}, MailStoreResult::kSuccess, n, xml});
    return xml;
  };

  // Kept for operation 4 further down, which sends the same document back. Operation 3 has to stay
  // ahead of it in the list, because its expected answer is the redirection as it stood before
  // that write.
  const std::u16string redirection =
      buffer_steps(3, {kAnna}, {}, [](mailstore::MailStore& m, std::u16string& xml) {
        return m.GetPersonalEmailFoldersForRedirection(kAnna, xml);
      }, MailStoreResult::kSuccess);
  const std::u16string public_folders =
      buffer_steps(6, {u"ignored"}, {}, [](mailstore::MailStore& m, std::u16string& xml) {
        return m.GetPublicFoldersListXml(xml);
      }, MailStoreResult::kSuccess);
  // Operation 6's document serves as the request here, so it has to be fetched first. The client
  // sends it encoded as a payload, while the store in this process gets the plain text.
  buffer_steps(7, {kAnna, Payload(public_folders)}, {}, [&](mailstore::MailStore& m, std::u16string& xml) {
    xml = public_folders;
    return m.CheckUserPermissionsOnFolders(kAnna, public_folders, xml);
  }, MailStoreResult::kSuccess);
  buffer_steps(8, {kAnna}, {}, [](mailstore::MailStore& m, std::u16string& xml) {
    return m.GetUserPrivateFoldersXml(kAnna, xml);
  }, MailStoreResult::kSuccess);
  steps.push_back({{8, {kNoRow, 64}}, MailStoreResult::kDatabaseUnavailable});  // no UserConfig row

  // The five operations the mail system does not support.
  steps.push_back({{9, {u"Departments", u"Sales"}}, MailStoreResult::kNotSupported});
  // Where such an operation has a buffer, its 64 units must come back as zeros with a length of 0,
  // which the step's defaults express.
  steps.push_back({{10, {kAnna, 64}}, MailStoreResult::kNotSupported});
  steps.push_back({{11, {u"MAIL01"}}, MailStoreResult::kNotSupported});
  steps.push_back({{13, {u"Contacts", 64}}, MailStoreResult::kNotSupported});
  steps.push_back({{14, {kAnna, 64}}, MailStoreResult::kNotSupported});

  steps.push_back({{12, {U(rpc_demo::kAnnaSmtp)}}, MailStoreResult::kSuccess});
  // An address that is well formed but unknown to the organisation, in contrast to Anna's one line
  // above.
  steps.push_back({{12, {u"nobody@demo.example"}}, MailStoreResult::kNoAddressEntry});
  // Anna's redirection as she has it, sent back; a payload that does not decode reaches
  // the mail store as an empty document.
  steps.push_back({{4, {kAnna, Payload(redirection)}}, MailStoreResult::kSuccess});
  steps.push_back({{4, {kAnna, u"not a payload"}}, MailStoreResult::kUserDataUnavailable});
  steps.push_back({{7, {kAnna, u"not a payload", 64}}, MailStoreResult::kUserDataUnavailable});
  // The subject has characters outside ASCII, the body has a line break, and the semicolon
  // separates two recipients. Both have to appear on the one message that ExpectTheMailsArrived
  // looks for.
  steps.push_back({{5, {u"Gr\u00fc\u00dfe aus dem Test", u"Zeile eins\r\nZeile zwei",
                        U(rpc_demo::kAnnaSmtp) + u";carlos.diaz@demo.example"}},
                   MailStoreResult::kSuccess});
  return steps;
}

// One message per pass of the scenario, to the two recipients it names.
void ExpectTheMailsArrived(DemoOrganisation& demo, std::size_t count) {
  // Mail is delivered apart from the call that sent it, so the demo is asked to wait for the
  // expected number before anything is compared.
  const auto mails = demo.WaitForMail(count);
  ASSERT_EQ(mails.size(), count);
  for (const auto& mail : mails) {
    // Compares the whole list, so both the recipients and their order have to match those of
    // operation 5.
    EXPECT_EQ(mail.to, (std::vector<std::string>{rpc_demo::kAnnaSmtp, "carlos.diaz@demo.example"}));
  }
}

TEST_F(DemoOperations, EveryOperationThroughTheProjectsClientOverBothTransports) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "Unix socket");
    const std::vector<Step> steps = Scenario();  // the first pass changed Anna's redirection
    // Each pass opens a connection of its own, so the TCP pass cannot fall back on the Unix socket
    // of the first.
    vex::rpc::RpcClient connection;
    ASSERT_EQ(tcp ? connection.ConnectTcp("127.0.0.1", demo_.tcp_port()) : connection.ConnectUnix(demo_.socket_path()),
              RPC_S_OK);
    vex::rpc::MailStoreClient client(connection);
    ASSERT_EQ(client.Bind(), RPC_S_OK);
    for (const auto& step : steps) Check(step, CallWithClient(client, step.call));
  }
  // The scenario sends one message and was run twice.
  ExpectTheMailsArrived(demo_, 2);
}

TEST_F(DemoOperations, EveryOperationThroughImpacketOverBothTransports) {
  const std::vector<std::vector<std::string>> transports = {{"--unix", demo_.socket_path()},
                                                            {"--tcp", std::to_string(demo_.tcp_port())}};
  for (const auto& where : transports) {
    SCOPED_TRACE(where[0]);
    // Rebuilt for each transport, because the calls of the pass before have written Anna's
    // redirection.
    const std::vector<Step> steps = Scenario();
    std::vector<Call> calls;
    // The calls keep the order of the steps, which is what allows answer i to be checked against
    // step i below.
    for (const auto& step : steps) calls.push_back(step.call);
    const std::vector<Answer> answers = CallWithImpacket(where, calls, demo_.folder());
    // Has to stop the test on a mismatch, as the loop below indexes both lists with the same
    // number. An empty list from a failed tool run ends here too.
    ASSERT_EQ(answers.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) Check(steps[i], answers[i]);
  }
  ExpectTheMailsArrived(demo_, 2);
}

// The lines each call leaves: the opening line, then the success line (level 3) or the
// failure line (level 1).
TEST_F(DemoOperations, EachOperationLogsItsLinesWithTheirLevels) {
  // Size 0 is enough for the buffer operations: the log calls them successful although the caller
  // is told that the buffer is too small, because the line reports the routine and not the copy.
  // Operation 4 differs from the rest in that its opening line has level 6.
  struct Case {
    Call call;
    int opening_level;
    std::string opening;
    int closing_level;
    std::string closing;
  } cases[] = {
      {{2, {}}, 3, "RefreshAddressLookupEntries called", 3, "RefreshAddressLookupEntries successful"},
      {{3, {kAnna, 0}}, 3, "GetPersonalEmailFoldersForRedirection called", 3,
       "GetPersonalEmailFoldersForRedirection successful for User id=1"},
      {{4, {kAnna, u"not a payload"}}, 6, "SetPersonalEmailRedirection for userconfig id =1", 1,
       "SetPersonalEmailFoldersForRedirection failed for User id=1"},
      {{5, {u"Status", u"", U(rpc_demo::kAnnaSmtp)}}, 3, "SendEmailMessage called", 3,
       "Subject Status mailed to anna.berg@demo.example"},
      {{6, {u"", 0}}, 3, "GetPublicFoldersList called", 3, "GetPublicFoldersList successful"},
      {{7, {kAnna, u"not a payload", 0}}, 3, "CheckPermissionsOnFolders called", 1,
       "CheckUserPermissionsOnFolders failed for User id=1"},
      {{8, {kNoRow, 0}}, 3, "GetUserPrivateFolders called", 1, "GetUserPrivateFolders failed for User id=4711"},
      {{9, {u"Departments", u"Sales"}}, 3, "ValidatePublicFolderPresent called", 1,
       "ValidatePublicFolderPresent failed for Folder Departments-Sales"},
      {{10, {kAnna, 0}}, 3, "GetPersonalAddressBookList called", 1, "GetPersonalAddressBookList failed for User Id= 1"},
      {{11, {u"MAIL01"}}, 3, "ValidateServerExists called", 1, "ValidateServerExists failed for Server - MAIL01"},
      {{12, {U(rpc_demo::kAnnaSmtp)}}, 3, "AddAddressLookupEntry called", 3,
       "AddAddressLookupEntry successful for SMTP Address - anna.berg@demo.example"},
      {{13, {u"Contacts", 0}}, 3, "ValidateAddressBookDomain called", 1,
       "ValidateAddressBookDomain failed for Address Book  Contacts"},
      {{14, {kAnna, 0}}, 3, "GetAvailableServers called", 1, "GetAvailableServers failed for User Id = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opening);
    // The log grows through the whole test, so the search starts behind the lines that earlier
    // cases left.
    const std::size_t before = demo_.LogLines().size();
    CallWithClient(Client(), c.call);
    const auto lines = demo_.LogLines();
    // Looks for an exact text from a given place on, checks the level of the first match and
    // returns its index. If nothing matches, it reports that and returns the end, so a search that
    // starts there finds nothing either.
    const auto find = [&](int level, const std::string& text, std::size_t from) {
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].text == text) {
          EXPECT_EQ(lines[i].level, level) << text;
          return i;
        }
      }
      ADD_FAILURE() << "no line \"" << text << "\"";
      return lines.size();
    };
    const std::size_t opening = find(c.opening_level, c.opening, before);
    // Starting at the opening line's index makes the order part of the check: a closing line that
    // came first would not be found.
    find(c.closing_level, c.closing, opening);
  }
}

// A caller's text stays within its log line: line breaks and other control characters
// in it are written as escapes, so it cannot end the line or start a forged one.
TEST_F(DemoOperations, CallersTextCannotBreakOrForgeLogLines) {
  // Built like the start of a log line, so it would pass for a genuine entry if it ever began a
  // line of its own.
  const std::u16string forged = u"[30000] (12/17 00:00:00.000):{0x1} Forged line";
  CallWithClient(Client(), {5, {u"Status\r\n" + forged, u"", U(rpc_demo::kAnnaSmtp)}});
  // Adds other kinds of characters to the line feed: a Unicode line separator and a control
  // character. Each has to show up as an escape.
  CallWithClient(Client(), {11, {u"MAIL01\u2028\u0001\n" + forged}});
  const auto lines = demo_.LogLines();
  const auto any_line = [&](auto&& matches) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return matches(line.text); });
  };
  // Whether the mail system takes such a subject or not, its line keeps it whole.
  EXPECT_TRUE(any_line([](const std::string& text) {
    // Searches within the text, because what stands around the subject depends on whether the mail
    // was accepted.
    return text.find("Subject Status\\r\\n[30000] (12/17 00:00:00.000):{0x1} Forged line") != std::string::npos;
  }));
  EXPECT_TRUE(any_line([](const std::string& text) {
    // Compared as a whole, since operation 11 is not supported here and so ends in this one
    // failure line.
    return text == "ValidateServerExists failed for Server - MAIL01\\u2028\\u0001\\n[30000] (12/17 00:00:00.000):{0x1} "
                   "Forged line";
  }));
  // Had a line break got through, the forged head would have been taken for a real one, leaving an
  // entry whose text starts with these words.
  EXPECT_FALSE(any_line([](const std::string& text) { return text.rfind("Forged line", 0) == 0; }));
}

TEST_F(DemoOperations, WithoutAMailStoreObjectEveryOperationAnswers6AfterItsOpeningLine) {
  ASSERT_TRUE(demo_.Exec(u"UPDATE ServerConfig SET MailStoreType = 'Cardfile'"));
  // The type is remembered once it has been read, so changing the row is not enough; it has to be
  // forgotten for the next call to read it again.
  mailstore::ForgetMailStoreType();
  // Operations 2 to 14, which need a mail store. Operations 0 and 1 are left out because they
  // answer without one.
  const Call calls[] = {{2, {}},
                        {3, {kAnna, 0}},
                        {4, {kAnna, u"x"}},
                        {5, {u"s", u"b", u"r@x"}},
                        {6, {u"", 0}},
                        {7, {kAnna, u"x", 0}},
                        {8, {kAnna, 0}},
                        {9, {u"a", u"b"}},
                        {10, {kAnna, 0}},
                        {11, {u"s"}},
                        {12, {u"a@x"}},
                        {13, {u"b", 0}},
                        {14, {kAnna, 0}}};
  const std::size_t before = demo_.LogLines().size();
  for (const auto& c : calls) {
    const Answer a = CallWithClient(Client(), c);
    EXPECT_EQ(a.result, static_cast<int>(MailStoreResult::kFailure)) << c.op;
    // Holds for the buffer operations as well: with no store there is no document whose length
    // could be reported.
    EXPECT_EQ(a.length, 0) << c.op;
  }
  const auto lines = demo_.LogLines();
  std::vector<std::string> texts;
  std::size_t unknown = 0;
  for (std::size_t i = before; i < lines.size(); ++i) {
    // Logged once for each attempt to create a store, so the count below shows that each call made
    // its own attempt.
    if (lines[i].text == "Unknown mail store type") {
      EXPECT_EQ(lines[i].level, 3);
      ++unknown;
    } else if (lines[i].text.rfind('[', 0) != 0) {  // not the database's trace or the writer's notes
      texts.push_back(lines[i].text);
    }
  }
  EXPECT_EQ(unknown, std::size(calls));
  // The complete list in order, with no closing line among the entries: without a store an
  // operation leaves only its opening line.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "RefreshAddressLookupEntries called", "GetPersonalEmailFoldersForRedirection called",
                       "SetPersonalEmailRedirection for userconfig id =1", "SendEmailMessage called",
                       "GetPublicFoldersList called", "CheckPermissionsOnFolders called", "GetUserPrivateFolders called",
                       "ValidatePublicFolderPresent called", "GetPersonalAddressBookList called",
                       "ValidateServerExists called", "AddAddressLookupEntry called", "ValidateAddressBookDomain called",
                       "GetAvailableServers called"}));
}

// A mail store whose address book check answers a text, registered for "Notes" in this
// test only: operation 13 copies the text as it is and never past the caller's buffer.
class TextAnsweringStore : public exchange::MailStoreExchange {
 public:
  using MailStoreExchange::MailStoreExchange;
  MailStoreResult ValidateAddressBookDomain(std::u16string_view book, std::u16string& text,
                                            std::int32_t& value) override {
    // Text and value are set before the result is chosen, so "broken" delivers both together with
    // a failure.
    text = u"domain of " + std::u16string(book);
    value = 99;
    return book == u"broken" ? MailStoreResult::kFailure : MailStoreResult::kSuccess;
  }
};

TEST_F(DemoOperations, ValidateAddressBookDomainCopiesTheTextOnlyWhenItFits) {
  // The maker is registered for the whole process and not for this fixture, so the test takes it
  // out again at its end.
  mailstore::RegisterMailStoreMaker(mailstore::MailStoreType::kNotes, [](const mailstore::MailStoreEnvironment& e) {
    return std::make_unique<TextAnsweringStore>(e);
  });
  ASSERT_TRUE(demo_.Exec(u"UPDATE ServerConfig SET MailStoreType = 'Notes'"));
  mailstore::ForgetMailStoreType();
  const std::u16string text = u"domain of Contacts";
  // "domain of " has 10 units and "Contacts" 8, so n is 18. Sizes 0 and 17 are too small, while 18
  // and 23 hold the text. Unlike a document, this text is not encoded, so its length is simply its
  // number of units.
  const auto n = static_cast<std::int32_t>(text.size());
  struct Case {
    std::u16string book;
    std::int32_t size;
    MailStoreResult result;
    bool copied;
  } cases[] = {
      {u"Contacts", 0, MailStoreResult::kBufferTooSmall, false},
      {u"Contacts", n - 1, MailStoreResult::kBufferTooSmall, false},
      {u"Contacts", n, MailStoreResult::kSuccess, true},
      {u"Contacts", n + 5, MailStoreResult::kSuccess, true},
      {u"broken", 64, MailStoreResult::kFailure, true},  // the text comes whatever the result
  };
  for (const auto& c : cases) {
    const Answer a = CallWithClient(Client(), {13, {c.book, c.size}});
    SCOPED_TRACE(c.size);
    EXPECT_EQ(a.result, static_cast<int>(c.result));
    EXPECT_EQ(a.value, 99);
    const std::u16string want = u"domain of " + c.book;
    // The full length is reported even when nothing was copied, so a caller can ask again with
    // enough room.
    EXPECT_EQ(a.length, static_cast<std::int32_t>(want.size()));
    ASSERT_EQ(a.buffer.size(), static_cast<std::size_t>(c.size));
    // Starts as zeros in the caller's size, so the comparison covers the buffers that stay
    // untouched and the units behind a copied text: 5 of them for size 23, and 48 for "broken",
    // whose text takes 16 of 64.
    std::vector<char16_t> expected(static_cast<std::size_t>(c.size), u'\0');
    if (c.copied) std::copy(want.begin(), want.end(), expected.begin());
    EXPECT_EQ(a.buffer, expected);
  }
  mailstore::RegisterMailStoreMaker(mailstore::MailStoreType::kNotes, nullptr);
}

}  // namespace
}  // namespace rpc_test
