// Child processes on Windows: CreateProcessW with named pipes whose ends of ours are overlapped.
// Children may be started from several threads at once, so each child inherits exactly its own
// three pipe ends (a handle list) and nothing else: a leaked write end keeps another worker's
// read from ever ending. One thread drains a child: it waits on both reads, the input's write,
// the child and the time together, and no request of its ever waits behind another. Each child
// starts suspended, joins a job object of its own that ends every process in it when its last
// handle closes, and only then runs: whatever it starts joins the job too, and ends with it,
// even when we are ended from outside.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/child_registry.hpp"
#include "platform/child_spec_check.hpp"
#include "platform/drain.hpp"
#include "platform/handle_windows.hpp"
#include "platform/process.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

constexpr const char* kRunEnding = "the run is ending, so no program is started any more";

// The size each pipe asks the system for: what one read takes at most in one go.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Our end of a pipe is opened for overlapped I/O, so that one thread can wait on every read,
// the input's write and the child at once, and no request of ours ever waits behind another:
// Windows serializes the requests of a synchronous handle, and a peek or a write behind a read
// that a quiet background process keeps open would wait for ever. The child's end is an
// ordinary synchronous handle, as programs expect of their standard streams. Both ends are made
// non-inheritable; the caller marks the child's end inheritable, and the handle list keeps it
// from every child but its own.
struct Pipe {
  UniqueHandle ours;
  UniqueHandle childs;
};

enum class Flow { to_us, to_child };

// A name no other pipe has while we live: our process id and a count.
std::wstring unique_pipe_name() {
  static std::atomic<std::uint64_t> count{0};
  return L"\\\\.\\pipe\\hook_chain-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(count.fetch_add(1));
}

// The side that reads makes the pipe and the side that writes opens it: the default access list
// of a pipe lets every account read but only its creator, SYSTEM and Administrators write, so no
// other account can connect to either end, and one instance, the first of its name, for local clients only, leaves no room
// for anyone else. A name taken already fails the start rather than being shared.
Result<Pipe> make_pipe(Flow flow) {
  const std::wstring name = unique_pipe_name();
  const bool we_read = flow == Flow::to_us;
  const DWORD open_mode =
      PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | (we_read ? FILE_FLAG_OVERLAPPED : 0);
  UniqueHandle reader(CreateNamedPipeW(
      name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      1, kPipeBuffer, kPipeBuffer, 0, nullptr));
  if (!reader.open()) return last_error();
  // Where our end is the client, the child, which holds the pipe itself, may identify us but not
  // act as us.
  const DWORD writer_flags =
      we_read ? 0 : FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  UniqueHandle writer(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, writer_flags, nullptr));
  if (!writer.open()) return last_error();
  if (we_read) return Pipe{std::move(reader), std::move(writer)};
  return Pipe{std::move(writer), std::move(reader)};
}

Result<void> make_inheritable(HANDLE handle) {
  if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_error();
  return {};
}

// The quoting that CommandLineToArgvW and the C runtimes undo: backslashes are literal except
// before a quotation mark, where 2n+1 of them stand for n and the mark itself.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  // The closing mark follows, so trailing backslashes are doubled.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring command_line(const ChildSpec& child_spec) {
  // A file name cannot hold a quotation mark, so the program needs plain quotes only.
  std::wstring line = L"\"" + child_spec.program.native() + L"\"";
  for (const std::string& argument : child_spec.arguments) {
    line += L' ';
    append_quoted(line, to_wide(argument));
  }
  return line;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_LESS_THAN;
}

struct EnvironmentEntry {
  std::wstring name;
  std::wstring text;  // "NAME=value"
};

// The name ends at the first '=' after the first character: the hidden per-drive entries
// ("=C:=C:\dir") start with one.
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

