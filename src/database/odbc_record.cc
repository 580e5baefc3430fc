#include "database/odbc_record.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "common/code_page.h"
#include "common/hex.h"
#include "common/utf.h"
#include "database/db_time.h"
#include "database/sql_error_class.h"
#include "database/statement_text.h"
#include "logging/message_text.h"

namespace database {

using quillet::odbc::Column;
using quillet::odbc::ColumnKind;
using quillet::odbc::Diagnostic;
using quillet::odbc::OdbcResult;
using quillet::odbc::Statement;
using quillet::odbc::Timestamp;
using quillet::odbc::Value;

namespace {

constexpr const char16_t* kRead = u"ODBCRecord::DoGetFirstValue";
constexpr const char16_t* kCreate = u"ODBCRecord::DoCreateRecord";
constexpr const char16_t* kSet = u"ODBCRecord::DoSetValue";
constexpr const char16_t* kDelete = u"ODBCRecord::DeleteRecord";
constexpr const char16_t* kBind = u"ODBCRecord::bind";
constexpr std::size_t kDataPreview = 32;
constexpr std::size_t kMaxComReport = 16383;

// Text that becomes part of a format: every "%" doubled, so it prints as it is.
std::u16string Doubled(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    out += c;
    if (c == u'%') out += u'%';
  }
  return out;
}

std::u16string Hex(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::u16string out = u"0x";
  vex::AppendHex(std::span(bytes).first(std::min(count, bytes.size())), out);
  return out;
}

// The low 64 bits of a decimal number's text, with its sign.
std::int64_t DecimalLow64(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) magnitude = magnitude * 10 + (text[i] - '0');
  if (negative) magnitude = ~magnitude + 1;
  return static_cast<std::int64_t>(magnitude);
}

bool IsDecimal(const Value& v, ColumnKind kind) { return kind == ColumnKind::kDecimal && std::holds_alternative<std::string>(v); }

// The variant type the data-access layer would have given the cell.
int VariantTypeOf(const Value& v, ColumnKind kind) {
  switch (v.index()) {
    case 0: return 1;   // VT_NULL
    case 1: return 2;   // VT_I2
    case 2: return 3;   // VT_I4
    case 3: return 20;  // VT_I8
    case 4: return 5;   // VT_R8
    case 5: return 11;  // VT_BOOL
    case 6: return 7;   // VT_DATE
    case 7: return 8;   // VT_BSTR
    case 8: return IsDecimal(v, kind) ? 14 : 8;  // VT_DECIMAL or VT_BSTR
    default: return 8209;  // VT_ARRAY | VT_UI1
  }
}

// Converts a cell by the tag's reading rules; false when the tag does not accept it.
bool ConvertCell(const Value& v, ColumnKind kind, TypeTag tag, RecordValue& out) {
  const bool null = std::holds_alternative<std::monostate>(v);
  switch (tag) {
    case TypeTag::kInt16:
    case TypeTag::kInt32:
      if (null) { out = std::int32_t{0}; return true; }
      if (auto* p = std::get_if<std::int16_t>(&v)) { out = std::int32_t{*p}; return true; }
      if (auto* p = std::get_if<bool>(&v)) { out = std::int32_t{*p ? 1 : 0}; return true; }
      if (auto* p = std::get_if<std::int32_t>(&v)) { out = *p; return true; }
      // A 64-bit count (PostgreSQL's COUNT) is taken like a decimal: its low 32 bits.
      if (auto* p = std::get_if<std::int64_t>(&v)) { out = static_cast<std::int32_t>(*p); return true; }
      if (IsDecimal(v, kind)) { out = static_cast<std::int32_t>(DecimalLow64(std::get<std::string>(v))); return true; }
      return false;
    case TypeTag::kDouble:
      if (null) { out = 0.0; return true; }
      if (auto* p = std::get_if<double>(&v)) { out = *p; return true; }
      if (auto* p = std::get_if<std::int16_t>(&v)) { out = static_cast<double>(*p); return true; }
      if (auto* p = std::get_if<std::int32_t>(&v)) { out = static_cast<double>(*p); return true; }
      if (auto* p = std::get_if<std::int64_t>(&v)) { out = static_cast<double>(*p); return true; }
      if (IsDecimal(v, kind)) { out = std::strtod(std::get<std::string>(v).c_str(), nullptr); return true; }
      return false;
    case TypeTag::kDate:
      if (null) { out = -1.0; return true; }
      if (auto* p = std::get_if<Timestamp>(&v)) { out = DateFromTimestamp(*p); return true; }
      return false;
    case TypeTag::kWide:
      if (null) { out = std::u16string(); return true; }
      if (auto* p = std::get_if<std::u16string>(&v)) { out = *p; return true; }
      if (auto* p = std::get_if<std::string>(&v)) { out = vex::ToUtf16(*p); return true; }
      return false;
    case TypeTag::kNarrow: {
      std::u16string wide;
      if (null) { out = std::string(); return true; }
      if (auto* p = std::get_if<std::u16string>(&v)) {
        wide = *p;
      } else if (auto* q = std::get_if<std::string>(&v)) {
        wide = vex::ToUtf16(*q);
      } else {
        return false;
      }
      out = vex::ToNarrow(wide, vex::DefaultNarrowMode()).value_or(std::string());
      return true;
    }
    case TypeTag::kInt64:
      if (null) { out = std::int64_t{0}; return true; }
      if (auto* p = std::get_if<std::int16_t>(&v)) { out = std::int64_t{*p}; return true; }
      if (auto* p = std::get_if<std::int32_t>(&v)) { out = std::int64_t{*p}; return true; }
      if (auto* p = std::get_if<std::int64_t>(&v)) { out = *p; return true; }
      if (IsDecimal(v, kind)) { out = DecimalLow64(std::get<std::string>(v)); return true; }
      return false;
    case TypeTag::kTime:
      if (null) { out = std::int64_t{-1}; return true; }
      if (auto* p = std::get_if<Timestamp>(&v)) { out = UnixSecondsFromTimestamp(*p); return true; }
      return false;
    case TypeTag::kBytes:
      if (null) { out = std::vector<std::uint8_t>(); return true; }
      if (auto* p = std::get_if<std::vector<std::uint8_t>>(&v)) { out = *p; return true; }
      return false;
    case TypeTag::kNull:
      return false;
  }
  return false;
}

