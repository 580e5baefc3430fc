// DbProbe: what the settings code asks of ODBC itself — the installed drivers, and one
// answer from a server — as a small interface that tests replace. OdbcDbProbe is the
// production form over the process's ODBC environment; any thread may use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace database {

class DbProbe {
 public:
  virtual ~DbProbe() = default;
  // The installed ODBC drivers by name (SQLDrivers).
  virtual std::vector<std::string> Drivers() = 0;
  // Connects with an ADO-form connection string (UTF-16), runs `sql` and answers the
  // first field of the first row as narrow text. False on any failure.
  virtual bool FirstField(std::u16string_view connection_string, const char* sql, std::string& field) = 0;
};

class OdbcDbProbe : public DbProbe {
 public:
  std::vector<std::string> Drivers() override;
  bool FirstField(std::u16string_view connection_string, const char* sql, std::string& field) override;
};

// The process's OdbcDbProbe.
DbProbe& DefaultDbProbe();

}  // namespace database
