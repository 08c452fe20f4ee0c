// Helpers the tests share: temporary folders, whole-file I/O, running programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "rules_model.h"

namespace testing_support {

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

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv[0]` (searched on PATH when it has no slash) with the arguments
// that follow, no standard input, and its output captured.
RunResult run(const std::vector<std::string>& argv);

// True when `program` is found on PATH.
bool onPath(const std::string& program);

// One Intel HEX record line with a correct checksum, without a line end.
std::string record(unsigned type, unsigned address, const std::vector<unsigned>& bytes);

}  // namespace testing_support
