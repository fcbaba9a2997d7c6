// The spool database through SQLite's C interface.
#include "hux/spool.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "hux/diagnostics.hpp"
#include "hux/fault_point.hpp"

namespace hc::hux {
namespace {

// Runs at every open, so it must leave an existing table alone. AUTOINCREMENT never reuses an id,
// which lets ORDER BY id stand for the order of insertion.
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

// The condition must stay the same as in select_deliverable_sql, or when_nothing_pending and
// hand_over_pending would disagree on what is pending. With created_at 100 and ttl_seconds 30, a
// message still counts at 130 and is expired at 131.
constexpr const char* count_deliverable_sql =
    "SELECT COUNT(*) FROM messages"
    " WHERE delivered = 0 AND NOT (ttl_seconds > 0 AND created_at + ttl_seconds < ?1)";

// Marks by id, so that only rows actually read are marked, not expired ones.
constexpr const char* mark_sql = "UPDATE messages SET delivered = 1 WHERE id = ?1";

// Hooks of several sessions and deliver may write at once; each transaction is short, so a
// generous wait only matters on a badly loaded machine.
constexpr int busy_timeout_ms = 10000;

std::string column_text(sqlite3_stmt* statement, int column) {
  // The text is fetched before its size because the fetch may convert the value, and the size must
  // be that of the converted text. Using the size keeps NUL bytes inside a body.
  const auto* text = sqlite3_column_text(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (text == nullptr || size <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  // A failed prepare does not throw; callers check prepare_result() before using get(). The
  // statement is then null, which sqlite3_finalize accepts.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int prepare_result() const { return rc_; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int rc_ = SQLITE_OK;
};

}  // namespace

Spool::Spool(const std::filesystem::path& path, Open how)
    : path_text_(utf8_of(path)), display_text_(display(path)) {
  // NOMUTEX leaves out SQLite's lock on the connection, so a Spool must not be used by two threads
  // at once. Without the create flag, a missing database file is an error.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (how == Open::create) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path_text_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that has to be closed. The message is copied
    // first, because its text belongs to that handle; a null handle leaves only the general text
    // for the code.
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Failure("cannot open " + display_text_ + ": " + message);
  }
  // Set before the first statement, since creating the table can already meet another process's
  // lock.
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  if (const auto limit = test_length_limit()) sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, *limit);
  try {
    execute(create_table_sql, "creating the messages table");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the connection is
    // closed here.
    sqlite3_close(db_);
    throw;
  }
}

Spool::~Spool() { sqlite3_close(db_); }

void Spool::fail(std::string_view doing, int code) const {
  std::string message = "spool ";
  message += display_text_;
  message += ": ";
  message += doing;
  message += ": ";
  // The connection's message describes its latest error, so it is used only while that error is
  // still the one being reported.
  message += sqlite3_errcode(db_) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  message += " (SQLite code " + std::to_string(code) + ")";
  throw Failure(message);
}

void Spool::execute(const char* sql, std::string_view doing) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(doing, rc);
}

void Spool::bind(sqlite3_stmt* statement, int index, std::int64_t value) const {
  if (const int rc = sqlite3_bind_int64(statement, index, value); rc != SQLITE_OK) {
    fail("binding a number", rc);
  }
}

void Spool::bind(sqlite3_stmt* statement, int index, std::string_view text, std::string_view what) const {
  const int rc =
      sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // Told apart from other errors so that the report can name the size and the limit.
  if (rc == SQLITE_TOOBIG) too_big(what, text.size());
  if (rc != SQLITE_OK) fail("binding " + std::string(what), rc);
}

void Spool::too_big(std::string_view what, std::size_t size) const {
  // A new limit of -1 makes sqlite3_limit return the current value without changing it.
  throw Failure(std::string(what) + " is too big: " + std::to_string(size) +
                " bytes, the spool takes at most " +
                std::to_string(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1)));
}