// Stores a converted value; false when the target does not hold the value's type.
bool Store(const OutTarget& target, RecordValue&& value) {
  return std::visit(
      [&value](auto* p) -> bool {
        using T = std::remove_pointer_t<decltype(p)>;
        if (p == nullptr) return false;
        if constexpr (std::is_same_v<T, vex::ByteStream>) {
          auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value);
          if (bytes == nullptr) return false;
          p->Release();
          if (!bytes->empty()) p->Write(bytes->data(), static_cast<int>(bytes->size()));
          p->Seek(0, vex::ByteStream::Origin::kBegin);
          return true;
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>> || std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<std::int64_t>> ||
                             std::is_same_v<T, std::vector<std::u16string>> ||
                             std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, std::vector<std::vector<std::uint8_t>>>) {
          auto* item = std::get_if<typename T::value_type>(&value);
          if (item == nullptr) return false;
          p->push_back(std::move(*item));
          return true;
        } else {
          auto* item = std::get_if<T>(&value);
          if (item == nullptr) return false;
          *p = std::move(*item);
          return true;
        }
      },
      target);
}

bool ToParameter(const RecordValue& v, TypeTag tag, Value& out) {
  if (!ValueFitsTag(v, tag)) return false;
  switch (tag) {
    case TypeTag::kInt16:
      out = static_cast<std::int16_t>(std::get<std::int32_t>(v));
      return true;
    case TypeTag::kInt32:
      out = std::get<std::int32_t>(v);
      return true;
    case TypeTag::kDouble:
      out = std::get<double>(v);
      return true;
    case TypeTag::kDate:
      out = TimestampFromDate(std::get<double>(v));
      return true;
    case TypeTag::kWide:
      out = std::get<std::u16string>(v);
      return true;
    case TypeTag::kInt64:
      out = std::get<std::int64_t>(v);
      return true;
    case TypeTag::kNarrow: {
      auto wide = vex::ToWide(std::get<std::string>(v), vex::DefaultNarrowMode());
      if (!wide) return false;
      out = vex::ToUtf8(*wide);
      return true;
    }
    case TypeTag::kTime:
      out = TimestampFromUnixSeconds(std::get<std::int64_t>(v));
      return true;
    case TypeTag::kBytes:
      out = std::get<std::vector<std::uint8_t>>(v);
      return true;
    case TypeTag::kNull:
      return false;
  }
  return false;
}

