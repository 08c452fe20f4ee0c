// The library's entry to the loader: parse_ihex, the image of a file of
// Intel HEX (or S-records) an element a byte. A thin wrapper over the one
// path the tool takes (loadImageFile, the image as bytes): it adds no rule.
#pragma once

#include <string>
#include <vector>

#include "image_loader.h"

// loadImageFile with the default options (the image from the lowest base
// of the data records), the image alone, an element a byte. Throws Failure
// as loadImageFile does.
std::vector<unsigned int> parse_ihex(const std::string& inputFile);
