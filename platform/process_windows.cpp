// Child processes on Windows: CreateProcessW with anonymous pipes. Children may be started from
// several threads at once, so each child inherits exactly its own three pipe ends (a handle
// list) and nothing else: a leaked write end keeps another worker's read from ever ending.
// Anonymous pipes cannot overlap, so each output is drained on a thread of its own while this
// one watches the child. Each child starts suspended, joins a job object of its own that ends
// every process in it when its last handle closes, and only then runs: whatever it starts
// joins the job too, and ends with it, even when we are ended from outside.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <array>
#include <cwchar>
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
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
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
  std::stable_sort(entries.begin(), entries.end(),
                   [](const EnvironmentEntry& a, const EnvironmentEntry& b) { return name_less(a.name, b.name); });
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

  Result<void> init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(get(), 1, 0, &size)) return last_error();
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
};

Result<Child> Child::start(const ChildSpec& child_spec) {
  prepare_process();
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

  AttributeList attributes;
  if (auto r = attributes.init(); !r) return r.error();
  if (!UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 inherited.data(), sizeof(HANDLE) * inherited.size(), nullptr,
                                 nullptr)) {
    return last_error();
  }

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

  auto job = make_job();
  if (!job) return job.error();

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
  // Suspended, it has started nothing yet: once in the job, everything it starts is too.
  if (!AssignProcessToJobObject(job.value().get(), info.hProcess)) {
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

Result<ChildOutput> Child::drain(const DrainLimits& limits, std::optional<std::string_view> input) {
  close_input();
  // Read straight into buffers that grow without moving what they hold; the output adopts them.
  GrowingBuffer out;
  GrowingBuffer err;
  ChildOutput::End end = ChildOutput::End::finished;
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;
  } shared;
  Result<void> output_read;
  Result<void> error_read;
  const auto reader = [&shared](HANDLE handle, GrowingBuffer& into, Result<void>& result) {
    return [&shared, handle, &into, &result] {
      result = read_to_end_handle(handle, into, DataEnd::pipe);
      const std::lock_guard guard(shared.lock);
      ++shared.finished;
      shared.changed.notify_all();
    };
  };
  std::thread output_reader;
  std::thread error_reader;
  try {
    output_reader = std::thread(reader(impl_->output.get(), out, output_read));
    error_reader = std::thread(reader(impl_->error.get(), err, error_read));
  } catch (const std::system_error& e) {
    // Ending the tree closes the pipes, so a reader already started comes back.
    impl_->end_tree();
    if (output_reader.joinable()) output_reader.join();
    return error_from(e.code());
  }

  DWORD wait_millis = INFINITE;
  if (limits.deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - std::chrono::steady_clock::now());
    wait_millis = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
  }
  const DWORD waited = WaitForSingleObject(impl_->process.get(), wait_millis);
  if (waited == WAIT_TIMEOUT) {
    end = ChildOutput::End::timed_out;
  } else {
    std::unique_lock guard(shared.lock);
    if (!shared.changed.wait_for(guard, limits.leak_grace, [&] { return shared.finished == 2; })) {
      end = ChildOutput::End::output_held_open;
    }
  }
  if (end != ChildOutput::End::finished) {
    impl_->end_tree();
    // A process outside the job could still hold a pipe: stop our reads rather than wait.
    CancelIoEx(impl_->output.get(), nullptr);
    CancelIoEx(impl_->error.get(), nullptr);
  }
  output_reader.join();
  error_reader.join();
  impl_->output.reset();
  impl_->error.reset();
  if (end == ChildOutput::End::finished) {
    if (!output_read) return output_read.error();
    if (!error_read) return error_read.error();
  }
  return ChildOutput{OutputText(std::move(out)), OutputText(std::move(err)), end};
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

void prepare_process() {
  // A crashing tool must end with its exit code, not wait for someone to close an error box;
  // children inherit this mode. Flags set by whoever started us stay.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace hc::platform
