// Child processes on Windows: CreateProcessW with a command line quoted so that the C runtime of
// the child splits it back into exactly our arguments, inside a job object so a time-out takes
// down whatever the child started. Pipes are served by one thread each.
#include "agent/util/process.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "agent/util/env.hpp"
#include "agent/util/wide_text.hpp"

namespace orvane::agent::util {
namespace {

std::string last_error_text() {
  wchar_t* buffer = nullptr;
  const DWORD code = GetLastError();
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? narrow(buffer) : "error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One argument in the form CommandLineToArgvW and the MSVC runtime parse back verbatim:
// backslashes are literal unless they precede a quote, in which case they are doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE next = nullptr) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = next;
  }
};

// A pipe whose child end is inheritable and whose parent end is not.
void make_pipe(Handle& parent_end, Handle& child_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0))
    throw ProcessError("cannot create a pipe: " + last_error_text());
  parent_end.reset(child_reads ? write_end : read_end);
  child_end.reset(child_reads ? read_end : write_end);
  SetHandleInformation(parent_end.h, HANDLE_FLAG_INHERIT, 0);
}

// The Win32 handle of a std::thread: MSVC's native handle is one; MinGW's POSIX thread model
// hands out a pthread_t instead.
HANDLE win32_handle(std::thread& thread) {
#ifdef __WINPTHREADS_VERSION
  return static_cast<HANDLE>(pthread_gethandle(thread.native_handle()));
#else
  return thread.native_handle();
#endif
}

void read_all(HANDLE h, std::string* into) {
  char buffer[16384];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) into->append(buffer, n);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide = widen(name);
  const std::wstring path = widen(get_env("PATH").value_or(""));
  wchar_t found[MAX_PATH * 4];
  const DWORD n = SearchPathW(path.empty() ? nullptr : path.c_str(), wide.c_str(), L".exe",
                              MAX_PATH * 4, found, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return std::nullopt;
  return narrow(std::wstring(found, n));
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty() || argv.front().empty()) throw ProcessError("no program given");
  const auto program = find_program(argv.front());
  if (!program) throw ProcessError("program not found: " + argv.front());

  std::wstring command_line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) command_line += L' ';
    append_quoted(command_line, widen(i == 0 ? *program : argv[i]));
  }
  std::wstring environment_block;
  for (const auto& entry : options.environment ? *options.environment : child_environment()) {
    environment_block += widen(entry);
    environment_block += L'\0';
  }
  environment_block += L'\0';

  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr));
  Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));
  Handle in_parent, in_child, out_parent, out_child, err_parent, err_child;
  if (options.input) make_pipe(in_parent, in_child, true);
  if (options.capture_output) {
    make_pipe(out_parent, out_child, false);
    make_pipe(err_parent, err_child, false);
  }

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = options.input ? in_child.h : null_in.h;
  si.hStdOutput = options.capture_output ? out_child.h : null_out.h;
  si.hStdError = options.capture_output ? err_child.h : null_out.h;

  // The job lets a time-out end the whole tree the child started. It is not kill-on-close: a
  // program a child hands off to (a browser, Explorer) must outlive a normal return.
  Handle job(CreateJobObjectW(nullptr, nullptr));

  // The child inherits its three standard handles and nothing else. Inheriting every
  // inheritable handle would hand it whatever this process got from its own parent (the pipe a
  // caller reads our output through, for one), and that caller would then wait for the child too.
  std::vector<HANDLE> inherited;
  for (const HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
    throw ProcessError("cannot start " + argv.front() + ": " + last_error_text());
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { DeleteProcThreadAttributeList(list); }
  } list_end{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    throw ProcessError("cannot start " + argv.front() + ": " + last_error_text());
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  six.StartupInfo.cb = sizeof(six);
  six.lpAttributeList = attributes;

  PROCESS_INFORMATION pi{};
  const std::wstring application = widen(*program);
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                          EXTENDED_STARTUPINFO_PRESENT,
                      environment_block.data(), nullptr, &six.StartupInfo, &pi)) {
    throw ProcessError("cannot start " + argv.front() + ": " + last_error_text());
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  in_child.reset();
  out_child.reset();
  err_child.reset();

  ProcessResult result;
  std::thread writer, out_reader, err_reader;
  if (options.input) {
    writer = std::thread([&] {
      const std::string& data = *options.input;
      std::size_t offset = 0;
      DWORD n = 0;
      while (offset < data.size() &&
             WriteFile(in_parent.h, data.data() + offset,
                       static_cast<DWORD>(std::min<std::size_t>(data.size() - offset, 1 << 16)), &n,
                       nullptr))
        offset += n;
      in_parent.reset();
    });
  }
  if (options.capture_output) {
    out_reader = std::thread(read_all, out_parent.h, &result.output);
    err_reader = std::thread(read_all, err_parent.h, &result.errors);
  }

  const DWORD wait_ms =
      options.time_limit ? static_cast<DWORD>(options.time_limit->count()) : INFINITE;
  if (WaitForSingleObject(process.h, wait_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    if (!job.h || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
  }
  // A grandchild that outlives the child could keep a pipe open: give the pipe threads a moment,
  // then cancel what is still pending.
  for (std::thread* reader : {&writer, &out_reader, &err_reader}) {
    if (!reader->joinable()) continue;
    const HANDLE h = win32_handle(*reader);
    // Cancelling can miss a thread that has not entered its call yet, hence the repeat.
    for (DWORD wait = 1000; WaitForSingleObject(h, wait) == WAIT_TIMEOUT; wait = 100)
      CancelSynchronousIo(h);
    reader->join();
  }
  DWORD code = 0;
  if (!result.timed_out && GetExitCodeProcess(process.h, &code))
    result.exit_code = static_cast<int>(code);
  return result;
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

bool process_running(long pid) {
  if (pid <= 0) return false;
  const HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace orvane::agent::util