// The insert runs outside an explicit transaction, so SQLite commits it by itself when the step is
// done.
void Spool::add(std::string_view from_id, std::string_view body, std::int64_t created_at,
                std::int64_t ttl_seconds) {
  Statement insert(db_, insert_sql);
  if (insert.prepare_result() != SQLITE_OK) fail("preparing the insert", insert.prepare_result());
  bind(insert.get(), 1, from_id, "the sender");
  bind(insert.get(), 2, body, "the message");
  bind(insert.get(), 3, created_at);
  bind(insert.get(), 4, ttl_seconds);
  const int rc = sqlite3_step(insert.get());
  // Each field fits, but the row as a whole may not.
  if (rc == SQLITE_TOOBIG) too_big("the message", from_id.size() + body.size());
  if (rc != SQLITE_DONE) fail("adding the message", rc);
}

// Commits when the body returns true, rolls back when it returns false or throws. It cannot be
// nested: the body must not start another transaction on this Spool, as SQLite refuses a BEGIN
// inside one.
void Spool::in_write_transaction(const std::function<bool()>& body) {
  // IMMEDIATE takes the write lock before reading, so two takers never both see a row as
  // pending, and a sender's insert waits until we are done.
  execute("BEGIN IMMEDIATE", "starting a transaction");
  bool commit = false;
  try {
    commit = body();
  } catch (...) {
    // Calls SQLite directly instead of execute(), so a failing rollback cannot replace the
    // exception on its way out.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (!commit) {
    execute("ROLLBACK", "rolling back");
    return;
  }
  try {
    execute("COMMIT", "committing");
  } catch (...) {
    // A COMMIT that fails, for instance as busy, can leave the transaction open, and the next
    // BEGIN would then fail.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Rows are marked first, then handed over, then committed. If hand_over returns false or throws,
// the marks are rolled back and the messages stay pending. If the commit fails after a successful
// hand-over, they are handed over again next time: a message may repeat rather than get lost.
void Spool::hand_over_pending(std::int64_t now,
                              const std::function<bool(const std::vector<SpoolMessage>&)>& hand_over) {
  in_write_transaction([&] {
    std::vector<SpoolMessage> pending;
    {
      // The enclosing block finalizes the query before the updates begin.
      Statement select(db_, select_deliverable_sql);
      if (select.prepare_result() != SQLITE_OK) {
        fail("preparing the query", select.prepare_result());
      }
      bind(select.get(), 1, now);
      int rc = SQLITE_ROW;
      while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        pending.push_back(SpoolMessage{sqlite3_column_int64(select.get(), 0), column_text(select.get(), 1),
                                       column_text(select.get(), 2)});
      }
      if (rc != SQLITE_DONE) fail("reading pending messages", rc);
    }
    if (pending.empty()) return false;
    Statement mark(db_, mark_sql);
    if (mark.prepare_result() != SQLITE_OK) fail("preparing the update", mark.prepare_result());
    for (const auto& message : pending) {
      bind(mark.get(), 1, message.id);
      const int rc = sqlite3_step(mark.get());
      // The statement must be reset before the next id can be bound to it; rc keeps the step's own
      // result for the check below.
      sqlite3_reset(mark.get());
      if (rc != SQLITE_DONE) fail("marking a message delivered", rc);
    }
    fault_point("after-mark");
    return hand_over(pending);
  });
}

// The action runs while the write lock is held, so no sender can add a message between the count
// and the action. Returns whether the action ran.
bool Spool::when_nothing_pending(std::int64_t now, const std::function<void()>& action) {
  bool ran = false;
  in_write_transaction([&] {
    Statement count(db_, count_deliverable_sql);
    if (count.prepare_result() != SQLITE_OK) fail("preparing the count", count.prepare_result());
    bind(count.get(), 1, now);
    const int rc = sqlite3_step(count.get());
    // COUNT(*) yields a row even for an empty table, so any other result is an error.
    if (rc != SQLITE_ROW) fail("counting pending messages", rc);
    if (sqlite3_column_int64(count.get(), 0) == 0) {
      action();
      ran = true;
    }
    return false;  // nothing to commit: the transaction only held the lock
  });
  return ran;
}

}  // namespace hc::hux
