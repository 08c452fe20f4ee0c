// Writes the facts file (--facts): what a run wrote, for the build script
// that ran it, so that no script reads them back out of the C text.
#pragma once

#include <string>

#include "header_writer.h"

// The facts of `facts`, one `key=value` a line (LF), the numbers in
// decimal, after a line of comment (`#`): `compression` (none, lz4 or
// deflate), `length` (the bytes the array holds, NAME_LENGTH: with
// --compress the payload's), `image_length` (the image's, unpacked) and
// `start`; with --split, `regions` and each region K's `regionK_start`,
// `regionK_length` and `regionK_image_length` alike. CMake reads the lines
// with file(STRINGS), Make with `include`, a shell with `.`.
std::string factsText(const HeaderFacts& facts);
