/*
 * Replays a weighted mix of mail store calls from many client threads and compares the answers
 * with those the service gave to a single client. Prepare has to succeed first: it reads the
 * documents, measures the buffers, records one reference answer per call and builds the mix. Run
 * then starts one thread per client, each with its own connection, and adds up their outcomes
 * under a mutex. The reference is not changed after Prepare, so the threads read it without a
 * lock. WaitForAnswered lets another thread follow the progress through a shared counter.
 */
#include "load/load_driver.h"

#include <map>
#include <thread>

#include "common/crypto_engine.h"
#include "rpc/payload_units.h"
#include "transcoder/payload_transcoder.h"

namespace load_test {
namespace {

using mailstore::MailStoreResult;
using vex::rpc::BufferAnswer;
using vex::rpc::MailStoreClient;
using vex::rpc::RPC_S_OK;
using vex::rpc::RpcStatus;

constexpr std::int32_t kAnna = 1;
constexpr std::int32_t kCarlos = 2;
constexpr std::int32_t kEleni = 3;
constexpr char kServiceLabel[] = "Quillet Mail Store Service";
// Caps the messages, not the count: `wrong` goes on rising after 12 texts are kept. The same limit
// holds for one client and for the total.
constexpr std::size_t kFailuresKept = 12;

// What one call answered, in a form two answers can be compared in.
struct Answer {
  RpcStatus status = RPC_S_OK;
  std::uint32_t fault = 0;
  // Stays at -1 when the call failed in transport, so such an answer cannot be taken for a result
  // of 0.
  int result = -1;
  std::int32_t length = 0;
  std::int32_t value = 0;
  std::u16string text;  // a returned document decoded, or the service name

