// Writes a program image as C source: a size constant and a byte array.
#pragma once

#include <string>
#include <vector>

// Writes `program` to `outputFile` (created, or cut to zero length) as the C
// array `arrayName` with its size constant `arrayName`Size, CR LF line ends.
// The caller hands the image over (move it in). Throws Failure
// when the file cannot be opened, written or closed.
void writeProgramData(std::vector<unsigned int> program, const std::string& outputFile,
                      const std::string& arrayName);

// Returns the exact text that writeProgramData writes for `program`.
std::string formatProgramData(const std::vector<unsigned int>& program,
                              const std::string& arrayName);