std::u16string FormatData(const std::u16string& column, TypeTag tag, const RecordValue& v) {
  char16_t text[512];
  const char16_t* name = column.c_str();
  if (tag == TypeTag::kNull || std::holds_alternative<std::monostate>(v)) {
    vex::FormatTo(text, 512, u"%s[NULL] ", name);
    return text;
  }
  if (!ValueFitsTag(v, tag)) {
    vex::FormatTo(text, 512, u"%s[no value for ptr] ", name);
    return text;
  }
  switch (tag) {
    case TypeTag::kInt16:
    case TypeTag::kInt32:
      vex::FormatTo(text, 512, u"%s[%d] ", name, std::get<std::int32_t>(v));
      break;
    case TypeTag::kDouble:
      vex::FormatTo(text, 512, u"%s[%f] ", name, std::get<double>(v));
      break;
    case TypeTag::kDate: {
      const double d = std::get<double>(v);
      const std::u16string when = TimestampText(TimestampFromDate(d));
      vex::FormatTo(text, 512, u"%s[%.5f <%s>] ", name, d, when.c_str());
      break;
    }
    case TypeTag::kInt64:
      vex::FormatTo(text, 512, u"%s[%I64d] ", name, std::get<std::int64_t>(v));
      break;
    case TypeTag::kTime: {
      const std::int64_t s = std::get<std::int64_t>(v);
      const std::u16string when = TimestampText(TimestampFromUnixSeconds(s));
      vex::FormatTo(text, 512, u"%s[%I64d <GMT time = %s>] ", name, s, when.c_str());
      break;
    }
    case TypeTag::kWide:
    case TypeTag::kNarrow: {
      std::u16string value = tag == TypeTag::kWide
                                 ? std::get<std::u16string>(v)
                                 : vex::ToWide(std::get<std::string>(v), vex::DefaultNarrowMode()).value_or(u"");
      if (value.size() > kDataPreview) {
        value.resize(kDataPreview);
        return std::u16string(name) + u"(first 32 bytes)[" + value + u"] ";
      }
      return std::u16string(name) + u"[" + value + u"] ";
    }
    case TypeTag::kBytes: {
      const auto& bytes = std::get<std::vector<std::uint8_t>>(v);
      if (bytes.size() > kDataPreview) return std::u16string(name) + u"(first 32 bytes)[" + Hex(bytes, kDataPreview) + u"] ";
      return std::u16string(name) + u"[" + Hex(bytes, bytes.size()) + u"] ";
    }
    case TypeTag::kNull:
      break;
  }
  return text;
}

const char16_t* HResultMessage(std::uint32_t hresult) {
  switch (hresult) {
    case 0x80040E09u: return u"Permission denied.";
    case 0x80040E37u: return u"Table does not exist.";
    case 0x80040E2Fu: return u"Integrity violation.";
    case 0x80040E31u: return u"Timeout expired.";
    default: return u"Command contained one or more errors.";
  }
}

}  // namespace

Name::Name(std::string_view text)
    : text_(vex::ToWide(text, vex::DefaultNarrowMode()).value_or(std::u16string())) {}

ODBCRecord::ODBCRecord(ODBCDatabase& database) : database_(database) {}

ODBCRecord::~ODBCRecord() { ReleaseOwnConnection(); }

void ODBCRecord::SetTable(Name table) { table_ = table.text(); }

void ODBCRecord::AddColumn(Name column, OutTarget target, TypeTag tag, Name function) {
  if (!select_list_.empty()) select_list_ += u", ";
  select_list_ += SelectItem(column.text(), function.text());
  outputs_.push_back(Output{column.text(), target, tag});
}

void ODBCRecord::AddValue(Name column, RecordValue value, TypeTag tag) {
  values_.push_back(ValueColumn{column.text(), tag, std::move(value)});
}

void ODBCRecord::AddIdentifier(Name column, RecordValue value, TypeTag tag, bool conjunction_and, Operator op,
                               CaseFunction case_function) {
  Identifier id;
  id.column = column.text();
  id.tag = tag;
  id.value = std::move(value);
  id.conjunction_and = conjunction_and;
  id.op = op;
  id.case_function = case_function;
  identifiers_.push_back(std::move(id));
}

void ODBCRecord::OpenGroup() {
  Identifier marker;
  marker.column.clear();
  marker.group = GroupMarker::kOpen;
  identifiers_.push_back(std::move(marker));
}

void ODBCRecord::CloseGroup() {
  Identifier marker;
  marker.group = GroupMarker::kClose;
  identifiers_.push_back(std::move(marker));
}

void ODBCRecord::AddOrderBy(Name column, bool ascending) { order_by_.push_back(OrderBy{column.text(), ascending}); }

void ODBCRecord::Reset() {
  select_list_.clear();
  outputs_.clear();
  values_.clear();
  identifiers_.clear();
  order_by_.clear();
  identity_name_.clear();
  identity_value_.clear();
  result_ = ResultMatrix{};
  current_row_ = 0;
  status_ = -1;
  multi_row_ = false;
}

