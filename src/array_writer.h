// Writes a program image as C source: a size constant and a byte array.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Writes `program` to `outputFile` as the C array `arrayName` with its size
// constant `arrayName`Size, CR LF line ends; an existing file is replaced
// only once the new text is written whole (writeOutputs). The caller
// hands the image over (move it in). Throws Failure when the file cannot be
// written.
void writeProgramData(std::vector<unsigned int> program, const std::string& outputFile,
                      const std::string& arrayName);

// Returns the exact text that writeProgramData writes for `program`.
std::string formatProgramData(const std::vector<unsigned int>& program,
                              const std::string& arrayName);

// The same text in a buffer of its own, for a caller that writes it with
// other files.
struct ProgramText {
  std::unique_ptr<char[]> data;
  std::size_t size;
  std::string_view view() const { return {data.get(), size}; }
};
ProgramText programText(const std::vector<unsigned int>& program, const std::string& arrayName);
