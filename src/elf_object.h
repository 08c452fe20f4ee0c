// Writes the relocatable ELF object of --format=object: the arrays' bytes
// as read-only data, each with its global symbol, for the model's target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "object_model.h"
#include "output_text.h"

// One array of the object: its symbol `name`, its `bytes`, the section
// that holds them and that section's alignment.
struct ObjectArray {
  std::string name;
  std::string_view bytes;
  std::string section;
  std::uint64_t align = 1;
};

// The alignment the arrays take on `model`'s target where none is asked:
// at least what its compilers give the array form (32 on x86, 16 on other
// 64-bit targets, a word where loads take one; AVR has none).
std::uint64_t defaultAlignment(const ObjectModel& model);

// The object holding `arrays` for `model`'s target: its class, byte order,
// machine, flags and OS/ABI, and the sections copied from it; made piece
// by piece as it is written, each array's bytes as they are. `model` and
// the arrays' bytes must outlive it. Throws Failure where the arrays need
// more sections than one object holds.
OutputText elfObjectText(const ObjectModel& model, std::vector<ObjectArray> arrays);