// Our environment without the overridden names (ignoring case, as Windows compares them), then
// the overrides, sorted by name as Windows keeps its blocks, each entry ended by a NUL and the
// block by one more.
Result<std::wstring> child_environment(const ChildSpec& child_spec) {
  std::vector<EnvironmentEntry> overrides;
  for (const auto& [name, value] : child_spec.environment_overrides) {
    overrides.push_back({to_wide(name), to_wide(name + "=" + value)});
  }

  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return last_error();
  std::vector<EnvironmentEntry> entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::wstring_view name = entry_name(text);
    const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                        [&](const EnvironmentEntry& o) { return same_name(name, o.name); });
    if (!overridden) entries.push_back({std::wstring(name), std::wstring(text)});
  }
  FreeEnvironmentStringsW(block);

  entries.insert(entries.end(), overrides.begin(), overrides.end());
  std::stable_sort(entries.begin(), entries.end(), [](const EnvironmentEntry& a, const EnvironmentEntry& b) {
    return name_less(a.name, b.name);
  });
  std::wstring result;
  for (const EnvironmentEntry& entry : entries) {
    result += entry.text;
    result += L'\0';
  }
  if (entries.empty()) result += L'\0';
  result += L'\0';
  return result;
}

// Owns the attribute list for the length of one start.
class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (ready_) DeleteProcThreadAttributeList(get());
  }

  Result<void> init(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(get(), count, 0, &size)) return last_error();
    ready_ = true;
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

// A job that ends every process in it when its last handle closes.
Result<UniqueHandle> make_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.open()) return last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return last_error();
  }
  return job;
}

// Every tool gets a console of its own, hidden, which whatever it starts inherits: the events
// of ours (Ctrl-C, Ctrl-Break, the console's closing) reach every process attached to a console
// and would end the tools before our handler has marked their trees as ended by the run, so a
// case would fail on its own account. A new process group only turns Ctrl-C off; Ctrl-Break and
// the close still arrive. Without a console of our own (a service, a launcher), it also keeps
// each tool from opening a window.
constexpr DWORD kCreationFlags =
    CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW;

// The exit code a job ended by us gives its processes.
constexpr UINT kEndedExitCode = 1;

}  // namespace

struct Child::Impl final : ChildTree {
  UniqueHandle job;
  UniqueHandle process;
  UniqueHandle input;
  UniqueHandle output;
  UniqueHandle error;
  bool registered = false;
  bool waited = false;
  std::int32_t exit_code = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Unregistered before the job's handle closes, which ends what is left of the tree.
  ~Impl() {
    if (registered) unregister_child_tree(*this);
  }

  void end_tree() noexcept override {
    if (job.open()) TerminateJobObject(job.get(), kEndedExitCode);
  }

  bool is_empty() const noexcept override {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!job.open() || !QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &info,
                                                  sizeof info, nullptr)) {
      return true;  // nothing to wait for that could be seen
    }
    return info.ActiveProcesses == 0;
  }

  std::uint64_t root_id() const noexcept override { return process.open() ? GetProcessId(process.get()) : 0; }
};

