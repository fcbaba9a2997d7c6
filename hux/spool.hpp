// An agent's spool: the SQLite database in its perch that queues messages until a hook hands
// them over. Rows are marked delivered, never deleted, so a delivery can be traced later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace hc::hux {

struct SpoolMessage {
  std::int64_t id = 0;
  std::string from_id;
  std::string body;
};

class Spool {
 public:
  enum class Open { create, existing_only };

  // Opens `path` and makes sure the messages table exists. With Open::existing_only a missing
  // file is an error rather than a new, empty database. Throws Failure.
  explicit Spool(const std::filesystem::path& path, Open how = Open::create);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Queues one message, pending until a hook takes it. Throws Failure.
  void add(std::string_view from_id, std::string_view body, std::int64_t created_at,
           std::int64_t ttl_seconds);

  // Hands over every pending message that has not expired by `now` (seconds since 1970),
  // oldest first, in one write transaction: marks them delivered, calls `hand_over` with them
  // and commits only when it returns true. A process that dies before the commit, or a
  // hand-over that fails or throws, leaves every one of them pending. Concurrent takers and
  // senders wait meanwhile, so no message is handed over by two completed takers. Calls
  // nothing when no message waits. Throws Failure.
  void hand_over_pending(std::int64_t now,
                         const std::function<bool(const std::vector<SpoolMessage>&)>& hand_over);

  // Runs `action` while holding the write lock, when no message that has not expired by `now`
  // waits; returns whether it ran. A sender's insert waits for it, so whatever `action` decides
  // from "nothing waits" stays true until it returns. Throws Failure, and what `action` throws.
  bool when_nothing_pending(std::int64_t now, const std::function<void()>& action);

 private:
  void execute(const char* sql, std::string_view doing);
  [[noreturn]] void fail(std::string_view doing, int code) const;
  void bind(sqlite3_stmt* statement, int index, std::int64_t value) const;
  // Binds text; `what` names it in the report when it is over SQLite's length limit.
  void bind(sqlite3_stmt* statement, int index, std::string_view text, std::string_view what) const;
  [[noreturn]] void too_big(std::string_view what, std::size_t size) const;
  // Runs `body` inside BEGIN IMMEDIATE; commits when it returns true, rolls back otherwise.
  void in_write_transaction(const std::function<bool()>& body);

  sqlite3* db_ = nullptr;
  std::string path_text_;     // for SQLite
  std::string display_text_;  // for reports
};

}  // namespace hc::hux
