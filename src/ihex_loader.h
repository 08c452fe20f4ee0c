// Reads an Intel HEX file into the flat program image that starts at address 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "loader_kernels.h"

// Returns the image of the Intel HEX file at `inputFile`: element i is the byte
// at address i, from 0 to the furthest end any data record reaches, 0x00 where
// no record gives a byte. Throws std::runtime_error with a one-line message
// ("FILE:LINE:COLUMN: error: ..." for a bad record) when the file cannot be
// read or holds a record it cannot use.
std::vector<unsigned int> parse_ihex(const std::string& inputFile);

// Same as parse_ihex, for the file's content already in memory; `fileName`
// only names it in error messages. The tests choose the inner loops.
std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName,
                                        const LoaderKernels& kernels = fastKernels());
