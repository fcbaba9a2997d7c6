// Child processes on Windows: CreateProcessW with anonymous pipes. Children may be started from
// several threads at once, so each child inherits exactly its own three pipe ends (a handle
// list) and nothing else: a leaked write end keeps another worker's read from ever ending.
// Anonymous pipes cannot overlap, so each output is drained on a thread of its own while this
// one watches the child. Each child starts suspended, joins a job object of its own that ends
// every process in it when its last handle closes, and only then runs: whatever it starts
// joins the job too, and ends with it, even when we are ended from outside.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/child_registry.hpp"
#include "platform/child_spec_check.hpp"
#include "platform/handle_windows.hpp"
#include "platform/process.hpp"
#include "platform/wide_windows.hpp"

namespace hc::platform {
namespace {

constexpr const char* kRunEnding = "the run is ending, so no program is started any more";

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// Both ends are made non-inheritable; the caller marks the child's end inheritable, and the
// handle list keeps it from every child but its own.
Result<Pipe> make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return last_error();
  return Pipe{UniqueHandle(read), UniqueHandle(write)};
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

// Whether we run under wine, which names its version in ntdll.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Without a console of our own (started by a service or a launcher), each child would open a
// console window of its own. Not under wine, which shows no window anyway: there such a child
// gets a console host of its own that closes the child's output pipes late (over a second on a
// busy machine), which the check for output held open would take for a leak.
DWORD creation_flags() {
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  static const bool wine = under_wine();
  if (GetConsoleWindow() == nullptr && !wine) flags |= CREATE_NO_WINDOW;
  return flags;
}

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

