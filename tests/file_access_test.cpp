// Windows path rules, which every host checks: device names and long paths;
// and on POSIX systems, how outputs are replaced when a rename fails or a
// signal comes in the middle.
#include "file_access.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "outputs.h"
#include "test_support.h"

namespace {

// What this program's own rename, unlink and pathconf below do to the file
// access under test: the first rename or unlink of a name ending in `at`
// is followed by `signal`, or fails with `error` without being done; and
// pathconf on `folder` tells `nameMax`.
struct Trap {
  std::string at;
  int signal = 0;
  int error = 0;
  std::string folder;
  long nameMax = 0;
};
Trap trap;

// Whether `path` springs the trap (once).
bool sprung(const char* path) {
  const std::string_view name(path);
  if (trap.at.empty() || name.size() < trap.at.size() ||
      name.substr(name.size() - trap.at.size()) != trap.at) {
    return false;
  }
  trap.at.clear();
  return true;
}

// Does `call` as the trap says for `path`.
template <typename Call>
int trapped(const char* path, Call&& call) {
  if (!sprung(path)) return call();
  if (trap.error != 0) {
    errno = trap.error;
    return -1;
  }
  const int done = call();
  const int error = errno;
  raise(trap.signal);
  errno = error;
  return done;
}

}  // namespace

// The library's calls land here, ahead of the C library's.
extern "C" int rename(const char* from, const char* to) noexcept {
  return trapped(to, [&] { return renameat(AT_FDCWD, from, AT_FDCWD, to); });
}

extern "C" int unlink(const char* path) noexcept {
  return trapped(path, [&] { return unlinkat(AT_FDCWD, path, 0); });
}

extern "C" long pathconf(const char* path, int name) noexcept {
  if (!trap.folder.empty() && trap.folder == path && name == _PC_NAME_MAX) return trap.nameMax;
  void* found = dlsym(RTLD_NEXT, "pathconf");
  if (found == nullptr) return -1;  // no limit told, as for a file system without one
  long (*real)(const char*, int) = nullptr;
  std::memcpy(&real, &found, sizeof real);
  return real(path, name);
}
#endif

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "file_access_detail.h"
#include "outputs.h"
#include "test_support.h"
#endif

namespace {

TEST(FileAccess, NamesWindowsDevices) {
  const struct {
    std::string path, device;
    bool bare;
  } cases[] = {
      {"aux.c", "AUX", false},
      {"AUX", "AUX", true},
      {"src\\Con.h", "CON", false},
      {"src/prn", "PRN", true},
      {"nul.hex", "NUL", false},
      {"NUL", "NUL", true},
      {"NUL:", "NUL", true},
      {"dir\\nul", "NUL", true},
      {"C:nul", "NUL", true},
      {"com1", "COM1", true},
      {"Com0.txt", "COM0", false},
      {"lpt9.tar.gz", "LPT9", false},
      {"COM\xC2\xB9", "COM\xC2\xB9", true},  // superscript digits
      {"lpt\xC2\xB2.c", "LPT\xC2\xB2", false},
      {"lpt\xC2\xB3", "LPT\xC2\xB3", true},
      {"conin$", "CONIN$", true},
      {"CONOUT$.log", "CONOUT$", false},
      {"aux .c", "AUX", false},  // blanks before the extension
      {"aux..", "AUX", true},    // trailing dots and blanks
      {"con  ", "CON", true},
      {"con . ", "CON", true},
      // Files.
      {"auxx.c", "", false},
      {"com10", "", false},
      {"com", "", false},
      {"lpt\xC2\xB4", "", false},  // an acute accent, no digit
      {"xaux", "", false},
      {" aux", "", false},
      {"aux\\x.c", "", false},  // only the last component counts
      {"", "", false},
      {"dir/", "", false},
      {"con$", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DeviceName name = windowsDeviceName(c.path);
    EXPECT_EQ(name.device, c.device);
    EXPECT_EQ(name.bare, c.bare);
  }
}

TEST(FileAccess, LongPathForms) {
  const struct {
    std::u16string full, extended;
  } cases[] = {
      {u"C:\\fw\\app.hex", u"\\\\?\\C:\\fw\\app.hex"},
      {u"z:\\a", u"\\\\?\\z:\\a"},
      {u"\\\\server\\share\\fw.hex", u"\\\\?\\UNC\\server\\share\\fw.hex"},
      // Already in a device form, or no full path: as they are.
      {u"\\\\?\\C:\\fw\\app.hex", u"\\\\?\\C:\\fw\\app.hex"},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\.\\pipe\\fw", u"\\\\.\\pipe\\fw"},
      {u"fw\\app.hex", u"fw\\app.hex"},
      {u"C:app.hex", u"C:app.hex"},
      {u"1:\\x", u"1:\\x"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extendedLengthPath(c.full), c.extended);
  }
}

// The last name, which the incbin form's C file names its bytes file by:
// no folder and no drive, whatever the path.
TEST(FileAccess, LastNameOfAPath) {
  const struct {
    const char* path;
    const char* last;
  } cases[] = {
      {"fw.c.bin", "fw.c.bin"},
      {"./fw.c.bin", "fw.c.bin"},
      {"/home/me/fw/build/kestrabyne_embed/app/fw.c.bin", "fw.c.bin"},
      {"sub/../fw image.c.bin", "fw image.c.bin"},
#if defined(_WIN32)
      {"C:\\fw\\build\\fw.c.bin", "fw.c.bin"},
      {"C:fw.c.bin", "fw.c.bin"},
      {"\\\\server\\share\\fw.c.bin", "fw.c.bin"},
#else
      {"a\\b.c.bin", "a\\b.c.bin"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(lastName(c.path), c.last) << c.path;
}

#if !defined(_WIN32)
class Replacing : public testing_support::TempDirTest {
 protected:
  void TearDown() override {
    trap = {};
    TempDirTest::TearDown();
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // a.c, b.c and c.c, holding "old" or "new" (each its name's).
  std::vector<Output> outputs() const {
    std::vector<Output> all;
    for (const char* name : {"a.c", "b.c", "c.c"}) {
      all.push_back({path(name), wholeText(texts_.emplace_back(std::string("new ") + name))});
    }
    return all;
  }
  void writeOld() const {
    for (const char* name : {"a.c", "b.c", "c.c"}) {
      testing_support::writeFile(dir_ / name, std::string("old ") + name);
    }
  }
  // What the three hold: "old" or "new" where all agree, else "mixed".
  std::string held() const {
    std::string all;
    for (const char* name : {"a.c", "b.c", "c.c"}) {
      const std::string text = testing_support::readFile(dir_ / name);
      const std::string age = text.substr(0, text.find(' '));
      if (all.empty()) all = age;
      if (age != all || text != age + " " + name) return "mixed";
    }
    return all;
  }
  // The temporary files and backups left in the folder.
  std::vector<std::string> leftBehind() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".kestrabyne-") != std::string::npos) left.push_back(name);
    }
    return left;
  }
  mutable std::deque<std::string> texts_;
};

// Whether a forked child runs here: under some user-mode emulators (qemu's
// i386 one among them) the child of fork() spins before its first step.
bool forkedChildRuns() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child < 0) return false;
  for (int tries = 0; tries < 200; ++tries) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status);
    usleep(50 * 1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}