Result<Child> Child::start(const ChildSpec& child_spec) {
  if (auto prepared = prepare_process(); !prepared) return prepared.error();
  if (auto checked = check_child_spec(child_spec); !checked) return checked.error();

  auto stdin_pipe = make_pipe(Flow::to_child);
  if (!stdin_pipe) return stdin_pipe.error();
  auto stdout_pipe = make_pipe(Flow::to_us);
  if (!stdout_pipe) return stdout_pipe.error();
  auto stderr_pipe = make_pipe(Flow::to_us);
  if (!stderr_pipe) return stderr_pipe.error();
  // The handle array must outlive the attribute list that points at it.
  std::array<HANDLE, 3> inherited{stdin_pipe.value().childs.get(), stdout_pipe.value().childs.get(),
                                  stderr_pipe.value().childs.get()};
  for (HANDLE handle : inherited) {
    if (auto r = make_inheritable(handle); !r) return r.error();
  }

  auto job = make_job();
  if (!job) return job.error();
  // Like the handle array, the job's handle must outlive the attribute list.
  HANDLE job_handle = job.value().get();

  AttributeList attributes;
  if (auto r = attributes.init(2); !r) return r.error();
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
    return last_error();
  }
  // Windows 10 and later create the process inside its job, so that no moment exists in which
  // a hook_chain that dies leaves a suspended tool outside any job, holding the tool's file.
  // Older systems refuse the attribute: the process is then assigned while still suspended.
  (void)UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_handle,
                                  sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited[0];
  startup.StartupInfo.hStdOutput = inherited[1];
  startup.StartupInfo.hStdError = inherited[2];
  startup.lpAttributeList = attributes.get();

  std::wstring line = command_line(child_spec);
  auto environment = child_environment(child_spec);
  if (!environment) return environment.error();

  ChildStart start;
  if (!start.permitted()) return run_ending_error(kRunEnding);
  PROCESS_INFORMATION info{};
  // bInheritHandles must be TRUE, or the handle list is silently ignored.
  if (!CreateProcessW(child_spec.program.c_str(), line.data(), nullptr, nullptr, TRUE, kCreationFlags,
                      environment.value().data(), nullptr, &startup.StartupInfo, &info)) {
    return last_error();
  }
  const UniqueHandle thread(info.hThread);
  auto impl = std::make_unique<Impl>();
  impl->process = UniqueHandle(info.hProcess);
  // Suspended, it has started nothing yet: once in the job, everything it starts is too. Where
  // the job list was not taken (or quietly ignored), it joins here.
  BOOL inside = FALSE;
  if ((!IsProcessInJob(info.hProcess, job_handle, &inside) || !inside) &&
      !AssignProcessToJobObject(job_handle, info.hProcess)) {
    const SysError error = last_error();
    TerminateProcess(info.hProcess, kEndedExitCode);
    return error;
  }
  impl->job = std::move(job.value());
  impl->registered = start.add(*impl);
  if (!impl->registered) {
    return run_ending_error(kRunEnding);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return last_error();

  // The child's ends close as the pipes go out of scope; ours move into the child.
  impl->input = std::move(stdin_pipe.value().ours);
  impl->output = std::move(stdout_pipe.value().ours);
  impl->error = std::move(stderr_pipe.value().ours);
  return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

void Child::close_input() { impl_->input.reset(); }

void Child::end_tree() { impl_->end_tree(); }

bool Child::ended_with_the_run() const { return impl_->ended_with_the_run(); }

std::uint64_t Child::id() const { return GetProcessId(impl_->process.get()); }

namespace {

// One overlapped request on our end of a pipe, with an event of its own. Whoever starts one
// ends it (finish() or cancel()) before its buffer or this record goes away: the system writes
// into both until then.
struct PipeRequest {
  HANDLE handle = nullptr;
  UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  bool pending = false;

  // Starts a read into, or a write from, `size` bytes at `data`. A request that completes at
  // once still signals its event and is finished like any other. The error: the system refused
  // it.
  Result<void> start_read(void* data, DWORD size) {
    return started(ReadFile(handle, data, size, nullptr, prepared()));
  }
  Result<void> start_write(const void* data, DWORD size) {
    return started(WriteFile(handle, data, size, nullptr, prepared()));
  }

  // The request's outcome: its byte count, nullopt while it is still under way (never with
  // `wait`), or the system's error.
  Result<std::optional<DWORD>> finish(bool wait) {
    DWORD count = 0;
    if (GetOverlappedResult(handle, &overlapped, &count, wait ? TRUE : FALSE)) {
      pending = false;
      return std::optional<DWORD>(count);
    }
    const SysError error = last_error();
    if (error.code == ERROR_IO_INCOMPLETE) return std::optional<DWORD>();
    pending = false;
    return error;
  }

  // Cancels the request, if one is under way, and waits until the system is done with it; its
  // byte count (a request may complete before it is cancelled), 0 when it did not.
  DWORD cancel() {
    if (!pending) return 0;
    CancelIoEx(handle, &overlapped);
    auto finished = finish(true);
    return finished && finished.value() ? *finished.value() : 0;
  }

 private:
  OVERLAPPED* prepared() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    return &overlapped;
  }
  Result<void> started(BOOL done) {
    if (!done && GetLastError() != ERROR_IO_PENDING) return last_error();
    pending = true;
    return {};
  }
};

// Writes all of `bytes` and waits for each piece to be taken.
Result<void> write_all_overlapped(HANDLE handle, std::string_view bytes) {
  PipeRequest write;
  write.handle = handle;
  if (!write.event.open()) return last_error();
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<DWORD>(bytes.size());
    if (auto started = write.start_write(bytes.data(), chunk); !started) return started;
    auto written = write.finish(true);
    if (!written) return written.error();
    bytes.remove_prefix(*written.value());
  }
  return {};
}

// What can be read from a pipe without waiting, once its writers are gone, is what its buffer
// held: reading more than this while the grace's verdict is taken means a writer is alive.
constexpr std::size_t kSettleBound = 4 * kPipeBuffer;