void ODBCRecord::UseConnection(ConnectionItem* item) {
  ReleaseOwnConnection();
  use_own_connection_ = item == nullptr;
  connection_ = item;
}

void ODBCRecord::AppendMessage(std::u16string_view text) {
  messages_ += text;
  messages_ += u"\n";
}

std::u16string ODBCRecord::DataText() const {
  std::u16string out;
  for (const ValueColumn& v : values_) out += FormatData(v.column, v.tag, v.value);
  for (const Identifier& id : identifiers_) {
    if (!id.column.empty()) out += FormatData(id.column, id.tag, id.value);
  }
  return out;
}

DbmsType ODBCRecord::Kind() const { return connection_ != nullptr ? connection_->dbms_type() : DbmsType::kOther; }

// ---- Connections ----

bool ODBCRecord::AcquireConnection(const char16_t* function, const std::u16string& sql) {
  if (!use_own_connection_) {
    if (connection_ != nullptr && connection_->connection() != nullptr) return true;
    LogFailure(function, u"Unable to get connection", sql);
    return false;
  }
  ReleaseOwnConnection();
  own_connection_ = database_.pool().GetConnection();
  if (own_connection_ == nullptr) {
    LogFailure(function, u"Unable to get connection", sql);
    database_.CheckConnection();
    return false;
  }
  connection_ = own_connection_.get();
  return true;
}

void ODBCRecord::ReleaseOwnConnection() {
  if (own_connection_ == nullptr) return;
  connection_ = nullptr;
  database_.pool().ReleaseConnection(std::move(own_connection_));
}

// ---- Logging ----

void ODBCRecord::LogSqlAndData(const char16_t* function, const std::u16string& sql, int level) {
  const std::u16string sql_format = u"[%s] SQL = \"" + Doubled(sql) + u"\".";
  database_.LogFormat(nullptr, this, level, 0, sql_format.c_str(), function);
  const std::u16string data_format = u"[%s] DATA = \"" + Doubled(DataText()) + u"\".";
  database_.LogFormat(nullptr, this, level, 0, data_format.c_str(), function);
}

void ODBCRecord::LogFailure(const char16_t* function, std::u16string_view reason, const std::u16string& sql) {
  const std::u16string why(reason);
  database_.LogFormat(nullptr, this, 2, 0, u"[%s] %s", function, why.c_str());
  LogSqlAndData(function, sql, 2);
}

void ODBCRecord::ReportComError(const char16_t* function, const std::u16string& sql, const RunOutcome& outcome) {
  const std::uint32_t hresult = HResultOf(ClassifyDiagnostics(outcome.diagnostics));
  const Diagnostic* first = outcome.diagnostics.empty() ? nullptr : &outcome.diagnostics.front();
  for (const Diagnostic& d : outcome.diagnostics) {
    if (ClassifyDiagnostic(d) != ErrorClass::kOther) {
      first = &d;
      break;
    }
  }
  const std::u16string description = first != nullptr ? vex::ToUtf16(first->message) : std::u16string();
  struct Special {
    std::uint32_t hresult, string_id, event_id;
  };
  static constexpr Special kSpecial[] = {{0x80040E09u, 25107, 0xAFFF6213u},
                                         {0x80040E37u, 25110, 0xAFFF6216u},
                                         {0x80040E2Fu, 25111, 0xAFFF6217u}};
  for (const Special& s : kSpecial) {
    if (s.hresult != hresult) continue;
    const std::u16string format = vex::LoadMessageTextW(s.string_id);
    database_.LogFormat(nullptr, this, 2, s.event_id, format.c_str(), function);
  }
  const std::u16string format = vex::LoadMessageTextW(25000);
  std::u16string text(kMaxComReport + 1, u'\0');
  const std::size_t n = vex::FormatTo(text.data(), text.size(), format.c_str(), function, hresult,
                                      HResultMessage(hresult), outcome.source.c_str(), description.c_str(),
                                      sql.c_str());
  text.resize(std::min(n, kMaxComReport));
  for (char16_t& c : text) {
    if (c < 0x20 || c == 0x7F) c = u' ';
  }
  database_.Log(nullptr, this, 2, kDatabaseErrorEvent, text);
  database_.pool().RecordError(static_cast<std::int32_t>(hresult), text);
}

