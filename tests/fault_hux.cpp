// The fault-injecting tool: it runs the stand-in hux with the same arguments, environment and
// input, then, when HOOK_CHAIN_FAULT names a fault, misbehaves in that one way (its exit code,
// its output, the markers, the spool rows, the inbox, the session cache). The end-to-end tests
// use it to show that every check of every case catches what it exists to catch. Several
// faults of different commands may be named at once, separated by commas; a counter in a file
// can make a fault act only on chosen runs (see counted_run_is_faulty).
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_api/tool_exe.hpp"
#include "platform/console.hpp"
#include "platform/entry.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/standard_input.hpp"
#include "platform/stdio_mode.hpp"
#include "platform/utf8_path.hpp"

namespace {

namespace fs = std::filesystem;

using hc::platform::path_from_utf8;

// The bytes the host sent, as the stand-in reads them; a read error reads as no input.
std::string read_standard_input() {
  auto input = hc::platform::read_standard_input();
  return input ? std::move(input).value() : std::string();
}

fs::path huxery() {
  const auto qem_home = hc::platform::environment_variable("QEM_HOME");
  return path_from_utf8(qem_home.value_or("")) / "huxery";
}

// The perch of the hook's session, found as the tool finds it: through info.json.
std::optional<fs::path> session_perch(const std::string& input) {
  std::string session = hc::platform::environment_variable("HUX_SESSION_ID").value_or("");
  if (const auto event = nlohmann::json::parse(input, nullptr, false);
      event.is_object() && event.contains("session_id") && event["session_id"].is_string()) {
    session = event["session_id"];
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(huxery(), ec)) {
    const auto info = hc::platform::read_file(entry.path() / "info.json");
    if (!info) continue;
    const auto json = nlohmann::json::parse(info.value(), nullptr, false);
    if (json.is_object() && json.value("session_id", "") == session) return entry.path();
  }
  return std::nullopt;
}

void touch(const fs::path& path) { (void)hc::platform::write_file(path, ""); }

void remove_entry(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Runs `sql` on the perch's spool; with `rows`, collects column 0 of every row.
void spool(const fs::path& perch, const char* sql, std::vector<std::string>* rows = nullptr) {
  if (!fs::exists(perch / "spool.db")) return;
  sqlite3* db = nullptr;
  const auto path = (perch / "spool.db").u8string();
  if (sqlite3_open(reinterpret_cast<const char*>(path.c_str()), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        if (rows != nullptr)
          rows->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

std::string delivered_bodies(const fs::path& perch) {
  std::vector<std::string> bodies;
  spool(perch, "SELECT body FROM messages WHERE delivered = 1 ORDER BY id", &bodies);
  std::string joined;
  for (const std::string& body : bodies) joined += body;
  return joined;
}

struct Run {
  std::string command;
  std::optional<fs::path> perch;  // the hook's or the recipient's
  std::string out;
  std::string err;
  int code = 0;
};

using Fault = std::function<void(Run&)>;

// A tool that never ends. Its pid goes into a file in HOOK_CHAIN_FAULT_PIDS, and as a line
// into the FIFO HOOK_CHAIN_FAULT_FIFO (opening it waits for a reader), so that a test knows
// it is running and can check afterwards that it is gone.
[[noreturn]] void hang(Run&) {
  const std::string pid = std::to_string(hc::platform::current_process_id());
  if (const auto dir = hc::platform::environment_variable("HOOK_CHAIN_FAULT_PIDS")) {
    (void)hc::platform::write_file(path_from_utf8(*dir) / pid, pid);
  }
  if (const auto fifo = hc::platform::environment_variable("HOOK_CHAIN_FAULT_FIFO")) {
    std::ofstream(path_from_utf8(*fifo)) << pid << "\n";
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The signals blocked in this process as the kernel shows them (Linux: the SigBlk line of
// /proc/self/status); empty where it does not say, or when none is blocked.
std::string blocked_signals() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigBlk:")) continue;
    return line.find_first_not_of("0\t ", 7) == std::string::npos ? "" : line;
  }
  return "";
}

// Starts `command` with the system's shell and leaves what it starts running.
void leave(const char* command) { (void)std::system(command); }

// What each fault does after the stand-in tool has run; faults of other commands do nothing.
const std::map<std::string, std::pair<std::string, Fault>>& faults() {
  // clang-format off
  static const std::map<std::string, std::pair<std::string, Fault>> table = {
      {"check-exit-1", {"hook-check", [](Run& run) { run.code = 1; }}},
      {"check-noise", {"hook-check", [](Run& run) { run.out += "\n  unexpected noise\n"; }}},
      {"check-blank", {"hook-check", [](Run& run) { if (run.out.empty()) run.out = " \r\n\t\xC2\xA0\xE2\x80\xA8\n"; }}},
      {"check-silent", {"hook-check", [](Run& run) { run.out.clear(); }}},
      {"check-no-body", {"hook-check", [](Run& run) {
         if (!run.out.empty()) run.out = R"({"hookSpecificOutput":"<hux_messages></hux_messages>"})";
       }}},
      {"check-upper-wrapper", {"hook-check", [](Run& run) {
         if (!run.out.empty() && run.perch) {
           run.out = R"({"hookSpecificOutput":"<HUX_MESSAGES>)" + delivered_bodies(*run.perch) + R"(</HUX_MESSAGES>"})";
         }
       }}},
      {"check-keep-has-messages", {"hook-check", [](Run&) {}}},  // see keeps_marker
      {"check-keep-idle-ready", {"hook-check", [](Run&) {}}},
      {"check-make-idle-ready", {"hook-check", [](Run& run) { if (run.perch) touch(*run.perch / ".idle-ready"); }}},
      {"check-delete-rows", {"hook-check", [](Run& run) { if (run.perch) spool(*run.perch, "DELETE FROM messages WHERE delivered = 1"); }}},
      {"check-leave-pending", {"hook-check", [](Run& run) { if (run.perch) spool(*run.perch, "UPDATE messages SET delivered = 0"); }}},
      {"check-mark-2", {"hook-check", [](Run& run) { if (run.perch) spool(*run.perch, "UPDATE messages SET delivered = 2 WHERE delivered = 1"); }}},
      {"check-add-pending", {"hook-check", [](Run& run) {
         if (run.perch) spool(*run.perch, "INSERT INTO messages (from_id, body, created_at) VALUES ('late', 'late', 0)");
       }}},
      {"check-no-cache", {"hook-check", [](Run&) { remove_entry(huxery() / ".session-cache"); }}},
      {"check-cache-session-only", {"hook-check", [](Run&) {
         (void)hc::platform::write_file(huxery() / ".session-cache", "test-session-cache-006");
       }}},
      {"check-cache-agent-only", {"hook-check", [](Run&) {
         (void)hc::platform::write_file(huxery() / ".session-cache", "cache-agent");
       }}},
      // A process the check starts and leaves running (POSIX shells only): in a session of its
      // own holding the output, in one of its own with the output closed, or orphaned by a
      // double fork in the check's own group.
      // Each is started inside a command substitution, which reads until its last writer lets
      // go: the left process lets go only once it is in place (its session made, its output
      // given), so the check never ends before it, however slowly it is scheduled.
      {"check-leave-setsid-holding", {"hook-check", [](Run&) {
         leave("exec 4>&1; ready=$(setsid sh -c 'exec sleep 600 >&4 4>&-' &)");
       }}},
      {"check-leave-setsid", {"hook-check", [](Run&) {
         leave("ready=$(setsid sh -c 'exec sleep 600 </dev/null >/dev/null 2>&1' &)");
       }}},
      {"check-leave-orphan", {"hook-check", [](Run&) {
         leave("ready=$( (sh -c 'exec sleep 600 </dev/null >/dev/null 2>&1' &) )");
       }}},
      // A process that keeps re-launching itself: each hop starts its successor in a session of
      // its own and exits, 50 times about 5 ms apart, and the last one sleeps. A sweep that
      // trusts one listing of the processes misses the hop made while it reads.
      {"check-leave-hopping", {"hook-check", [](Run&) {
         leave("hop='exec </dev/null >/dev/null 2>&1; n=$1; if [ \"$n\" -gt 0 ]; then sleep 0.005; "
               "setsid sh -c \"$0\" \"$0\" $((n - 1)) & exit 0; fi; exec sleep 600'; "
               "ready=$(setsid sh -c \"$hop\" \"$hop\" 50 &)");
       }}},
      // A check that starts two helpers in its own group and never ends: a time limit ends the
      // whole group, helpers too, and none of them was left by the tool.
      {"check-hang-with-helpers", {"hook-check", [](Run& run) {
         leave("sleep 600 </dev/null >/dev/null 2>&1 & sleep 600 </dev/null >/dev/null 2>&1 &");
         hang(run);
       }}},
      // A check started with a signal blocked fails (the mask is inherited across exec).
      {"check-blocked-signals", {"hook-check", [](Run& run) {
         if (const std::string blocked = blocked_signals(); !blocked.empty()) {
           run.code = 1;
           run.err += blocked + "\n";
         }
       }}},
      {"idle-exit-1", {"hook-idle", [](Run& run) { run.code = 1; }}},
      {"idle-hang", {"hook-idle", hang}},
      {"idle-no-marker", {"hook-idle", [](Run& run) { if (run.perch) remove_entry(*run.perch / ".idle-ready"); }}},
      {"idle-newline", {"hook-idle", [](Run& run) { run.out = "\n"; }}},
      {"idle-repeat", {"hook-idle", [](Run& run) { if (run.perch) run.out += delivered_bodies(*run.perch); }}},
      {"idle-drop-inbox", {"hook-idle", [](Run& run) {
         std::error_code ec;
         if (!run.perch) return;
         for (const auto& entry : fs::directory_iterator(*run.perch / "inbox", ec)) {
           if (entry.path().extension() == ".msg") remove_entry(entry.path());
         }
       }}},
      {"idle-add-inbox", {"hook-idle", [](Run& run) { if (run.perch) touch(*run.perch / "inbox" / "1-99998.msg"); }}},
      {"idle-add-msg-dir", {"hook-idle", [](Run& run) {
         std::error_code ignored;
         if (run.perch) fs::create_directory(*run.perch / "inbox" / "folder.msg", ignored);
       }}},
      {"idle-add-uncounted", {"hook-idle", [](Run& run) {
         if (!run.perch) return;
         for (const char* name : {".msg", "x.MSG", "msg", "x.msg.bak"}) touch(*run.perch / "inbox" / name);
       }}},
      {"deliver-fail", {"deliver", [](Run&) {}}},  // never reaches the tool, see main
      {"deliver-drop", {"deliver", [](Run&) {}}},
      {"deliver-no-marker", {"deliver", [](Run& run) { if (run.perch) remove_entry(*run.perch / ".has-messages"); }}},
  };
  // clang-format on
  return table;
}

// The marker a "keep" fault puts back after the tool removed it.
std::optional<std::string> kept_marker(const std::string& fault) {
  if (fault == "check-keep-has-messages") return ".has-messages";
  if (fault == "check-keep-idle-ready") return ".idle-ready";
  return std::nullopt;
}

// Every run, faulty or not, says it has started: its pid as a line into the FIFO
// HOOK_CHAIN_FAULT_ANNOUNCE, so that a test can act at a chosen tool run; then it takes
// HOOK_CHAIN_FAULT_SLOW_MS milliseconds more than the stand-in would, as a slow but honest
// tool does.
void announce_and_dawdle() {
  if (const auto fifo = hc::platform::environment_variable("HOOK_CHAIN_FAULT_ANNOUNCE")) {
    std::ofstream(path_from_utf8(*fifo)) << hc::platform::current_process_id() << "\n";
  }
  if (const auto slow = hc::platform::environment_variable("HOOK_CHAIN_FAULT_SLOW_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(*slow)));
  }
}

// A fault that shows only now and then, as a flaky tool's does, yet not at random: with
// HOOK_CHAIN_FAULT_COUNTER naming a file, each run of the fault's command counts itself there
// (from 1; a missing file is 0), and the fault acts only on the runs HOOK_CHAIN_FAULT_ON lists
// ("2,5"), and says so on its standard error. The count is read and written without a lock: for
// runs one at a time.
bool counted_run_is_faulty() {
  const auto counter = hc::platform::environment_variable("HOOK_CHAIN_FAULT_COUNTER");
  if (!counter) return true;
  const fs::path file = path_from_utf8(*counter);
  long long count = 0;
  std::ifstream(file) >> count;
  ++count;
  std::ofstream(file, std::ios::trunc) << count << "\n";
  const std::string on = hc::platform::environment_variable("HOOK_CHAIN_FAULT_ON").value_or("");
  for (std::size_t start = 0; start < on.size();) {
    const std::size_t comma = std::min(on.find(',', start), on.size());
    if (on.substr(start, comma - start) == std::to_string(count)) {
      // The run says its number, so that a kept copy tells which failure it holds.
      (void)hc::platform::write_all(hc::platform::Stream::err,
                                    "fault_hux: faulty run " + std::to_string(count) + "\n");
      return true;
    }
    start = comma + 1;
  }
  return false;
}

int finish(const Run& run) {
  (void)hc::platform::write_all(hc::platform::Stream::out, run.out);
  (void)hc::platform::write_all(hc::platform::Stream::err, run.err);
  return run.code;
}

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  if (!hc::platform::prepare_process()) return 1;
  hc::platform::set_binary_stdio();
  const std::string faults_named = hc::platform::environment_variable("HOOK_CHAIN_FAULT").value_or("");
  Run run;
  run.command = arguments.size() > 1 ? arguments[1] : "";
  // The fault of this run's command, if one is named.
  std::string fault;
  auto found = faults().end();
  for (std::size_t start = 0; start < faults_named.size();) {
    const std::size_t comma = std::min(faults_named.find(',', start), faults_named.size());
    const std::string name = faults_named.substr(start, comma - start);
    const auto entry = faults().find(name);
    if (entry == faults().end()) {
      (void)hc::platform::write_all(hc::platform::Stream::err, "fault_hux: unknown fault \"" + name + "\"\n");
      return 2;
    }
    if (entry->second.first == run.command && found == faults().end()) {
      fault = name;
      found = entry;
    }
    start = comma + 1;
  }
  const bool active = found != faults().end() && counted_run_is_faulty();
  const std::string input = read_standard_input();
  announce_and_dawdle();
  if (run.command == "deliver" && arguments.size() > 2) {
    run.perch = huxery() / path_from_utf8(arguments[2]);
  } else {
    run.perch = session_perch(input);
  }

  if (active && fault == "deliver-fail")
    return finish({run.command, run.perch, "", "hux deliver: refused\n", 3});
  if (active && fault == "deliver-drop") {
    if (run.perch) touch(*run.perch / ".has-messages");
    return finish(run);
  }
  const auto marker = active ? kept_marker(fault) : std::nullopt;
  const bool marker_was_there = marker && run.perch && fs::exists(*run.perch / *marker);

  auto child = hc::platform::Child::start(
      {hc::tool_path(), std::vector<std::string>(arguments.begin() + 1, arguments.end()), {}});
  if (!child) {
    (void)hc::platform::write_all(hc::platform::Stream::err, "fault_hux: " + child.error().describe() + "\n");
    return 70;
  }
  (void)child.value().write_input(input);
  child.value().close_input();
  auto output = child.value().drain();
  auto code = child.value().wait();
  if (!output || !code) {
    (void)hc::platform::write_all(hc::platform::Stream::err,
                                  "fault_hux: the stand-in tool could not be run\n");
    return 70;
  }
  run.out = output.value().out.str();
  run.err = output.value().err.str();
  run.code = code.value();

  if (active) found->second.second(run);
  if (marker_was_there) touch(*run.perch / *marker);
  return finish(run);
}
