// Child processes: start a program by path with arguments and an environment of the parent's
// plus overrides, its three standard streams as pipes to us; write and close its input; drain
// both outputs together to their end; wait for its exit code. Each child is the root of a
// process tree we own (POSIX: a process group of its own; Windows: a job object that ends its
// processes when its last handle closes): whatever the child starts ends with it.
// Implemented in process_posix.cpp and process_windows.cpp; platform/CMakeLists.txt builds the
// _windows file for Windows and the _posix file everywhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/output_text.hpp"
#include "platform/result.hpp"

namespace hc::platform {

struct ChildSpec {
  std::filesystem::path program;       // started as given, never searched for
  std::vector<std::string> arguments;  // after the program's own name; UTF-8
  // Set for the child only; an inherited variable of the same name (ignoring case on Windows)
  // is replaced. Everything else is inherited, as is the working directory.
  std::vector<std::pair<std::string, std::string>> environment_overrides;
};

// How long draining may go on.
struct DrainLimits {
  // Once the child itself has ended, how long its outputs may stay open (held by a process it
  // started) before the tree is ended.
  std::chrono::milliseconds leak_grace{1000};
  // How long the child may run once it has its input, counted from the drain's first write of
  // it (whatever that write takes) or, with none to write, from the start of the drain; none:
  // no limit. Time this program spends stopped before it offers the input is not the child's.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildOutput {
  enum class End {
    finished,          // both outputs reached their end and the child ended
    output_held_open,  // the child ended, its outputs stayed open past the grace: tree ended
    timed_out,         // the time limit came first: tree ended
  };
  OutputText out;  // raw bytes of standard output (what came before the end)
  OutputText err;  // raw bytes of standard error
  End end = End::finished;
  // Set when the input given to drain() could not be written in full (the child closed its
  // input: kind "BrokenPipe"); draining stopped there and the tree was ended.
  std::optional<SysError> input_error;
};

class Child {
 public:
  // Starts the program. The error is the system's reason it could not be started, kind
  // "InvalidInput" for text the system cannot pass on (a NUL byte, a variable name that is
  // empty or holds '='), or one is_run_ending() tells once end_every_child() has been called.
  static Result<Child> start(const ChildSpec& child_spec);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the child's whole tree if it is still running, and closes every handle.
  ~Child();

  // Writes all of `bytes` to the child's standard input. A child that has already closed its
  // input gives an error (kind "BrokenPipe"), never a signal.
  Result<void> write_input(std::string_view bytes);
  // Closes our end of the child's standard input, so that it sees end of file.
  void close_input();
  // Reads standard output and standard error at the same time until both reach end of file
  // and the child has ended, or until `limits` end it (see ChildOutput::End). With `input`,
  // writes it to the child's input, a first piece at once and the rest in the same wait, as
  // the child takes it, and then closes the input; so no size of input and no order of
  // reading stalls the child or a limit, and the time limit starts at that first write.
  // Without, closes the input first if it is still open. Once the child has ended, the grace
  // counts from when that is seen; when it runs out, what is already waiting is read, and only
  // an output that a process still holds is "held open". A child that has ended is never
  // "timed out".
  Result<ChildOutput> drain(const DrainLimits& limits = {},
                            std::optional<std::string_view> input = std::nullopt);
  // Waits for the child to end, then ends what it left running in its tree. POSIX: 128 + the
  // signal for a child ended by a signal; Windows: the unsigned exit code read as signed. A
  // second call returns the same code.
  Result<std::int32_t> wait();
  // Ends every process of the child's tree now.
  void end_tree();
  // Whether end_every_child() ended the tree: how the child ended is then the run's doing.
  bool ended_with_the_run() const;
  // The system's id of the child process.
  std::uint64_t id() const;

  struct Impl;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes the process safe for starting children from several threads: on POSIX, ignores
// SIGPIPE (so a write to a finished child fails instead of killing us), sets SIGCHLD to its
// default (ignored, finished children would vanish before we could wait for them), opens
// /dev/null onto closed standard descriptors and takes a copy of the environment; on Windows,
// adds "no error boxes" to the inherited error mode. Call once at start-up, before any thread
// starts; starting a child calls it too, harmlessly, if it was forgotten. Fails, with the
// system's error, when a closed standard descriptor cannot be given /dev/null: a pipe would
// then take its place. Every later call returns the first call's outcome.
Result<void> prepare_process();

// Ends the tree of every child still running, and of every child started from now on, at
// once (Child::start then fails). For a run that is being abandoned or interrupted.
void end_every_child();

// What tool runs left behind that came back to this program, by the kernel's short names of
// their programs.
struct LeftProcesses {
  std::vector<std::string> names;      // every one the tools left, ended or not
  std::vector<std::string> not_ended;  // those still running when the sweep's time ran out
};

// How long the sweep at the end of a run may go on before it names what it could not end.
inline constexpr std::chrono::seconds kLeftProcessesBound{5};

// Ends every process that tool runs left behind and that came back to this program (Linux: as
// its subreaper, whatever a tool started and left, setsid or double forks included; elsewhere
// the trees hold them all: nothing), until `deadline` at most. Names them, with those that were
// left in a tool's tree and ended with its run, but not those ended with a tree the run ended
// while its tool still ran. Reaps none of them, so it may run while tool runs are under way (an
// interruption's ending); so it is done when one look finds none alive.
LeftProcesses end_left_processes(std::chrono::steady_clock::time_point deadline);
// end_left_processes, reaping them as it goes, and done only once the kernel says this program
// has no child left, within kLeftProcessesBound: only once no tool run is under way, since a
// reap of any child could take a tool's own process from its run.
LeftProcesses end_and_reap_left_processes();

// For tests: the sweeps ask `hide` about each process of each round's listing (rounds from 0) and
// act as if those it hides were not listed, as a listing misses a process forked while it is
// read. None when null.
void set_sweep_listing_hider(bool (*hide)(unsigned round, std::uint64_t id));

// The line that says processes a tool left behind were ended:
// "warning: the tool left {N} process(es) running ({names}); they were ended\n", or, when some
// could not be ended in time, "...; {M} could not be ended in 5 s ({names})\n". A list names
// the first ten and counts the rest, so the line stays readable.
std::string left_processes_warning(const LeftProcesses& left);

// For tests: the clock every drain reads from now on (nullptr: the steady clock), and
// `observer`, called on the draining thread just before a drain's first write of a child's
// input (nullptr: none). A test stops a drain there, as a stopped program would be, by moving
// its clock on.
void set_drain_clock(std::chrono::steady_clock::time_point (*now)());
void set_first_write_observer(void (*observer)());

}  // namespace hc::platform