// A signal that ends the run in its last steps leaves every output old or
// every one new: up to the last rename the handler puts them all back, and
// once the backups go, none.
TEST_F(Replacing, ASignalLeavesAllOldOrAllNew) {
  const struct {
    const char* name;
    std::string at;  // the rename's target, or "~" for the first backup's removal
    int signal;
    std::string held;
  } cases[] = {
      {"SIGTERM at the first rename", "a.c", SIGTERM, "old"},
      {"SIGINT at the second rename", "b.c", SIGINT, "old"},
      {"SIGHUP at the last rename", "c.c", SIGHUP, "old"},
      {"SIGTERM at the first backup's removal", "~", SIGTERM, "new"},
      {"SIGINT at the first backup's removal", "~", SIGINT, "new"},
  };
  if (!forkedChildRuns()) {
    GTEST_SKIP() << "cannot run here: a forked child does not run under this emulator";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeOld();
    const std::vector<Output> all = outputs();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      trap.at = c.at;
      trap.signal = c.signal;
      try {
        writeOutputs(all);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(held(), c.held);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// A rename the system refuses leaves no temporary file: by permission, the
// output is then written in place; for any other reason, the run fails and
// puts back what it replaced.
TEST_F(Replacing, ARefusedRenameLeavesNoTemporaryFile) {
  const struct {
    int error;
    std::string failure, held;
  } cases[] = {
      {EACCES, "", "new"},
      {EIO, "error: cannot replace '" + path("b.c") + "': Input/output error", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    writeOld();
    trap.at = "b.c";
    trap.error = c.error;
    const std::vector<Output> all = outputs();
    EXPECT_EQ(testing_support::failureOf([&] { writeOutputs(all); }), c.failure);
    EXPECT_EQ(held(), c.held);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// A name longer than the folder's file system takes fails before anything
// is written, with the reason the system would give.
TEST_F(Replacing, ANameTooLongForTheFolder) {
  trap.folder = dir_.string() + "/";
  trap.nameMax = 8;
  errno = 0;
  EXPECT_EQ(testing_support::failureOf([&] { stageFile(path("a-longer-name.c"), wholeText("x")); }),
            "error: cannot open '" + path("a-longer-name.c") + "' for writing: File name too long");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(path("a-longer-name.c")));
}
#endif

#if defined(_WIN32)
namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

// A console event ends the run from a thread of its own, as Windows runs the
// handler, in a process of its own (a death test, which runs the test again
// from its start): the folder the files go in is the first run's, handed on
// through the environment.
class ConsoleEvents : public testing_support::TempDirTest {
 protected:
  static constexpr const char* kFolder = "KESTRABYNE_CONSOLE_EVENT_DIR";
  void TearDown() override {
    _putenv_s(kFolder, "");  // which removes it
    TempDirTest::TearDown();
  }
  fs::path folder() {
    if (const char* given = std::getenv(kFolder)) return given;
    _putenv_s(kFolder, dir_.string().c_str());
    return dir_;
  }
  static std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> held;
    for (const auto& entry : fs::directory_iterator(dir)) {
      held.insert(entry.path().filename().string());
    }
    return held;
  }
};

const auto kEnded = testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT));

// Wherever the event comes, the temporary files go and the outputs are all
// old (those replaced put back, one made where none stood removed) or, once
// their backups are being dropped, all new.
TEST_F(ConsoleEvents, LeaveTheOutputsAllOldOrAllNew) {
  const struct {
    const char* name;
    bool midText;  // the event comes while the second temporary file is written
    int replaced;  // outputs replaced before the event
    int dropped;   // backups dropped before it
    bool allNew;
  } cases[] = {
      {"while a temporary file is written", true, 0, 0, false},
      {"both staged", false, 0, 0, false},
      {"one output replaced", false, 1, 0, false},
      {"both replaced", false, 2, 0, false},
      {"one backup dropped", false, 2, 1, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder() / std::to_string(k++);
    fs::create_directories(dir);
    const std::string old = (dir / "old.c").string(), made = (dir / "made.h").string();
    writeFile(old, "old\n");
    const auto interrupted = [&] {
      const OutputText text = wholeText("new\n");
      const OutputText cut = [&](const PieceSink& sink) {
        if (!sink("ne")) return false;
        if (c.midText) std::thread(file_access_detail::endRunOnConsoleEvent).join();
        return sink("w\n");
      };
      StagedFile files[] = {stageFile(old, text), stageFile(made, cut)};
      for (int i = 0; i < c.replaced; ++i) replaceFile(files[i]);
      for (int i = 0; i < c.dropped; ++i) dropBackup(files[i]);
      std::thread(file_access_detail::endRunOnConsoleEvent).join();
    };
    EXPECT_EXIT(interrupted(), kEnded, "");
    if (c.allNew) {
      EXPECT_EQ(names(dir), (std::set<std::string>{"made.h", "old.c"}));
      EXPECT_EQ(readFile(old), "new\n");
      EXPECT_EQ(readFile(made), "new\n");
    } else {
      EXPECT_EQ(names(dir), std::set<std::string>{"old.c"});
      EXPECT_EQ(readFile(old), "old\n");
    }
  }
}

// The event meets runs that go on writing, at whatever step they have
// reached after the text's Nth piece (a run makes some 130: both outputs'
// first piece to compare, then 64 for each): it holds the run still while it
// cleans, so that the two outputs hold one run's text and nothing else is
// left, also where a temporary file was still being written.
TEST_F(ConsoleEvents, HoldTheRunStillWhileTheyClean) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    // Seen there: the thread that ends the process waits forever on a lock
    // of wine's own that the busy thread it killed held.
    GTEST_SKIP() << "under wine, TerminateProcess from a second thread can hang while the "
                    "first is busy";
  }
  constexpr int kPieces = 64;
  const auto whole = [](char letter) { return std::string(std::size_t{4096} * kPieces, letter); };
  for (const long after : {1, 32, 64, 66, 100, 129, 131, 200, 262, 400}) {
    SCOPED_TRACE(after);
    const fs::path dir = folder() / std::to_string(after);
    fs::create_directories(dir);
    const fs::path first = dir / "fw.c", second = dir / "fw.h";
    writeFile(first, whole('A'));
    writeFile(second, whole('A'));
    const auto interrupted = [&] {
      std::atomic<long> pieces{0};
      std::thread event([&] {
        while (pieces < after) std::this_thread::yield();
        file_access_detail::endRunOnConsoleEvent();
      });
      for (int run = 1;; ++run) {
        const std::string piece(4096, run % 2 ? 'B' : 'A');
        const OutputText text = [&](const PieceSink& sink) {
          for (int i = 0; i < kPieces; ++i) {
            ++pieces;
            if (!sink(piece)) return false;
          }
          return true;
        };
        writeOutputs({{first.string(), text}, {second.string(), text}});
      }
    };
    EXPECT_EXIT(interrupted(), kEnded, "");
    EXPECT_EQ(names(dir), (std::set<std::string>{"fw.c", "fw.h"}));
    const std::string held = readFile(first);
    EXPECT_TRUE(held == whole('A') || held == whole('B'));
    EXPECT_EQ(readFile(second), held);
  }
}
#endif

}  // namespace
