// Helpers the tests share: temporary folders, whole-file I/O, running programs.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// POSIX leaves this declaration to the program; start passes it on so that the child gets this
// process's environment.
extern char** environ;
#endif

namespace testing_support {

namespace {

// The command that runs `argv`: a program of this build goes through the
// cross build's emulator, if it has one.
std::vector<std::string> withEmulator(const std::vector<std::string>& argv) {
  const std::string emulator = KESTRABYNE_EMULATOR, binaryDir = KESTRABYNE_BINARY_DIR;
  // Only programs under the build folder are wrapped, so tools found on PATH run directly. The
  // slash keeps a sibling such as build2 from matching build, and the test for an empty argv must
  // come before argv[0] is read.
  if (emulator.empty() || argv.empty() || argv[0].rfind(binaryDir + "/", 0) != 0) return argv;
  std::vector<std::string> command;
  std::stringstream parts(emulator);
  // The emulator's own arguments are separated by '|', so one of them may contain blanks: a|-L|/x
  // y gives three arguments, and the program with its arguments follows them.
  for (std::string part; std::getline(parts, part, '|');) command.push_back(part);
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace

std::filesystem::path makeTempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kestrabyne-test-" + std::to_string(random() % 1000000000));
    // create_directory returns false for a folder that exists already, so true means this call
    // made it and no other test run shares it. A taken name just costs one of the 100 attempts.
    if (std::filesystem::create_directory(dir)) return dir;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

void removeTempDir(const std::filesystem::path& dir) {
  // The error_code overload keeps a failed clean-up from throwing; the error is dropped, and the
  // folder may then stay behind.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps Windows from turning CR LF into LF, which would change the bytes compared.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + utf8Path(path));
  std::ostringstream content;
  // For an empty file this sets the fail bit of content, but str() still gives an empty string, so
  // such a file reads as "".
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here brings a failed write to light; the destructor would swallow the error.
  if (!out.flush()) throw std::runtime_error("cannot write " + utf8Path(path));
}

std::string utf8Path(const std::filesystem::path& path) {
  // u8string gives a std::string in C++17 and a std::u8string in C++20; copying by iterators
  // compiles with both.
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The inverse of utf8Path. Building a path straight from the string would use the system's code
// page on Windows.
std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

namespace {

// What `launch` runs, with its standard output and error sent to the two
// files it is given: the status it returns, and what the files hold.
RunResult captured(
    const std::function<int(const std::string& outPath, const std::string& errPath)>& launch) {
  const std::filesystem::path dir = makeTempDir();
  RunResult result;
  // launch has to return only after the program has ended and both files exist: they are read
  // right afterwards, and readFile throws on a missing one.
  result.status = launch(utf8Path(dir / "out"), utf8Path(dir / "err"));
  result.out = readFile(dir / "out");
  result.err = readFile(dir / "err");
  removeTempDir(dir);
  return result;
}

}  // namespace

#if defined(_WIN32)

namespace {

// One argument as the C runtime splits a command line again.
std::u16string quotedArgument(const std::u16string& arg) {
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three and the quote. Before another character
    // they are copied as they are.
    out.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so backslashes at the end are doubled too; otherwise the last
  // one would escape it and the argument would run on into the next.
  out.append(2 * backslashes, u'\\');
  return out + u"\"";
}

HANDLE openForChild(const std::string& path, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it, even though
  // CreateProcessW is told to pass handles on.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::u16string wide = utf16FromUtf8(path);
  return CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()),
                     write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Runs `argv` with its standard output and error to the two files and
// returns its exit status. A busy wine now and then fails to start a
// process that starts the next time; that is no status of the program, so
// a start is tried a few times, and one that never succeeds throws.
int runWindows(const std::vector<std::string>& argv, const std::string& outPath,
               const std::string& errPath) {
  std::u16string line;
  // CreateProcessW takes one string, not an array, so each argument is quoted and a blank is put
  // between them.
  for (const std::string& arg : argv)
    line += (line.empty() ? u"" : u" ") + quotedArgument(utf16FromUtf8(arg));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = openForChild("NUL", false);
  start.hStdOutput = openForChild(outPath, true);
  start.hStdError = openForChild(errPath, true);
  PROCESS_INFORMATION process{};
  DWORD error = 0;
  bool started = false;
  for (int attempt = 1; attempt <= 5 && !started; ++attempt) {
    // With no application name given, the program is taken from the start of the line. The line
    // must be a writable buffer, because CreateProcessW may change it.
    started = CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                             TRUE, 0, nullptr, nullptr, &start, &process) != 0;
    if (!started) {
      // Read before fprintf and Sleep, whose own system calls could replace the error.
      error = GetLastError();
      std::fprintf(stderr, "note: starting %s failed (Windows error %lu), attempt %d\n",
                   argv[0].c_str(), static_cast<unsigned long>(error), attempt);
      // The pause grows from 200 ms to 1000 ms, so five failed attempts take about 3 seconds
      // before the throw below.
      Sleep(static_cast<DWORD>(200 * attempt));
    }
  }
  DWORD code = 0;
  if (started) {
    // Without the wait the exit code could be read while the program still runs, and its output
    // files would be incomplete.
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // The child has its own copies, so these are closed whether or not it started, and before the
  // throw.
  for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError}) CloseHandle(h);
  if (!started)
    throw std::runtime_error("cannot start " + argv[0] + " (Windows error " +
                             std::to_string(error) + ")");
  return static_cast<int>(code);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv) {
  return captured([&](const std::string& outPath, const std::string& errPath) {
    return runWindows(argv, outPath, errPath);
  });
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ';');) {
    if (!folder.empty() && std::filesystem::exists(pathOf(folder + "\\" + program + ".exe")))
      return true;
  }
  return false;
}

#else

namespace {

// Starts `argv` with its standard input from `input` (/dev/null when it is
// -1; `other`, the pipe's other end, is closed in the child) and its output
// to `outPath` and `errPath`. Returns its process, or -1.
pid_t start(const std::vector<std::string>& argv, int input, int other, const std::string& outPath,
            const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    // The child reads the pipe as its standard input and drops both original ends. Were it to keep
    // the write end, it would hold its own input open and could never see it end.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addclose(&actions, input);
    posix_spawn_file_actions_addclose(&actions, other);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const std::vector<std::string> command = withEmulator(argv);
  // These pointers lead into command, which must therefore live until the spawn call has returned;
  // the array ends with a null pointer, as posix_spawnp requires.
  std::vector<char*> args;
  for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // A failure comes back as the return value, and pid then has no defined value, so it is set to
  // -1 again.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of `pid`, waited for up to `limit`, after which it is
// killed and -1 returned.
int waitUpTo(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    // A program ended by a signal has no exit status and gives -1, just as one that ran out of
    // time does.
    if (waited == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (waited < 0 && errno != EINTR) return -1;
    // The deadline is looked at only after a poll, so even a limit of zero notices a program that
    // has already ended.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // The killed child still has to be collected, or it would remain as a zombie until this process
  // ends.
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv) {
  return captured([&](const std::string& outPath, const std::string& errPath) {
    const pid_t pid = start(argv, -1, -1, outPath, errPath);
    if (pid <= 0) return -1;
    int status = 0;
    pid_t waited = 0;
    // A signal handled by this process can interrupt the wait while the child still runs, so EINTR
    // means wait again and not failure.
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
}

RunResult runFeeding(const std::vector<std::string>& argv, const std::function<void(int)>& feed,
                     std::chrono::milliseconds limit) {
  return captured([&](const std::string& outPath, const std::string& errPath) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    const pid_t pid = start(argv, ends[0], ends[1], outPath, errPath);
    // Only the child may hold the read end: feed then meets a broken pipe once the program is
    // gone, and does not block on a full pipe that nobody reads.
    close(ends[0]);
    int status = -1;
    if (pid > 0) {
      feed(ends[1]);
      status = waitUpTo(pid, limit);
    }
    // Closed only after the wait, so this function does not signal the end of input while the
    // program runs: one that reads on for it is killed at the limit.
    close(ends[1]);
    return status;
  });
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

#endif

std::vector<std::string> targetCommand(const std::vector<std::string>& argv) {
  return withEmulator(argv);
}

// The std::string makes this a comparison of text; two literals compared with != would compare
// their addresses.
bool crossBuild() { return std::string(KESTRABYNE_EMULATOR) != "" || onWindows(); }

std::string summary(const std::string& bytes) {
  unsigned long long sum = 0;
  // The remainder stays below 2^32, so 31 times it fits easily in 64 bits. The bytes 65 and 66
  // give 65 * 31 + 66 = 2081, shown as "2 2081"; order counts, as it would not in a plain sum.
  for (const char b : bytes) sum = (sum * 31u + static_cast<unsigned char>(b)) % 4294967291u;
  return std::to_string(bytes.size()) + " " + std::to_string(sum);
}

}  // namespace testing_support

namespace testing_support {

// A missing tool is returned as a text that says which one, while a tool that runs and fails
// throws; an empty string means that the .elf and .hex files are in dir.
std::string makeCortexMProgram(const std::filesystem::path& dir, const std::string& name) {
  for (const char* tool : {"arm-none-eabi-gcc", "arm-none-eabi-objcopy"}) {
    if (!onPath(tool)) return std::string("no ") + tool + " on PATH (Debian: gcc-arm-none-eabi)";
  }
  // The fixed seed gives the same table on each run and platform, as the standard fixes the output
  // of mt19937.
  std::mt19937 random(0x08004000);
  std::string source = "const unsigned char table[72000] = {";
  for (int k = 0; k < 72000; ++k)
    source += std::to_string(random() & 0xFF) + (k % 32 == 31 ? ",\n" : ",");
  source +=
      "};\n__attribute__((section(\".tail\"), used)) const unsigned char tail[16] = {"
      "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};\n"
      "void _start(void) {\n  for (;;) {\n  }\n}\n";
  writeFile(dir / (name + ".c"), source);
  // The table's 72000 bytes (0x11940) from 0x08004000 reach past 0x08010000, so the HEX file has
  // to change its upper address bits midway. They end near 0x08015940, which leaves a gap of
  // roughly 42 KB before .tail.
  writeFile(dir / (name + ".ld"),
            "ENTRY(_start)\nSECTIONS {\n  .text 0x08004000 : { *(.text*) KEEP(*(.rodata*)) }\n"
            "  .tail 0x08020000 : { KEEP(*(.tail)) }\n}\n");
  const std::string base = utf8Path(dir / name);
  const RunResult cc =
      run({"arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-nostdlib", "-ffreestanding", "-O1",
           "-T", base + ".ld", "-o", base + ".elf", base + ".c"});
  if (cc.status != 0) throw std::runtime_error("arm-none-eabi-gcc failed: " + cc.err);
  const RunResult hex = run({"arm-none-eabi-objcopy", "-O", "ihex", base + ".elf", base + ".hex"});
  if (hex.status != 0) throw std::runtime_error("arm-none-eabi-objcopy failed: " + hex.err);
  return "";
}

}  // namespace testing_support