void ODBCRecord::ReportSqlError(const char16_t* function, const std::u16string& sql, const RunOutcome& outcome) {
  const std::uint32_t hresult = HResultOf(ClassifyDiagnostics(outcome.diagnostics));
  if (outcome.connection_lost) {
    database_.LogFormat(nullptr, this, 2, 0,
                        u"[%s] SQL error encountered but the connection became invalid before we could print the "
                        u"details",
                        function);
  } else {
    for (const Diagnostic& d : outcome.diagnostics) {
      const std::u16string message = vex::ToUtf16(d.message), state = vex::ToUtf16(d.sql_state);
      database_.LogFormat(nullptr, this, 2, 0,
                          u"[%s] SQL error: [0x%0X  %s] Source: [%s] SQL State: [%s] NativeError: [%d]", function,
                          HResultOf(ClassifyDiagnostic(d)), message.c_str(), outcome.source.c_str(), state.c_str(),
                          d.native_error);
    }
  }
  const std::u16string description =
      outcome.diagnostics.empty() ? std::u16string() : vex::ToUtf16(outcome.diagnostics.front().message);
  database_.LogFormat(nullptr, this, 2, kDatabaseErrorEvent, u"[%s] COM Error 0x%0X - %s - Source: \"%s\" - Description \"%s\"",
                      function, hresult, HResultMessage(hresult), outcome.source.c_str(), description.c_str());
  LogSqlAndData(function, sql, 2);
  ReleaseOwnConnection();
  database_.CheckConnection();
}

// ---- Running ----

bool ODBCRecord::BindParameters(bool with_values, std::vector<Value>& params) {
  params.clear();
  auto bind = [&](TypeTag tag, const RecordValue& v) {
    Value p;
    if (!ToParameter(v, tag, p)) {
      database_.LogFormat(nullptr, this, 2, 0, u"[%s] Unknown Tpye %d", kBind, static_cast<int>(tag));
      return false;
    }
    params.push_back(std::move(p));
    return true;
  };
  if (with_values) {
    for (const ValueColumn& v : values_) {
      if (!bind(v.tag, v.value)) return false;
    }
  }
  for (const Identifier& id : identifiers_) {
    if (BindsParameter(id) && !bind(id.tag, id.value)) return false;
  }
  return true;
}

bool ODBCRecord::RunOnce(const SqlPlan& plan, const std::vector<Value>& params, Mode mode, int max_rows,
                         RunOutcome& outcome) {
  outcome = RunOutcome{};
  quillet::odbc::Connection* conn = connection_ != nullptr ? connection_->connection() : nullptr;
  if (conn == nullptr) {
    outcome.connection_lost = true;
    outcome.diagnostics.push_back(Diagnostic{"08003", 0, "Connection not open"});
    return false;
  }
  outcome.source = vex::ToUtf16(conn->DbmsName());
  if (mode == Mode::kRead) result_ = ResultMatrix{};
  OdbcResult r;
  if (plan.transaction) r = conn->SetAutoCommit(false);
  bool have_result = false;
  for (std::size_t i = 0; r && i < plan.steps.size(); ++i) {
    const SqlStep& step = plan.steps[i];
    std::unique_ptr<Statement> statement;
    r = conn->NewStatement(statement);
    if (!r) break;
    statement->SetQueryTimeout(database_.command_timeout());
    std::vector<Value> slice;
    if (plan.steps.size() == 1) {
      slice = params;
    } else {
      for (std::size_t p = step.first_parameter; p < step.first_parameter + step.parameter_count && p < params.size(); ++p) {
        slice.push_back(params[p]);
      }
    }
    r = statement->Execute(vex::ToUtf8(step.text), slice);
    if (!r) break;
    if (step.changes_rows) {
      std::int64_t n = 0;
      if (r.code != SQL_NO_DATA) statement->RowCount(n);
      if (n >= 0) outcome.rows_affected = (outcome.rows_affected < 0 ? 0 : outcome.rows_affected) + n;
    }
    const bool identity = static_cast<int>(i) == plan.identity_step;
    if (!identity && (mode != Mode::kRead || have_result)) continue;
    // The first result that has columns.
    for (;;) {
      std::vector<Column> columns;
      r = statement->DescribeColumns(columns);
      if (!r) break;
      if (!columns.empty()) {
        std::vector<Value> row;
        bool more = true;
        if (identity) {
          // One row per inserted row when several rows went in one statement: the last is the new identity.
          for (;;) {
            r = statement->Fetch(columns, row, &more);
            if (!r || !more) break;
            if (row.empty()) continue;
            const Value& v = row[0];
            if (auto* p16 = std::get_if<std::int16_t>(&v)) { outcome.identity = *p16; outcome.has_identity = true; }
            if (auto* p32 = std::get_if<std::int32_t>(&v)) { outcome.identity = *p32; outcome.has_identity = true; }
            if (auto* p64 = std::get_if<std::int64_t>(&v)) { outcome.identity = *p64; outcome.has_identity = true; }
            if (auto* text = std::get_if<std::string>(&v)) { outcome.identity = DecimalLow64(*text); outcome.has_identity = true; }
          }
        } else {
          result_.columns = columns;
          while (r && (max_rows <= 0 || result_.rows.size() < static_cast<std::size_t>(max_rows))) {
            r = statement->Fetch(columns, row, &more);
            if (!r || !more) break;
            result_.rows.push_back(std::move(row));
          }
          have_result = true;
        }
        break;
      }
      bool more = false;
      r = statement->MoreResults(&more);
      if (!r || !more) break;
    }
  }
  if (!r) outcome.diagnostics = r.diagnostics;
  if (plan.transaction) {
    if (r) {
      r = conn->Commit();
      if (!r) outcome.diagnostics = r.diagnostics;
    } else {
      conn->Rollback();
    }
    conn->SetAutoCommit(true);
  }
  return static_cast<bool>(r);
}