// One drain: both outputs read and the input written by overlapped requests, all waited on by
// this thread together with the child and the time; DrainPolicy says when it is done. The
// requests are cancelled and finished before anything they write into goes away.
class Drain {
 public:
  Drain(Child::Impl& child, const DrainLimits& limits, std::string_view input)
      : child_(child), policy_(limits, child.input.open()), input_left_(input) {
    reads_[0].handle = child.output.get();
    reads_[1].handle = child.error.get();
    write_.handle = child.input.get();
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain() { cancel_all(); }

  Result<ChildOutput> run() {
    using Do = DrainPolicy::Step::Do;
    for (PipeRequest* request : {&reads_[0], &reads_[1], &write_}) {
      if (!request->event.open()) return last_error();
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (auto started = start_read(i); !started) return started.error();
    }
    // The child's time starts with its first write, started here before any wait: time we
    // spend before this point, stopped or not, is none of the child's.
    if (policy_.writing()) {
      before_first_write();
      start_write();
    }
    policy_.input_offered(drain_now());
    for (;;) {
      const auto now = drain_now();
      if (!policy_.child_has_ended() && WaitForSingleObject(child_.process.get(), 0) == WAIT_OBJECT_0) {
        policy_.child_ended(now);
      }
      DrainPolicy::Step step = policy_.next(now);
      if (step.what == Do::settle) {
        auto at_end = read_what_is_waiting();
        if (!at_end) return at_end.error();
        step = policy_.settled(at_end.value());
      }
      if (step.what == Do::stop) return stop(step);
      if (auto waited = wait(step); !waited) return waited.error();
      if (auto taken = take_completions(); !taken) return taken.error();
    }
  }

 private:
  // Starts the next read of output `i`, unless it has reached its end.
  Result<void> start_read(std::size_t i) {
    CapturedOutput& output = outputs_[i];
    auto room = output.bytes.room(kReadRoom);
    if (!room) return room.error();
    const DWORD asked =
        room.value().size() > kReadLimit ? kReadLimit : static_cast<DWORD>(room.value().size());
    auto started = reads_[i].start_read(room.value().data(), asked);
    if (started) return {};
    if (started.error().code != ERROR_BROKEN_PIPE) return started.error();
    ended(i);
    return {};
  }

  // Every writer is gone and everything is read: ERROR_BROKEN_PIPE is a pipe's end of file.
  void ended(std::size_t i) {
    outputs_[i].at_end = true;
    policy_.output_ended(i);
  }

  // Takes the outcome of read `i` if it has one; how many bytes it brought (a 0-byte read is a
  // 0-byte write on the other side), nullopt while it is under way or after the end.
  Result<std::optional<DWORD>> take_read(std::size_t i) {
    auto finished = reads_[i].finish(false);
    if (!finished) {
      if (finished.error().code != ERROR_BROKEN_PIPE) return finished.error();
      ended(i);
      return std::optional<DWORD>();
    }
    if (!finished.value()) return std::optional<DWORD>();
    outputs_[i].bytes.added(*finished.value());
    outputs_[i].check_new_piece();
    if (auto started = start_read(i); !started) return started.error();
    return finished.value();
  }

  void start_write() {
    const DWORD chunk =
        input_left_.size() > kWriteChunk ? kWriteChunk : static_cast<DWORD>(input_left_.size());
    if (auto started = write_.start_write(input_left_.data(), chunk); !started) {
      refused(started.error());
    }
  }

  void refused(SysError error) {
    // A child that ended gives ERROR_NO_DATA (232) or ERROR_BROKEN_PIPE (109).
    input_error_ = std::move(error);
    policy_.input_refused();
  }

  void take_write() {
    auto finished = write_.finish(false);
    if (!finished) return refused(finished.error());
    if (!finished.value()) return;
    input_left_.remove_prefix(*finished.value());
    if (!input_left_.empty()) return start_write();
    // Taken whole: the child sees the end of its input.
    child_.input.reset();
    write_.handle = nullptr;
    policy_.input_written();
  }

  Result<void> take_completions() {
    for (std::size_t i = 0; i < 2; ++i) {
      // One request at a time: a writer that keeps the pipe full must not keep us here.
      if (!reads_[i].pending) continue;
      if (auto taken = take_read(i); !taken) return taken.error();
    }
    if (write_.pending) take_write();
    return {};
  }

  // Waits for any request, the child's end (until it is seen) or the policy's time.
  Result<void> wait(const DrainPolicy::Step& step) {
    std::array<HANDLE, 4> handles{};
    DWORD count = 0;
    for (const PipeRequest* request : {&reads_[0], &reads_[1], &write_}) {
      if (request->pending) handles[count++] = request->event.get();
    }
    if (!policy_.child_has_ended()) handles[count++] = child_.process.get();
    DWORD millis = INFINITE;
    if (step.wake) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*step.wake - drain_now());
      millis = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
    }
    if (WaitForMultipleObjects(count, handles.data(), FALSE, millis) == WAIT_FAILED) return last_error();
    return {};
  }

  // After the grace: what is already waiting is read, without waiting; whether both outputs
  // reached their end. A read still under way then has a writer behind it, alive; so has an
  // output that keeps giving more than its pipe could have held.
  Result<bool> read_what_is_waiting() {
    bool every_end = true;
    for (std::size_t i = 0; i < 2; ++i) {
      std::size_t taken = 0;
      while (!outputs_[i].at_end && taken <= kSettleBound) {
        auto got = take_read(i);
        if (!got) return got.error();
        if (!got.value()) break;
        taken += *got.value();
      }
      every_end = every_end && outputs_[i].at_end;
    }
    return every_end;
  }

  Result<ChildOutput> stop(const DrainPolicy::Step& step) {
    if (step.end_tree) child_.end_tree();
    // Input the child left unread when it ended is the caller's to report, as a failed write;
    // not when we ended it: a write that fails after our kill fails of the kill, not of the tool.
    if (write_.pending && !step.end_tree) take_write();
    cancel_all();
    ChildOutput output{std::move(outputs_[0]).text(), std::move(outputs_[1]).text(), step.end, std::nullopt};
    output.input_error = std::move(input_error_);
    return output;
  }

  void cancel_all() {
    for (std::size_t i = 0; i < 2; ++i) {
      if (const DWORD late = reads_[i].cancel(); late > 0) {
        outputs_[i].bytes.added(late);
        outputs_[i].check_new_piece();
      }
    }
    (void)write_.cancel();
  }

  Child::Impl& child_;
  DrainPolicy policy_;
  std::string_view input_left_;
  std::array<CapturedOutput, 2> outputs_{};
  std::array<PipeRequest, 2> reads_{};
  PipeRequest write_{};
  std::optional<SysError> input_error_;
};

}  // namespace

