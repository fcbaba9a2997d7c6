// A stand-in for a tool whose behaviour the driver's tests choose on its command line: a list
// of actions, each a word with a fixed number of operands, run in order. With no action it
// exits 0 at once without touching its input.
//
//   echo            copy standard input to standard output
//   read            read standard input to its end, keep nothing
//   env NAME        print each environment entry whose name is NAME ignoring ASCII case,
//                   as "name=value\n", in the environment's order
//   out HEX / err HEX   write the bytes spelt in hex to standard output / error
//   flood MIB       write MIB MiB to standard output and to standard error, alternating
//                   chunks, so that a reader of only one stream stalls the writer
//   close out / close err   close standard output / error; the other stays open
//   fill out KIB / fill err KIB   write KIB KiB to standard output / error, 1 KiB at a time
//   args            print every later argument followed by a NUL byte, and stop
//   exit CODE       exit with CODE at once
//   raise-term      raise SIGTERM (on POSIX the process ends by the signal)
//   abort           end with std::abort (POSIX: by SIGABRT; Windows: exit code 3 with msvcrt,
//                   0xC0000409 with the UCRT)
//   pid             print "pid {id}\n" with this process's id
//   sleep-forever   never end
//   background LIST start this program again with the comma-separated actions of LIST, holding
//                   the same standard streams, and go on without waiting for it
//   hook-check / hook-idle   what the driver runs: echo, then on standard error the env lines
//                   of HOME, USERPROFILE, QEM_HOME and HUX_SESSION_ID
#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
extern "C" char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/entry.hpp"
#include "platform/process_info.hpp"
#include "platform/stdio_mode.hpp"
#include "tests/environment_entries.hpp"

namespace {

using Operands = std::span<const std::string>;

void write(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

std::string read_input() {
  std::string input;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, n);
  return input;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

void print_env(std::FILE* stream, std::string_view name) {
  for (const auto& [entry_name, value] : hc::test::environment_entries()) {
    if (same_ignoring_ascii_case(entry_name, name)) write(stream, entry_name + "=" + value + "\n");
  }
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

void flood(std::size_t mebibytes) {
  const std::string out_chunk(65536, 'o');
  const std::string err_chunk(65536, 'e');
  for (std::size_t i = 0; i < mebibytes * 16; ++i) {
    write(stdout, out_chunk);
    write(stderr, err_chunk);
  }
}

// This program's own path and its arguments, kept for `background`.
std::vector<std::string> own_arguments;

// Starts this program with `actions` as a process that shares our three standard streams.
void background(std::string_view list) {
  std::vector<std::string> arguments{own_arguments.front()};
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    arguments.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
#ifdef _WIN32
  std::wstring line;
  for (const std::string& argument : arguments) {
    line += L'"';
    line += std::wstring(argument.begin(), argument.end());  // ASCII: our own path and words
    line += L"\" ";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
#else
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
#endif
}

std::FILE* stream_named(std::string_view name) { return name == "err" ? stderr : stdout; }

void fill(std::FILE* stream, std::size_t kibibytes) {
  const std::string chunk(1024, stream == stderr ? 'e' : 'o');
  for (std::size_t i = 0; i < kibibytes; ++i) write(stream, chunk);
}

void hook(Operands) {
  write(stdout, read_input());
  for (const char* name : {"HOME", "USERPROFILE", "QEM_HOME", "HUX_SESSION_ID"}) print_env(stderr, name);
}

struct Action {
  std::string_view word;
  std::size_t operands;  // how many arguments after the word it takes; SIZE_MAX: all the rest
  void (*run)(Operands);
};

constexpr std::size_t all_the_rest = static_cast<std::size_t>(-1);

// clang-format off
const Action actions[] = {
    {"echo", 0, [](Operands) { write(stdout, read_input()); }},
    {"read", 0, [](Operands) { read_input(); }},
    {"env", 1, [](Operands o) { print_env(stdout, o[0]); }},
    {"out", 1, [](Operands o) { write(stdout, from_hex(o[0])); }},
    {"err", 1, [](Operands o) { write(stderr, from_hex(o[0])); }},
    {"flood", 1, [](Operands o) { flood(std::stoul(o[0])); }},
    {"close", 1, [](Operands o) { std::fclose(stream_named(o[0])); }},
    {"fill", 2, [](Operands o) { fill(stream_named(o[0]), std::stoul(o[1])); }},
    {"args", all_the_rest, [](Operands o) { for (const std::string& a : o) write(stdout, a + std::string(1, '\0')); }},
    {"exit", 1, [](Operands o) { std::exit(std::stoi(o[0])); }},
    {"raise-term", 0, [](Operands) { std::raise(SIGTERM); }},
    {"abort", 0, [](Operands) { std::abort(); }},
    {"pid", 0, [](Operands) { write(stdout, "pid " + std::to_string(hc::platform::current_process_id()) + "\n"); }},
    {"sleep-forever", 0, [](Operands) { for (;;) std::this_thread::sleep_for(std::chrono::hours(1)); }},
    {"background", 1, [](Operands o) { background(o[0]); }},
    {"hook-check", 0, hook},
    {"hook-idle", 0, hook},
};
// clang-format on

}  // namespace

int hc::program_main(std::vector<std::string> arguments) {
  hc::platform::set_binary_stdio();
  own_arguments = arguments;
  for (std::size_t i = 1; i < arguments.size();) {
    const auto action = std::find_if(std::begin(actions), std::end(actions),
                                     [&](const Action& a) { return a.word == arguments[i]; });
    const std::size_t left = arguments.size() - i - 1;
    if (action == std::end(actions) || (action->operands != all_the_rest && action->operands > left)) {
      write(stderr, "helper_tool: bad action: " + arguments[i] + "\n");
      return 125;
    }
    const std::size_t taken = action->operands == all_the_rest ? left : action->operands;
    action->run(Operands(arguments).subspan(i + 1, taken));
    i += 1 + taken;
  }
  return 0;
}