bool ODBCRecord::HandleCommandError(const char16_t* function, const std::u16string& sql, RunOutcome& outcome,
                                    int& attempts_left) {
  --attempts_left;
  if (!IsRetryable(outcome.diagnostics, use_own_connection_)) return false;
  if (attempts_left <= 0) return false;
  const std::u16string format =
      u"[%s] Timeout or deadlock.  %d re-tr%s left.  \"" + Doubled(sql) + u"\"";
  database_.LogFormat(nullptr, this, 3, 0, format.c_str(), function, attempts_left, attempts_left > 1 ? u"ies" : u"y");
  const int step = database_.retry_count() - attempts_left;
  database_.RetrySleep(std::chrono::seconds(step * step));
  return true;
}

bool ODBCRecord::Run(const char16_t* function, const std::u16string& sql, const std::vector<Value>& params, Mode mode,
                     int max_rows, RunOutcome& outcome, const SqlPlan* given_plan) {
  // Only an insert reads the new identity value.
  SqlPlan own_plan;
  if (given_plan == nullptr) own_plan = PlanStatement(Kind(), sql, mode != Mode::kExecute);
  const SqlPlan& plan = given_plan != nullptr ? *given_plan : own_plan;
  int attempts_left = database_.retry_count() > 0 ? database_.retry_count() : 1;
  ConnectionPool& pool = database_.pool();
  for (;;) {
    const std::uint32_t start = pool.clock().Ticks();
    const bool ok = RunOnce(plan, params, mode, max_rows, outcome);
    pool.RecordCommand(start, !ok, ok ? 0 : static_cast<std::int32_t>(HResultOf(ClassifyDiagnostics(outcome.diagnostics))));
    if (ok) return true;
    if (!HandleCommandError(function, sql, outcome, attempts_left)) return false;
  }
}

// ---- Operations ----

bool ODBCRecord::DoGetFirstValue(bool& found, std::vector<std::uint8_t>* presence, int max_rows, int* row_count,
                                 std::u16string_view query, std::u16string_view procedure) {
  found = false;
  status_ = -1;
  if (row_count != nullptr) *row_count = 0;
  current_row_ = 0;
  result_ = ResultMatrix{};
  std::u16string sql, shown;
  std::vector<Value> params;
  if (!BindParameters(false, params)) {
    LogFailure(kRead, u"Bind where call failed", sql);
    return false;
  }
  if (!query.empty()) {
    sql = std::u16string(query);
    shown = sql;
  } else if (!procedure.empty()) {
    sql = u"{call " + std::u16string(procedure) + u"(";
    for (std::size_t i = 0; i < params.size(); ++i) sql += i > 0 ? u", ?" : u"?";
    sql += u")}";
    shown = u"calling proc " + std::u16string(procedure);
  } else {
    sql = BuildSelect(table_, select_list_, identifiers_, order_by_);
    shown = sql;
  }
  last_query_ = shown;
  if (database_.IsLogging(6)) LogSqlAndData(kRead, shown, 6);
  if (!AcquireConnection(kRead, shown)) return false;
  RunOutcome outcome;
  const bool ok = Run(kRead, sql, params, Mode::kRead, max_rows, outcome);
  if (!ok) {
    if (report_errors_) ReportComError(kRead, shown, outcome);
    LogSqlAndData(kRead, shown, 2);
  }
  ReleaseOwnConnection();
  if (!ok) {
    database_.CheckConnection();
    return false;
  }
  const int rows = static_cast<int>(result_.rows.size());
  if (row_count != nullptr) *row_count = rows;
  if (database_.IsLogging(6)) {
    database_.LogFormat(nullptr, this, 6, 0, u"[%s] ADO returned success.  Number of rows returned = %d", kRead, rows);
  }
  status_ = 0;
  found = rows > 0;
  if (!found) return true;
  return FetchData(kRead, presence, multi_row_);
}