Result<void> Child::write_input(std::string_view bytes) {
  if (!impl_->input.open()) return error_from_code(ERROR_INVALID_HANDLE);
  // A child that has ended gives ERROR_NO_DATA (232) or ERROR_BROKEN_PIPE (109).
  return write_all_overlapped(impl_->input.get(), bytes);
}

Result<ChildOutput> Child::drain(const DrainLimits& limits, std::optional<std::string_view> input) {
  const bool writing = input && !input->empty() && impl_->input.open();
  if (!writing) close_input();
  auto drained = Drain(*impl_, limits, writing ? *input : std::string_view()).run();
  impl_->output.reset();
  impl_->error.reset();
  impl_->input.reset();
  return drained;
}

Result<std::int32_t> Child::wait() {
  if (impl_->waited) return impl_->exit_code;
  // Before the end GetExitCodeProcess gives STILL_ACTIVE (259), which a child may also return.
  if (WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return last_error();
  impl_->waited = true;
  impl_->exit_code = static_cast<std::int32_t>(code);
  // What the child left running in its job goes with it.
  impl_->end_tree();
  return impl_->exit_code;
}

// The job object holds everything a tool starts (nothing breaks away from it): nothing comes
// back to us to be ended.
LeftProcesses end_left_processes(std::chrono::steady_clock::time_point) { return {}; }

LeftProcesses end_and_reap_left_processes() { return {}; }

void set_sweep_listing_hider(bool (*)(unsigned, std::uint64_t)) {}

Result<void> prepare_process() {
  // A crashing tool must end with its exit code, not wait for someone to close an error box;
  // children inherit this mode. Flags set by whoever started us stay.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return {};
}

}  // namespace hc::platform
