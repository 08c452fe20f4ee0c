// The loader's entry as an image of one element a byte, from address 0 by
// default: parse_ihex, for a file of Intel HEX (or S-records).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image_loader.h"

// loadImageFile with the default options, the image alone, an element a
// byte.
std::vector<unsigned int> parse_ihex(const std::string& inputFile);

// The same for the file's content already in memory, as loadImageText.
std::vector<unsigned int> parseIhexText(std::string_view text, const std::string& fileName,
                                        const LoaderKernels& kernels = fastKernels(),
                                        std::size_t blockSize = kReadBlock);
