// Files by UTF-8 name on every platform: opening, reading, and telling
// whether two names are one file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens `path` for reading. Throws std::runtime_error "error: cannot open
// 'PATH' for reading: REASON", also when it names a directory.
int openForReading(const std::string& path);

// Reads into `into` what one read gives, at most `room` bytes: a regular
// file fills it, a pipe or terminal gives what it holds. Returns 0 at the
// end. Throws std::runtime_error "error: cannot read 'PATH': REASON".
std::size_t readSome(int file, char* into, std::size_t room, const std::string& path);

void closeFile(int file);

// Opens `path` for writing, created or cut to zero length. Throws
// std::runtime_error "error: cannot open 'PATH' for writing: REASON".
std::FILE* openForWriting(const std::string& path);

// Throws std::runtime_error when `output` names the file `input` names, by
// any spelling or link and whatever kind of file it is, or when that cannot
// be told; a missing `output` is never the input.
void refuseSameFile(const std::string& input, const std::string& output);
