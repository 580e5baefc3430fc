// Any bytes as an ADO-form connection string and as a server's version text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "database/connection_item.h"
#include "database/connection_pool.h"
#include "database/db_config.h"
#include "database/dbms_type.h"
#include "database/odbc_connection_string.h"

namespace {

// Runs the same input through the connection string helpers and the version parser, aborting when
// a masked string still holds a password, when masking it again changes it, or when an accepted
// version part exceeds 9999.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// No entry keyed pwd or password keeps a value.
void CheckNoPassword(std::string_view text) {
  std::size_t start = 0;
  // At start == size a trailing semicolon still yields one empty entry; start then becomes size +
  // 1, which ends the loop before substr could throw.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      const std::string key = vex::AsciiLower(Trim(entry.substr(0, eq)));
      // Only an empty value passes: "pwd=" gives 4 == 4, while "pwd=x" gives 4 != 5 and aborts.
      // The value is not trimmed, so even a lone blank counts.
      if ((key == "pwd" || key == "password") && eq + 1 != entry.size()) std::abort();
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string shown = database::ConnectionItem::SuppressPassword(text);
  CheckNoPassword(shown);
  if (database::ConnectionItem::SuppressPassword(shown) != shown) std::abort();

  // These results are discarded; the calls only have to return normally for any text.
  database::OdbcDriverNames drivers;
  (void)database::ToOdbcConnectionString(text, drivers);
  (void)database::ConnectionPool::GetUserId(text);
  (void)database::DbmsTypeOfProvider(database::ProviderOf(text));

  database::ServerVersion version;
  if (database::ParseServerVersion(text, version)) {
    if (version.major > 9999 || version.minor > 9999 || version.build > 9999 || version.revision > 9999) std::abort();
  }
  return 0;
}
