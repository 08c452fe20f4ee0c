// Helpers the tests share: temporary folders, whole-file I/O, running programs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_record.h"
#include "rules_model.h"

namespace testing_support {

// An image's bytes from their values, each below 256.
inline std::string bytesOf(const std::vector<unsigned int>& values) {
  std::string bytes;
  for (const unsigned int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// The message of the std::runtime_error that `call` throws, or "" if it
// returns.
template <typename Call>
std::string failureOf(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A fresh folder for one test, removed again by removeTempDir.
std::filesystem::path makeTempDir();
void removeTempDir(const std::filesystem::path& dir);

// A test with a fresh folder of its own, dir_, removed again after it.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = makeTempDir(); }
  void TearDown() override {
    if (!dir_.empty()) removeTempDir(dir_);
  }
  std::filesystem::path dir_;
};

std::string readFile(const std::filesystem::path& path);
// A path as UTF-8 on every system, and the path a UTF-8 name names.
std::string utf8Path(const std::filesystem::path& path);
std::filesystem::path pathOf(const std::string& utf8);
void writeFile(const std::filesystem::path& path, const std::string& content);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv[0]` (searched on PATH when it has no slash) with the arguments
// that follow, no standard input, and its output captured; a program of this
// build runs through the cross build's emulator. On Windows, a program that
// cannot be started throws std::runtime_error with Windows' error.
RunResult run(const std::vector<std::string>& argv);

#if !defined(_WIN32)
// run() with the standard input a pipe that `feed` writes to while the
// program runs. The pipe stays open until the program ends, so that one that
// waits for more input is still waiting after `limit`: it is then killed,
// and the status is -1.
RunResult runFeeding(const std::vector<std::string>& argv, const std::function<void(int)>& feed,
                     std::chrono::milliseconds limit);
#endif

// True when `program` is found on PATH.
bool onPath(const std::string& program);

// The command that runs `argv` when its program is one of this build's: in a
// cross build, through the emulator.
std::vector<std::string> targetCommand(const std::vector<std::string>& argv);

constexpr bool onWindows() {
#if defined(_WIN32)
  return true;
#else
  return false;
#endif
}

// True when the tests run through wine or qemu, where the host's own tools
// (a shell, compilers, signals and limits) do not meet the program under test.
bool crossBuild();

// "LENGTH CHECKSUM" of `bytes`, as the test programs that read an embedded
// image print it.
std::string summary(const std::string& bytes);

// Builds NAME.elf and, as objcopy writes it, NAME.hex in `dir`: a Cortex-M
// program of 72,000 bytes of random data linked at 0x08004000 and a 16-byte
// table at 0x08020000, so that the file runs under three linear bases with
// a gap. Returns "" when made, or which tool is missing (for GTEST_SKIP());
// throws std::runtime_error when a tool fails.
std::string makeCortexMProgram(const std::filesystem::path& dir, const std::string& name);

}  // namespace testing_support