  // A returned document is compared by its text: the length of its encoded form follows
  // the compression of every byte, the blanked choice times among them, and so may differ
  // by a few units between two equal answers.
  bool operator==(const Answer& other) const {
    // With no text to compare, the length must match too. That is the case of a buffer that was
    // too small, whose answer carries the length needed but no document.
    return status == other.status && fault == other.fault && result == other.result && value == other.value &&
           text == other.text && (!text.empty() || length == other.length);
  }
};

// A redirection document carries the times its choices were last made, which every
// SetPersonalEmailFoldersForRedirection moves to the time of the call; they are left out
// of the comparison.
void BlankChoiceTimes(std::u16string& text) {
  // A time such as 10:15 between the selectedFolderTime tags becomes "*", whatever its length. The
  // tags stay, so an element missing from one of two documents still shows as a difference.
  for (std::u16string_view element : {u"selectedFolderTime", u"redirectedSentActivationTime"}) {
    const std::u16string open = u"<" + std::u16string(element) + u">";
    const std::u16string close = u"</" + std::u16string(element) + u">";
    for (std::size_t at = text.find(open); at != std::u16string::npos; at = text.find(open, at + 1)) {
      const std::size_t from = at + open.size();
      const std::size_t to = text.find(close, from);
      if (to == std::u16string::npos) break;
      text.replace(from, to - from, u"*");
    }
  }
}

// Leaves the choice times in, because Prepare sends this text back to the service. A failed result
// gives an empty text, while a bad length or an undecodable buffer gives a marker that will differ
// from a real document.
std::u16string DecodedAsSent(const BufferAnswer& a) {
  if (a.result != MailStoreResult::kSuccess) return {};
  if (a.length < 0 || static_cast<std::size_t>(a.length) > a.buffer.size())
    return u"<length beyond the buffer>";
  int status = 0;
  std::u16string text = vex::DecodeText(a.buffer.data(), static_cast<std::size_t>(a.length), &status);
  if (status != vex::kTranscodeOk)
    return u"<undecodable, status " + std::u16string(1, u'0' + status % 10) + u">";
  return text;
}

std::u16string Decoded(const BufferAnswer& a) {
  std::u16string text = DecodedAsSent(a);
  BlankChoiceTimes(text);
  return text;
}

Answer FromBuffer(RpcStatus status, const MailStoreClient& client, const BufferAnswer& a) {
  Answer answer;
  answer.status = status;
  answer.fault = client.last_fault();
  if (status != RPC_S_OK) return answer;
  answer.result = static_cast<int>(a.result);
  answer.length = a.length;
  answer.value = a.value;
  answer.text = Decoded(a);
  return answer;
}

Answer FromResult(RpcStatus status, const MailStoreClient& client, MailStoreResult result) {
  Answer answer;
  answer.status = status;
  answer.fault = client.last_fault();
  if (status == RPC_S_OK) answer.result = static_cast<int>(result);
  return answer;
}

std::string Describe(const Answer& a) {
  std::string text = "status " + std::to_string(a.status) + " fault " + std::to_string(a.fault) + " result " +
                     std::to_string(a.result) + " length " + std::to_string(a.length) + " value " +
                     std::to_string(a.value) + " text of " + std::to_string(a.text.size()) + " units";
  if (!a.text.empty())
    text += " beginning " +
            std::string(a.text.begin(), a.text.begin() + std::min<std::size_t>(a.text.size(), 40));
  return text;
}

// The encoded bytes are packed into 16-bit units, the form in which the client passes documents,
// so the count follows from the encoded size and not from the length of the text.
std::vector<char16_t> PayloadOf(std::u16string_view text) {
  const vex::ByteStream payload = vex::EncodeText(text);
  std::vector<char16_t> units(vex::rpc::PayloadUnitCount(payload.Size()), u'\0');
  vex::rpc::CopyPayloadUnits({payload.Data(), payload.Size()}, units);
  return units;
}

// Where two texts part, with a little of each from there.
std::string Difference(const std::u16string& got, const std::u16string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return {};
  const auto piece = [at](const std::u16string& t) {
    // The window runs from 30 units before the split to 50 after it: with `at` 100 that is units
    // 70 to 149, and with `at` 10 it starts at 0.
    const std::size_t from = at > 30 ? at - 30 : 0;
    std::string narrow;
    for (std::size_t i = from; i < std::min(t.size(), at + 50); ++i)
      narrow.push_back(t[i] < 0x80 ? static_cast<char>(t[i]) : '?');
    return narrow;
  };
  return "; the texts part at unit " + std::to_string(at) + ": \"" + piece(got) + "\" against \"" +
         piece(want) + "\"";
}

// A status that comes with a fault, or a protocol error, is reported as a wrong answer. The
// failures that remain count as a lost connection, which kUntilConnectionLost accepts.
bool IsConnectionLost(const Answer& a) {
  return a.status != RPC_S_OK && a.fault == 0 && a.status != vex::rpc::RPC_S_PROTOCOL_ERROR;
}

using Call = std::function<Answer(MailStoreClient&, int client, int call)>;

}  // namespace

struct LoadDriver::Reference {
  // The buffer each buffer operation is given: its payload's length with room to spare.
  std::map<std::string, std::int32_t> buffer_units;
  std::u16string redirection_text;     // Anna's redirection document
  std::u16string public_folders_text;  // the public folder list
  // The write calls take views of these two vectors, so they must not be resized or replaced once
  // the clients are running.
  std::vector<char16_t> redirection_payload;
  std::vector<char16_t> public_folders_payload;
  // Each entry of the mix and the answer it had when the service was alone.
  std::vector<std::pair<std::string, Call>> calls;
  std::map<std::string, Answer> answers;
};

RpcStatus ConnectAndBind(const std::string& socket_path, vex::rpc::RpcClient& connection) {
  RpcStatus status = connection.ConnectUnix(socket_path);
  if (status != RPC_S_OK) return status;
  MailStoreClient client(connection);
  return client.Bind();
}

LoadDriver::LoadDriver(std::string socket_path, pid_t service_pid)
    : socket_path_(std::move(socket_path)), service_pid_(service_pid) {}

bool LoadDriver::Prepare(std::string* error) {
  if (!CE::Initialize() || CE::CheckStatus() != 0) {
    *error = "the crypto engine cannot be started with the demo's registry";
    return false;
  }
  vex::rpc::RpcClient connection;
  if (RpcStatus s = ConnectAndBind(socket_path_, connection); s != RPC_S_OK) {
    *error = "cannot connect and bind: status " + std::to_string(s);
    return false;
  }
  MailStoreClient client(connection);
  auto ref = std::make_shared<Reference>();

  // The documents the writes send back, and the buffer sizes (a size of 0 asks for the length).
  BufferAnswer a;
  // 1 << 20 is 1,048,576 units, meant to hold the document before its size is known. A refused
  // call decodes to an empty text, so this one condition covers a failed transport and a failed
  // result.
  if (client.GetPersonalEmailFoldersForRedirection(kAnna, 1 << 20, a) != RPC_S_OK ||
      (ref->redirection_text = DecodedAsSent(a)).empty()) {
    *error = "Anna's redirection document cannot be read";
    return false;
  }
  if (client.GetPublicFoldersList(u"", 1 << 20, a) != RPC_S_OK ||
      (ref->public_folders_text = DecodedAsSent(a)).empty()) {
    *error = "the public folder list cannot be read";
    return false;
  }
  ref->redirection_payload = PayloadOf(ref->redirection_text);
  ref->public_folders_payload = PayloadOf(ref->public_folders_text);

  // The calls are held by the reference itself, so they capture it by plain pointer.
  auto& calls = ref->calls;
  // A shared_ptr captured here would make the reference own itself through its calls, and it would
  // never be freed. The plain pointer stays valid because the entries of the mix hold the
  // shared_ptr.
  const Reference* r = ref.get();
  // Looks the size up when the call runs, not when it is built: the same call first asks with 0
  // and later with the full size. at() throws if a name was left out of the sizing list.
  const auto size_of = [r](const std::string& name) { return r->buffer_units.at(name); };
  calls.emplace_back("GetServiceName", [](MailStoreClient& c, int, int) {
    std::string name;
    MailStoreResult result{};
    Answer answer = FromResult(c.GetServiceName(199, name, result), c, result);
    answer.text.assign(name.begin(), name.end());
    return answer;
  });
  calls.emplace_back("GetServiceProcessId", [](MailStoreClient& c, int, int) {
    std::int32_t pid = 0;
    MailStoreResult result{};
    Answer answer = FromResult(c.GetServiceProcessId(pid, result), c, result);
    answer.value = pid;
    return answer;
  });
  // The name with the user's number, such as "GetUserPrivateFolders 2", is the key that links a
  // call to its size, its answer and its weight, so all the spellings must agree.
  for (std::int32_t user : {kAnna, kCarlos, kEleni}) {
    const std::string name = "GetUserPrivateFolders " + std::to_string(user);
    calls.emplace_back(name, [user, name, size_of](MailStoreClient& c, int, int) {
      BufferAnswer b;
      return FromBuffer(c.GetUserPrivateFolders(user, size_of(name), b), c, b);
    });
  }
  // Asks with 0 units on purpose, so that the refusal for want of room is compared under load as
  // well.
  calls.emplace_back("GetUserPrivateFolders too small", [](MailStoreClient& c, int, int) {
    BufferAnswer b;
    return FromBuffer(c.GetUserPrivateFolders(kAnna, 0, b), c, b);
  });
  calls.emplace_back("GetPersonalEmailFoldersForRedirection", [size_of](MailStoreClient& c, int, int) {
    BufferAnswer b;
    return FromBuffer(
        c.GetPersonalEmailFoldersForRedirection(kAnna, size_of("GetPersonalEmailFoldersForRedirection"), b),
        c, b);
  });
  calls.emplace_back("SetPersonalEmailFoldersForRedirection", [r](MailStoreClient& c, int, int) {
    MailStoreResult result{};
    const std::u16string_view payload(r->redirection_payload.data(), r->redirection_payload.size());
    return FromResult(c.SetPersonalEmailFoldersForRedirection(kAnna, payload, result), c, result);
  });
  calls.emplace_back("GetPublicFoldersList", [size_of](MailStoreClient& c, int, int) {
    BufferAnswer b;
    return FromBuffer(c.GetPublicFoldersList(u"", size_of("GetPublicFoldersList"), b), c, b);
  });
  calls.emplace_back("CheckUserPermissionsOnFolders", [r, size_of](MailStoreClient& c, int, int) {
    BufferAnswer b;
    const std::u16string_view payload(r->public_folders_payload.data(), r->public_folders_payload.size());
    return FromBuffer(
        c.CheckUserPermissionsOnFolders(kCarlos, payload, size_of("CheckUserPermissionsOnFolders"), b), c, b);
  });
  calls.emplace_back("SendEmailMessage", [](MailStoreClient& c, int client, int call) {
    MailStoreResult result{};
    // Gives the mails of one run different subjects: client 3 at call 17 sends "Load 3/17", while
    // Prepare, which passes client -1, sends "Load -1/0".
    const std::string subject = "Load " + std::to_string(client) + "/" + std::to_string(call);
    const std::u16string wide(subject.begin(), subject.end());
    return FromResult(c.SendEmailMessage(wide, u"One line of load.", u"anna.berg@demo.example", result), c,
                      result);
  });
  calls.emplace_back("AddAddressLookupEntry", [](MailStoreClient& c, int, int) {
    MailStoreResult result{};
    return FromResult(c.AddAddressLookupEntry(u"anna.berg@demo.example", result), c, result);
  });
  calls.emplace_back("RefreshAddressLookupEntries", [](MailStoreClient& c, int, int) {
    MailStoreResult result{};
    return FromResult(c.RefreshAddressLookupEntries(result), c, result);
  });
  calls.emplace_back("ValidatePublicFolderPresent", [](MailStoreClient& c, int, int) {
    MailStoreResult result{};
    return FromResult(c.ValidatePublicFolderPresent(u"Departments", u"Sales", result), c, result);
  });
  calls.emplace_back("ValidateServerExists", [](MailStoreClient& c, int, int) {
    MailStoreResult result{};
    return FromResult(c.ValidateServerExists(u"MAIL01", result), c, result);
  });
  // The 64 units are fixed, not measured as for the larger documents. Whatever this call answers
  // alone, a refusal included, is what it must answer under load.
  calls.emplace_back("GetAvailableServers", [](MailStoreClient& c, int, int) {
    BufferAnswer b;
    return FromBuffer(c.GetAvailableServers(kAnna, 64, b), c, b);
  });
  calls.emplace_back("GetPersonalAddressBookList", [](MailStoreClient& c, int, int) {
    BufferAnswer b;
    return FromBuffer(c.GetPersonalAddressBookList(kAnna, 64, b), c, b);
  });

  // Buffer sizes first: each buffer operation's length with room to spare.
  for (const char* name :
       {"GetUserPrivateFolders 1", "GetUserPrivateFolders 2", "GetUserPrivateFolders 3",
        "GetPersonalEmailFoldersForRedirection", "GetPublicFoldersList", "CheckUserPermissionsOnFolders"}) {
    ref->buffer_units[name] = 0;
  }
  for (auto& [name, units] : ref->buffer_units) {
    for (const auto& [call_name, call] : calls) {
      if (call_name != name) continue;
      // The result is not tested here, since a buffer of 0 units is meant to be too small. The
      // length is what counts: 1000 gives a buffer of 1256 units.
      const Answer sized = call(client, -1, 0);
      if (sized.status != RPC_S_OK) {
        *error = name + ": " + Describe(sized);
        return false;
      }
      units = sized.length + 256;
    }
  }
  // Anna's document written back once first: the stored settings are then what every
  // later write leaves (the first write recounts the selected folders from the document).
  for (const auto& [name, call] : calls) {
    if (name == "SetPersonalEmailFoldersForRedirection") call(client, -1, 0);
  }
  for (const auto& [name, call] : calls) {
    const Answer answer = call(client, -1, 0);
    // Tests the transport alone. A refusal by the service is a usable reference, and the calls
    // that must succeed are checked by name below.
    if (answer.status != RPC_S_OK) {
      *error = "the reference call " + name + " failed: " + Describe(answer);
      return false;
    }
    if (name == "SendEmailMessage" && answer.result == 0) ++prepare_mails_;
    ref->answers[name] = answer;
  }
  const auto& answers = ref->answers;
  const std::u16string label(kServiceLabel, kServiceLabel + sizeof kServiceLabel - 1);
  if (answers.at("GetServiceName").text != label || answers.at("GetServiceProcessId").value != service_pid_) {
    *error = "operations 0 and 1 do not name the service";
    return false;
  }
  // These have to succeed in their own right; otherwise a call that fails both alone and under
  // load would pass as equal.
  for (const char* name :
       {"GetUserPrivateFolders 1", "GetPersonalEmailFoldersForRedirection", "GetPublicFoldersList",
        "CheckUserPermissionsOnFolders", "SetPersonalEmailFoldersForRedirection", "SendEmailMessage"}) {
    if (answers.at(name).result != 0 || (answers.at(name).length > 0 && answers.at(name).text.empty())) {
      *error = std::string("the reference call ") + name + " did not succeed: " + Describe(answers.at(name));
      return false;
    }
  }
  if (answers.at("GetUserPrivateFolders too small").result !=
      static_cast<int>(MailStoreResult::kBufferTooSmall)) {
    *error = "a buffer of 0 units was not answered with 7";
    return false;
  }
  reference_ = ref;

  // The mix: reads most, a write now and then. Each client starts at its own place in it.
  const std::pair<const char*, int> weights[] = {
      {"GetUserPrivateFolders 1", 2},
      {"GetUserPrivateFolders 2", 1},
      {"GetUserPrivateFolders 3", 1},
      {"GetUserPrivateFolders too small", 1},
      {"GetPersonalEmailFoldersForRedirection", 3},
      {"SetPersonalEmailFoldersForRedirection", 2},
      {"GetPublicFoldersList", 2},
      {"CheckUserPermissionsOnFolders", 2},
      {"SendEmailMessage", 1},
      {"AddAddressLookupEntry", 1},
      {"GetServiceName", 2},
      {"GetServiceProcessId", 1},
      {"ValidatePublicFolderPresent", 1},
      {"ValidateServerExists", 1},
      {"GetAvailableServers", 1},
      {"GetPersonalAddressBookList", 1},
      {"RefreshAddressLookupEntries", 1},
  };
  // Emptied so that a second Prepare does not double the mix. The weights add up to 24 entries,
  // with the copies of one call side by side.
  mix_.clear();
  for (const auto& [name, weight] : weights) {
    for (const auto& [call_name, call] : ref->calls) {
      if (call_name != name) continue;
      for (int i = 0; i < weight; ++i) {
        // Capturing `ref` by value keeps alive the Reference that the calls point into. The name
        // is copied into a string for the lookup in `answers`.
        mix_.push_back({name,
                        [call, ref, name = std::string(name)](MailStoreClient& c, int client, int n,
                                                              RpcStatus& transport) -> std::string {
                          const Answer got = call(c, client, n);
                          transport = got.status;
                          const Answer& want = ref->answers.at(name);
                          if (got == want || (name == "SendEmailMessage" && got.status == RPC_S_OK &&
                                              got.result == want.result)) {
                            return {};
                          }
                          // RunClient compares with this exact text, so the two must be changed
                          // together.
                          if (IsConnectionLost(got)) return "connection lost";
                          return name + ": " + Describe(got) + "; alone it answered " + Describe(want) +
                                 Difference(got.text, want.text);
                        }});
      }
    }
  }
  return true;
}

void LoadDriver::CountAnswered() {
  // Counted before the lock is taken: a waiter either sees the new count when it tests the
  // condition under the lock, or is already waiting when the notify comes.
  answered_.fetch_add(1);
  std::lock_guard lock(answered_mutex_);
  answered_changed_.notify_all();
}

// Run does not reset the counter, so after an earlier run on the same driver `count` has to
// include its answers. Returns false if the limit passes first.
bool LoadDriver::WaitForAnswered(std::uint64_t count, std::chrono::seconds limit) {
  std::unique_lock lock(answered_mutex_);
  return answered_changed_.wait_for(lock, limit, [&] { return answered_.load() >= count; });
}

// Gathers its figures in `mine` without locking and merges them once at the end, so the clients do
// not contend for the total between calls.
void LoadDriver::RunClient(int client, int calls, Mode mode, LoadOutcome& total, std::mutex& total_mutex) {
  LoadOutcome mine;
  const auto fail = [&mine](std::string what) {
    ++mine.wrong;
    if (mine.first_failures.size() < kFailuresKept) mine.first_failures.push_back(std::move(what));
  };
  vex::rpc::RpcClient connection;
  if (RpcStatus s = ConnectAndBind(socket_path_, connection); s != RPC_S_OK) {
    // In this mode the service may go away during the run, so a client that comes too late to
    // connect counts as a disconnect and not as wrong.
    if (mode == Mode::kUntilConnectionLost) {
      ++mine.disconnects;
    } else {
      fail("client " + std::to_string(client) + " cannot connect and bind: status " + std::to_string(s));
    }
  } else {
    MailStoreClient mail_store(connection);
    for (int n = 0; n < calls; ++n) {
      // Spreads the starting places: client 0 begins at entry 0, client 1 at 7, client 4 at 28 %
      // 24 = 4. As 7 and 24 share no factor, 24 clients get 24 different starts. An empty mix
      // would mean a remainder by zero, hence Prepare first.
      const Entry& entry = mix_[static_cast<std::size_t>(client * 7 + n) % mix_.size()];
      RpcStatus transport = RPC_S_OK;
      const std::string problem = entry.call(mail_store, client, n, transport);
      if (problem.empty()) {
        ++mine.answered;
        if (std::string_view(entry.name) == "SendEmailMessage") ++mine.mails_sent;
        CountAnswered();
        continue;
      }
      if (mode == Mode::kUntilConnectionLost && problem == "connection lost") {
        ++mine.disconnects;
        break;
      }
      fail("client " + std::to_string(client) + " call " + std::to_string(n) + ": " + problem);
      if (transport != RPC_S_OK) break;  // the connection is no longer usable
    }
  }
  std::lock_guard lock(total_mutex);
  total.answered += mine.answered;
  total.wrong += mine.wrong;
  total.disconnects += mine.disconnects;
  total.mails_sent += mine.mails_sent;
  for (auto& f : mine.first_failures) {
    if (total.first_failures.size() < kFailuresKept) total.first_failures.push_back(std::move(f));
  }
}

LoadOutcome LoadDriver::Run(int clients, int calls_per_client, Mode mode) {
  LoadOutcome total;
  std::mutex total_mutex;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    // `c` is copied because the loop goes on changing it. The total and its mutex are locals taken
    // by reference, which holds because all threads are joined before Run returns.
    threads.emplace_back([this, c, calls_per_client, mode, &total, &total_mutex] {
      RunClient(c, calls_per_client, mode, total, total_mutex);
    });
  }
  for (auto& t : threads) t.join();
  return total;
}

}  // namespace load_test