bool ODBCRecord::FetchData(const char16_t* function, std::vector<std::uint8_t>* presence, bool append) {
  const std::size_t first = append ? 0 : current_row_;
  const std::size_t last = append ? result_.rows.size() : current_row_ + 1;
  for (std::size_t row = first; row < last; ++row) {
    if (presence != nullptr) presence->assign(outputs_.size(), 0);
    for (std::size_t column = 0; column < outputs_.size(); ++column) {
      const Output& out = outputs_[column];
      if (row >= result_.rows.size() || column >= result_.rows[row].size()) {
        database_.LogFormat(nullptr, this, 2, 0, u"%s: Cannot get value from array position [%d][%d]", function,
                            static_cast<int>(column), static_cast<int>(row));
        return false;
      }
      const Value& cell = result_.rows[row][column];
      const ColumnKind kind = column < result_.columns.size() ? result_.columns[column].kind : ColumnKind::kOther;
      RecordValue converted;
      if (!ConvertCell(cell, kind, out.tag, converted)) {
        const std::u16string format = u"[%s] Unexpected variant type %d.  Column # %d.  Query:  " + Doubled(last_query_);
        database_.LogFormat(nullptr, this, 2, 0, format.c_str(), function, VariantTypeOf(cell, kind),
                            static_cast<int>(column + 1));
        return false;
      }
      if (!Store(out.target, std::move(converted))) {
        database_.LogFormat(nullptr, this, 2, 0, u"[%s] Unknown Tpye %d", kBind, static_cast<int>(out.tag));
        return false;
      }
      if (presence != nullptr) (*presence)[column] = std::holds_alternative<std::monostate>(cell) ? 0 : 1;
    }
  }
  return true;
}

bool ODBCRecord::FetchNext(bool& found) {
  found = false;
  if (current_row_ + 1 >= result_.rows.size()) return true;
  ++current_row_;
  found = true;
  return FetchData(u"ODBCRecord::FetchNext", nullptr, false);
}

bool ODBCRecord::FetchAll(int& row_count, int max_rows) {
  multi_row_ = true;
  bool found = false;
  return DoGetFirstValue(found, nullptr, max_rows, &row_count);
}

bool ODBCRecord::RunQuery(bool& found, std::u16string_view query) { return DoGetFirstValue(found, nullptr, 0, nullptr, query); }

bool ODBCRecord::DoCreateRecord(int* rows) {
  status_ = -1;
  if (rows != nullptr) *rows = 0;
  const std::u16string sql = BuildInsert(table_, values_, identifiers_);
  std::vector<Value> params;
  if (!AcquireConnection(kCreate, sql)) return false;
  const SqlPlan plan = PlanStatement(Kind(), sql);
  const std::u16string shown = plan.Display();
  if (!BindParameters(true, params)) {
    LogFailure(kCreate, u"Bind parms call failed", shown);
    ReleaseOwnConnection();
    return false;
  }
  if (database_.IsLogging(6)) LogSqlAndData(kCreate, shown, 6);
  RunOutcome outcome;
  if (!Run(kCreate, sql, params, Mode::kInsert, 0, outcome, &plan)) {
    if (report_errors_) {
      ReportSqlError(kCreate, shown, outcome);
    } else {
      ReleaseOwnConnection();
      database_.CheckConnection();
    }
    return false;
  }
  ReleaseOwnConnection();
  if (!outcome.has_identity) {
    database_.LogFormat(nullptr, this, 4, 0, u"[%s] Unable to retrieve identity value as RecordSet wasn't open", kCreate);
  } else {
    identity_name_ = u"Id";
    char16_t text[32];
    vex::FormatTo(text, 32, u"%I64d", outcome.identity);
    identity_value_ = text;
  }
  const int inserted = static_cast<int>(outcome.rows_affected);
  if (database_.IsLogging(6)) database_.LogFormat(nullptr, this, 6, 0, u"[%s] Number of rows inserted = %d", kCreate, inserted);
  if (rows != nullptr) *rows = inserted;
  status_ = 0;
  return true;
}

