// The spool database through SQLite's C interface.
#include "hux/spool.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "hux/diagnostics.hpp"

namespace hc::hux {
namespace {

constexpr const char* create_table_sql =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

constexpr const char* insert_sql =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)";

// A message with a lifetime has expired once created_at + ttl_seconds lies before now; a
// lifetime of 0 never expires.
constexpr const char* select_deliverable_sql =
    "SELECT id, from_id, body FROM messages"
    " WHERE delivered = 0 AND NOT (ttl_seconds > 0 AND created_at + ttl_seconds < ?1)"
    " ORDER BY id";

constexpr const char* mark_sql = "UPDATE messages SET delivered = ?2 WHERE id = ?1";

// Hooks of several sessions and deliver may write at once; each transaction is short, so a
// generous wait only matters on a badly loaded machine.
constexpr int busy_timeout_ms = 10000;

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (text == nullptr || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int prepare_result() const { return rc_; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

Spool::Spool(const std::filesystem::path& path, Open how) : path_text_(utf8_of(path)) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (how == Open::create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path_text_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Failure("cannot open " + path_text_ + ": " + message);
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  try {
    execute(create_table_sql, "creating the messages table");
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Spool::~Spool() { sqlite3_close(db_); }

void Spool::fail(std::string_view doing, int code) const {
  std::string message = "spool ";
  message += path_text_;
  message += ": ";
  message += doing;
  message += ": ";
  message += sqlite3_errcode(db_) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  message += " (SQLite code " + std::to_string(code) + ")";
  throw Failure(message);
}

void Spool::execute(const char* sql, std::string_view doing) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(doing, rc);
}

void Spool::add(std::string_view from_id, std::string_view body, std::int64_t created_at,
                std::int64_t ttl_seconds) {
  Statement insert(db_, insert_sql);
  if (insert.prepare_result() != SQLITE_OK) fail("preparing the insert", insert.prepare_result());
  sqlite3_bind_text64(insert.get(), 1, from_id.data(), from_id.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  sqlite3_bind_text64(insert.get(), 2, body.data(), body.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_bind_int64(insert.get(), 3, created_at);
  sqlite3_bind_int64(insert.get(), 4, ttl_seconds);
  const int rc = sqlite3_step(insert.get());
  if (rc != SQLITE_DONE) fail("adding the message", rc);
}

std::vector<SpoolMessage> Spool::take_deliverable(std::int64_t now) {
  // IMMEDIATE takes the write lock before reading, so two takers never both see a row as
  // pending.
  execute("BEGIN IMMEDIATE", "starting a transaction");
  try {
    std::vector<SpoolMessage> taken;
    {
      Statement select(db_, select_deliverable_sql);
      if (select.prepare_result() != SQLITE_OK) {
        fail("preparing the query", select.prepare_result());
      }
      sqlite3_bind_int64(select.get(), 1, now);
      int rc = SQLITE_ROW;
      while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        taken.push_back(SpoolMessage{sqlite3_column_int64(select.get(), 0),
                                     column_text(select.get(), 1), column_text(select.get(), 2)});
      }
      if (rc != SQLITE_DONE) fail("reading pending messages", rc);
    }
    Statement mark(db_, mark_sql);
    if (mark.prepare_result() != SQLITE_OK) fail("preparing the update", mark.prepare_result());
    for (const auto& message : taken) {
      sqlite3_bind_int64(mark.get(), 1, message.id);
      sqlite3_bind_int64(mark.get(), 2, 1);
      const int rc = sqlite3_step(mark.get());
      sqlite3_reset(mark.get());
      if (rc != SQLITE_DONE) fail("marking a message delivered", rc);
    }
    execute("COMMIT", "committing");
    return taken;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void Spool::put_back(const std::vector<SpoolMessage>& messages) {
  execute("BEGIN IMMEDIATE", "starting a transaction");
  try {
    Statement mark(db_, mark_sql);
    if (mark.prepare_result() != SQLITE_OK) fail("preparing the update", mark.prepare_result());
    for (const auto& message : messages) {
      sqlite3_bind_int64(mark.get(), 1, message.id);
      sqlite3_bind_int64(mark.get(), 2, 0);
      const int rc = sqlite3_step(mark.get());
      sqlite3_reset(mark.get());
      if (rc != SQLITE_DONE) fail("marking a message pending again", rc);
    }
    execute("COMMIT", "committing");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace hc::hux
