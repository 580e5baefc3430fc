// Reading the whole contents table of a 100,000-entry global address list in pages of
// 1024 with the columns of the address refresh, the way the refresh reads it; and one
// ambiguous name resolution on that list. The peak memory growth while reading shows
// that the list is not loaded at once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/mapi/address_book.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/mapi.h"
#include "platform/mapi/session.h"

namespace {

using namespace mapi;

constexpr char16_t kServer[] = u"/o=Bench/ou=Site/cn=Configuration/cn=Servers/cn=MAIL01";
constexpr char16_t kUser[] = u"/o=Bench/ou=Site/cn=Recipients/cn=service";
constexpr int kEntries = 100000;

// Widens byte by byte, which gives the right text for ASCII only; the callers pass nothing else.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds the mail system file once and keeps only its path. The benchmarks open the file again
// themselves, so they do not start with the object that wrote it. The destructor removes the
// folder at program exit.
struct Fixture {
  std::string dir, path;
  Fixture() {
    char tmpl[] = "/tmp/quillet-gal-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    path = dir + "/gal.db";
    std::shared_ptr<MailSystem> ms;
    if (MailSystem::Create(path, &ms) != S_OK || ms->AddServer({kServer, u"MAIL01"}) != S_OK ||
        ms->CreateMailbox({kUser, kServer, u"Service", u"service@bench.example", u"service"}, nullptr) != S_OK)
      std::abort();
    static const char* kFirst[] = {"Anna", "Bruno", "Chloé", "Dmitri", "Eva", "Farid", "Greta", "Hiro", "Ines", "Jon"};
    // All entries go into one transaction. A failed entry makes the lambda return E_FAIL, and the
    // check of hr then aborts, so no benchmark runs on a partial list.
    HRESULT hr = ms->RunInTransaction([&] {
      // Counting starts at 1 because the service mailbox created above is the remaining entry: 1 +
      // 99,999 = 100,000, the number the reading benchmark expects.
      for (int i = 1; i < kEntries; ++i) {
        std::string n = std::to_string(i);
        AddressEntry e;
        e.kind = i % 10 == 0 ? AddressKind::kDistList : AddressKind::kContact;
        e.legacy_dn = U("/o=Bench/ou=Site/cn=Recipients/cn=user" + n);
        std::u16string first;
        std::string f = kFirst[i % 10];
        for (char c : f) first.push_back(static_cast<unsigned char>(c));
        e.display_name = first + U(" Person" + n);
        e.smtp_address = U("user" + n + "@bench.example");
        e.alias = U("user" + n);
        if (FAILED(ms->AddAddressEntry(e))) return E_FAIL;
      }
      return S_OK;
    });
    if (hr != S_OK) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark that does not fall. A difference of
// two readings is therefore growth beyond the earlier peak, and 0 if memory stayed below it.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The address book is handed back through ab so that the caller holds it as long as the table. The
// entry identifier is MAPI memory and is freed once OpenEntry has used it.
MapiPtr<IMAPITable> OpenGal(IMAPISession* session, MapiPtr<IAddrBook>* ab) {
  session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, ab->put_unknown());
  ULONG cb = 0;
  LPENTRYID eid = nullptr;
  if (HrFindExchangeGlobalAddressList(ab->get(), &cb, &eid) != S_OK) std::abort();
  MapiPtr<IABContainer> gal;
  ULONG type = 0;
  (*ab)->OpenEntry(cb, eid, nullptr, MAPI_BEST_ACCESS, &type, gal.put_unknown());
  MAPIFreeBuffer(eid);
  MapiPtr<IMAPITable> table;
  gal->GetContentsTable(0, table.put());
  return table;
}

void BM_ReadWholeAddressList(benchmark::State& state) {
  Fixture& f = Data();
  std::shared_ptr<MailSystem> ms;
  if (MailSystem::Open(f.path, &ms) != S_OK) std::abort();
  SessionOptions options;
  options.ignore_no_public_folders = [] { return true; };
  MapiPtr<IMAPISession> session;
  OpenMailSystemSession(ms, kUser, options, session.put());
  size_t rows_read = 0, per_pass = 0;
  // Read after the fixture and the session exist, so their memory is not counted as growth of the
  // reading.
  long before = PeakRssKb();
  for (auto _ : state) {
    MapiPtr<IAddrBook> ab;
    MapiPtr<IMAPITable> table = OpenGal(session.get(), &ab);
    // The size 6 has to match the number of tags in c, since std::copy does not check the room in
    // the array.
    SizedSPropTagArray<6> cols;
    const ULONG c[] = {PR_OBJECT_TYPE, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_EMS_AB_HOME_MDB_W, PR_SMTP_ADDRESS_A,
                       PR_DISPLAY_TYPE};
    std::copy(std::begin(c), std::end(c), cols.aulPropTag);
    table->SetColumns(cols.get(), TBL_BATCH);
    per_pass = 0;
    // QueryRows moves the cursor on, and an empty row set marks the end. With full pages, 100,000
    // rows are 97 pages of 1,024 and one of 672, then an empty one. rows is local to the loop
    // body, so each page is freed before the next is fetched.
    for (;;) {
      RowSetPtr rows;
      if (table->QueryRows(1024, 0, rows.put()) != S_OK || rows->cRows == 0) break;
      per_pass += rows->cRows;
    }
    rows_read += per_pass;
  }
  // A failing QueryRows leaves the loop just as the end of the table does; this count tells the
  // two apart, for the last pass.
  if (per_pass != kEntries) state.SkipWithError("not every entry was read");
  state.SetItemsProcessed(static_cast<std::int64_t>(rows_read));
  state.counters["entries"] = static_cast<double>(per_pass);
  state.counters["peak_rss_growth_kb"] = static_cast<double>(PeakRssKb() - before);
}

void BM_AnrOnLargeList(benchmark::State& state) {
  Fixture& f = Data();
  std::shared_ptr<MailSystem> ms;
  if (MailSystem::Open(f.path, &ms) != S_OK) std::abort();
  SessionOptions options;
  options.ignore_no_public_folders = [] { return true; };
  MapiPtr<IMAPISession> session;
  OpenMailSystemSession(ms, kUser, options, session.put());
  MapiPtr<IAddrBook> ab;
  MapiPtr<IMAPITable> table = OpenGal(session.get(), &ab);
  // The restriction only points to this text and to value, so both have to live as long as the
  // loop. Taken as the start of an SMTP address, the text fits user4242 alone; without the @ it
  // would also fit user42420 to user42429.
  std::u16string text = u"user4242@";
  SPropValue value{};
  value.ulPropTag = PR_ANR_W;
  value.Value.lpszW = text.data();
  SRestriction r{};
  r.rt = RES_PROPERTY;
  r.res.resProperty = {RELOP_EQ, PR_ANR_W, &value};
  for (auto _ : state) {
    if (table->Restrict(&r, 0) != S_OK) state.SkipWithError("restrict failed");
    // MAPI lets a table put off the work of a restriction, so asking for the count keeps the
    // search itself inside the timed part.
    ULONG n = 0;
    table->GetRowCount(0, &n);
    benchmark::DoNotOptimize(n);
  }
}

// The number of passes is fixed at three, 300,000 rows in all, instead of being raised by the
// library until a minimum time is reached.
BENCHMARK(BM_ReadWholeAddressList)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AnrOnLargeList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
