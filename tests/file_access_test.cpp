// Windows path rules, which every host checks: device names and long paths.
#include "file_access.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// A relative name made full: the current folder, '/', the name, and not a
// byte more (the assembler and the same-file checks take it as it is).
TEST(FileAccess, FullPathOfARelativeName) {
  std::string folder = std::filesystem::current_path().generic_u8string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const std::string name : {"fw.c", "./fw.c", "sub/fw.c"}) {
    SCOPED_TRACE(name);
    const std::string full = fullPath(name);
    EXPECT_EQ(full, folder + (name.rfind("./", 0) == 0 ? name.substr(2) : name));
    EXPECT_EQ(full.find('\0'), std::string::npos);
  }
}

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