bool ODBCRecord::DoSetValue(bool create_if_missing, int* rows, std::u16string_view statement) {
  if (rows != nullptr) *rows = 0;
  if (identifiers_.empty() && statement.empty()) {
    database_.LogFormat(nullptr, this, 2, 0,
                        u"[%s] Update failed as no AddIdentifier was called.  Alternatively, DoCreateRecord() can be "
                        u"called",
                        kSet);
    return false;
  }
  status_ = -1;
  const std::u16string sql = statement.empty() ? BuildUpdate(table_, values_, identifiers_) : std::u16string(statement);
  if (!AcquireConnection(kSet, sql)) return false;
  const SqlPlan plan = PlanStatement(Kind(), sql, false);
  const std::u16string shown = plan.Display();
  std::vector<Value> params;
  if (!BindParameters(true, params)) {
    LogFailure(kSet, u"Bind parms call failed", shown);
    ReleaseOwnConnection();
    return false;
  }
  if (database_.IsLogging(6)) LogSqlAndData(kSet, shown, 6);
  RunOutcome outcome;
  if (!Run(kSet, sql, params, Mode::kExecute, 0, outcome, &plan)) {
    if (report_errors_) ReportComError(kSet, shown, outcome);
    LogSqlAndData(kSet, shown, 2);
    ReleaseOwnConnection();
    database_.CheckConnection();
    return false;
  }
  const std::int64_t n = outcome.rows_affected;
  if (rows != nullptr) *rows = static_cast<int>(n);
  if (database_.IsLogging(6)) database_.LogFormat(nullptr, this, 6, 0, u"[%s] Number of rows updated = %d", kSet, static_cast<int>(n));
  if (n >= 1) {
    ReleaseOwnConnection();
    status_ = 0;
    return true;
  }
  if (n < 0 && database_.IsLogging(6)) {
    const std::u16string format =
        u"[%s] Database provider returned unknown number of rows updated.  SQL = \"" + Doubled(shown) + u"\".";
    database_.LogFormat(nullptr, this, 6, 0, format.c_str(), kSet);
    const std::u16string data = u"[%s] DATA = \"" + Doubled(DataText()) + u"\".";
    database_.LogFormat(nullptr, this, 6, 0, data.c_str(), kSet);
  }
  ReleaseOwnConnection();
  if (create_if_missing) return DoCreateRecord(rows);
  if (n < 0) {
    status_ = 0;
    return true;
  }
  status_ = 100;
  if (log_not_found_) {
    const std::u16string format = u"[%s] No rows found to update.  SQL = \"" + Doubled(shown) + u"\".";
    database_.LogFormat(nullptr, this, 2, 0, format.c_str(), kSet);
    const std::u16string data = u"[%s] DATA = \"" + Doubled(DataText()) + u"\".";
    database_.LogFormat(nullptr, this, 2, 0, data.c_str(), kSet);
  }
  return false;
}

bool ODBCRecord::DeleteRecord(bool delete_all, int* rows) {
  if (rows != nullptr) *rows = 0;
  const std::u16string sql = BuildDelete(table_, identifiers_);
  if (identifiers_.empty() && !delete_all) {
    LogFailure(kDelete, u"Can't delete all rows without setting bDeleteAll", sql);
    return false;
  }
  status_ = -1;
  if (!AcquireConnection(kDelete, sql)) return false;
  std::vector<Value> params;
  if (!BindParameters(false, params)) {
    LogFailure(kDelete, u"Bind where call failed", sql);
    ReleaseOwnConnection();
    return false;
  }
  if (database_.IsLogging(6)) LogSqlAndData(kDelete, sql, 6);
  RunOutcome outcome;
  if (!Run(kDelete, sql, params, Mode::kExecute, 0, outcome)) {
    if (report_errors_) {
      ReportSqlError(kDelete, sql, outcome);
    } else {
      ReleaseOwnConnection();
      database_.CheckConnection();
    }
    return false;
  }
  ReleaseOwnConnection();
  const std::int64_t n = outcome.rows_affected;
  if (rows != nullptr) *rows = static_cast<int>(n);
  if (database_.IsLogging(6)) {
    if (n < 0) {
      database_.LogFormat(nullptr, this, 6, 0, u"[%s] Number of rows deleted = database provider returned unknown", kDelete);
    } else {
      database_.LogFormat(nullptr, this, 6, 0, u"[%s] Number of rows deleted = %d", kDelete, static_cast<int>(n));
    }
  }
  if (n == 0) {
    status_ = 100;
    if (log_not_found_) {
      const std::u16string format = u"[%s] No rows found to delete.  SQL = \"" + Doubled(sql) + u"\".";
      database_.LogFormat(nullptr, this, 2, 0, format.c_str(), kDelete);
      const std::u16string data = u"[%s] DATA = \"" + Doubled(DataText()) + u"\".";
      database_.LogFormat(nullptr, this, 2, 0, data.c_str(), kDelete);
    }
    return false;
  }
  status_ = 0;
  return true;
}

}  // namespace database