  auto stdin_pipe = make_pipe();
  if (!stdin_pipe) return stdin_pipe.error();
  auto stdout_pipe = make_pipe();
  if (!stdout_pipe) return stdout_pipe.error();
  auto stderr_pipe = make_pipe();
  if (!stderr_pipe) return stderr_pipe.error();
  // The handle array must outlive the attribute list that points at it.
  std::array<HANDLE, 3> inherited{stdin_pipe.value().read.get(), stdout_pipe.value().write.get(),
                                  stderr_pipe.value().write.get()};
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
  if (!start.permitted()) return error_with_text("Interrupted", kRunEnding);
  PROCESS_INFORMATION info{};
  // bInheritHandles must be TRUE, or the handle list is silently ignored.
  if (!CreateProcessW(child_spec.program.c_str(), line.data(), nullptr, nullptr, TRUE, creation_flags(),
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
    return error_with_text("Interrupted", kRunEnding);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return last_error();

  // The child's ends close as the pipes go out of scope; ours move into the child.
  impl->input = std::move(stdin_pipe.value().write);
  impl->output = std::move(stdout_pipe.value().read);
  impl->error = std::move(stderr_pipe.value().read);
  return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<void> Child::write_input(std::string_view bytes) {
  if (!impl_->input.open()) return error_from_code(ERROR_INVALID_HANDLE);
  // A child that has ended gives ERROR_NO_DATA (232) or ERROR_BROKEN_PIPE (109).
  return write_all_handle(impl_->input.get(), bytes);
}

void Child::close_input() { impl_->input.reset(); }

void Child::end_tree() { impl_->end_tree(); }

bool Child::ended_with_the_run() const { return impl_->ended_with_the_run(); }

std::uint64_t Child::id() const { return GetProcessId(impl_->process.get()); }

namespace {

// What the threads of one drain share with the thread that watches the child.
struct DrainShared {
  std::mutex lock;
  std::condition_variable changed;
  int finished = 0;              // threads done (readers and the writer)
  std::size_t read[2] = {0, 0};  // bytes each reader has taken
  bool done[2] = {false, false};
  bool failed = false;  // a reader or the writer met an error: the watcher must wake
  std::atomic<bool> stop{false};
  UniqueHandle wake{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  void finish(std::optional<int> reader, bool ok) {
    {
      const std::lock_guard guard(lock);
      ++finished;
      if (reader) done[*reader] = true;
      if (!ok) failed = true;
    }
    changed.notify_all();
    if (!ok && wake.open()) SetEvent(wake.get());
  }
};

// Reads `handle` to its end into `into`, a piece at a time, until told to stop.
Result<void> read_output(HANDLE handle, GrowingBuffer& into, DrainShared& shared, int index) {
  while (!shared.stop.load()) {
    const std::size_t before = into.size();
    auto more = read_some_handle(handle, into, DataEnd::pipe);
    if (!more) {
      if (more.error().code == ERROR_OPERATION_ABORTED && shared.stop.load()) return {};
      return more.error();
    }
    if (!more.value()) return {};
    {
      const std::lock_guard guard(shared.lock);
      shared.read[index] += into.size() - before;
    }
    shared.changed.notify_all();
  }
  return {};
}

// Whether a pipe still has a writer, after what is waiting in it now has been read: PeekNamedPipe
// fails with ERROR_BROKEN_PIPE only once every writer is gone and nothing is left.
bool has_writer_after_waiting(HANDLE handle, DrainShared& shared, int index,
                              std::unique_lock<std::mutex>& guard) {
  for (int look = 0; look < 2; ++look) {
    DWORD waiting = 0;
    guard.unlock();
    const BOOL peeked = PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr);
    const DWORD code = peeked ? ERROR_SUCCESS : GetLastError();
    guard.lock();
    if (shared.done[index] || (!peeked && code == ERROR_BROKEN_PIPE)) return false;
    if (!peeked || waiting == 0 || look == 1) return true;  // more after the first look: a writer
    // Wait for the reader to take what was there, then look once more.
    const std::size_t target = shared.read[index] + waiting;
    shared.changed.wait(guard,
                        [&] { return shared.done[index] || shared.failed || shared.read[index] >= target; });
  }
  return true;
}

}  // namespace

Result<ChildOutput> Child::drain(const DrainLimits& limits, std::optional<std::string_view> input) {
  const bool writing = input && !input->empty() && impl_->input.open();
  if (!writing) close_input();
  // Read straight into buffers that grow without moving what they hold; the output adopts them.
  GrowingBuffer out;
  GrowingBuffer err;
  ChildOutput::End end = ChildOutput::End::finished;
  DrainShared shared;
  if (!shared.wake.open()) return last_error();
  Result<void> output_read;
  Result<void> error_read;
  Result<void> input_written;
  std::thread output_reader;
  std::thread error_reader;
  std::thread writer;
  int threads = 0;
  try {
    output_reader = std::thread([&] {
      output_read = read_output(impl_->output.get(), out, shared, 0);
      shared.finish(0, output_read.ok());
    });
    ++threads;
    error_reader = std::thread([&] {
      error_read = read_output(impl_->error.get(), err, shared, 1);
      shared.finish(1, error_read.ok());
    });
    ++threads;
    if (writing) {
      // The input goes in while the outputs are read: a child that answers before it reads
      // never waits on us, nor we on it.
      writer = std::thread([&] {
        input_written = write_all_handle(impl_->input.get(), *input);
        if (shared.stop.load() && !input_written) input_written = {};
        impl_->input.reset();
        shared.finish(std::nullopt, input_written.ok());
      });
      ++threads;
    }
  } catch (const std::system_error& e) {
    shared.stop.store(true);
    impl_->end_tree();
    CancelIoEx(impl_->output.get(), nullptr);
    CancelIoEx(impl_->error.get(), nullptr);
    if (output_reader.joinable()) output_reader.join();
    if (error_reader.joinable()) error_reader.join();
    return error_from(e.code());
  }

  // Ends the tree and stops every thread of the drain, whatever keeps a pipe open: a thread
  // between two calls sees the flag, one inside a call is cancelled, as often as it takes.
  const auto stop_all = [&] {
    shared.stop.store(true);
    impl_->end_tree();
    std::unique_lock guard(shared.lock);
    while (shared.finished < threads) {
      guard.unlock();
      CancelIoEx(impl_->output.get(), nullptr);
      CancelIoEx(impl_->error.get(), nullptr);
      if (writing) CancelIoEx(impl_->input.get(), nullptr);
      guard.lock();
      shared.changed.wait_for(guard, std::chrono::milliseconds(10),
                              [&] { return shared.finished >= threads; });
    }
  };

  DWORD wait_millis = INFINITE;
  if (limits.deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now());
    wait_millis = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
  }
  // The child's end, or a thread's failure (a reader that fails would leave the child blocked
  // on a full pipe, and this wait with it).
  const HANDLE watched[2] = {impl_->process.get(), shared.wake.get()};
  const DWORD waited = WaitForMultipleObjects(2, watched, FALSE, wait_millis);
  const bool child_ended = WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0;
  bool failed_early = false;
  if (waited == WAIT_OBJECT_0 + 1 && !child_ended) {
    failed_early = true;
  } else if (waited == WAIT_TIMEOUT && !child_ended) {
    // The time limit is the child's own: one that has ended is judged on its end and output.
    end = ChildOutput::End::timed_out;
  } else {
    std::unique_lock guard(shared.lock);
    const bool all_read = shared.changed.wait_for(
        guard, limits.leak_grace, [&] { return shared.failed || shared.finished == threads; });
    if (!all_read && !shared.failed) {
      // What is already waiting is read; only a writer still alive holds an output open.
      const bool held = has_writer_after_waiting(impl_->output.get(), shared, 0, guard) ||
                        has_writer_after_waiting(impl_->error.get(), shared, 1, guard);
      if (held) end = ChildOutput::End::output_held_open;
    }
    if (end == ChildOutput::End::finished && !shared.failed) {
      // Every writer is gone: the readers reach their end by themselves; the writer, if any,
      // meets the closed input.
      shared.changed.wait(guard, [&] { return shared.failed || (shared.done[0] && shared.done[1]); });
    }
    failed_early = shared.failed;
  }
  if (end != ChildOutput::End::finished || failed_early || writing) stop_all();
  if (output_reader.joinable()) output_reader.join();
  if (error_reader.joinable()) error_reader.join();
  if (writer.joinable()) writer.join();
  impl_->output.reset();
  impl_->error.reset();
  ChildOutput result{OutputText(std::move(out)), OutputText(std::move(err)), end, std::nullopt};
  if (!input_written) {
    result.input_error = input_written.error();
    return result;
  }
  if (end == ChildOutput::End::finished) {
    if (!output_read) return output_read.error();
    if (!error_read) return error_read.error();
  }
  return result;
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
std::vector<std::string> end_left_processes(bool /*reap*/) { return {}; }

Result<void> prepare_process() {
  // A crashing tool must end with its exit code, not wait for someone to close an error box;
  // children inherit this mode. Flags set by whoever started us stay.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return {};
}

}  // namespace hc::platform
