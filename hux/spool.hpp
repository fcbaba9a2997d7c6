// An agent's spool: the SQLite database in its perch that queues messages until a hook hands
// them over. Rows are marked delivered, never deleted, so a delivery can be traced later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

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

  // In one write transaction: every pending message that has not expired by `now` (seconds
  // since 1970), oldest first, marked delivered. A concurrent taker gets none of them. Throws
  // Failure, and then nothing is marked.
  std::vector<SpoolMessage> take_deliverable(std::int64_t now);

  // Marks messages pending again, for a taker that could not hand them over. Throws Failure.
  void put_back(const std::vector<SpoolMessage>& messages);

 private:
  void execute(const char* sql, std::string_view doing);
  [[noreturn]] void fail(std::string_view doing, int code) const;

  sqlite3* db_ = nullptr;
  std::string path_text_;
};

}  // namespace hc::hux
