// Writes the COFF object of --format=object (Windows: MinGW and MSVC's
// linkers): the arrays' bytes as read-only data, each with its external
// symbol, for the model's machine.
#pragma once

#include <vector>

#include "elf_object.h"
#include "object_model.h"
#include "output_text.h"

// The most a COFF section's alignment may be.
constexpr std::uint64_t kMostCoffAlignment = 8192;

// The object holding `arrays` for `model`'s machine (x86-64, i386, ARM64),
// with @feat.00 as the model's (on i386 at least /safeseh's, which an
// object without code meets); made piece by piece as it is written, each
// array's bytes as they are. Its time stamp is 0, so that the same inputs
// give the same object. `model` and the arrays' bytes must outlive it.
// Throws Failure for an alignment past kMostCoffAlignment or more arrays
// than one object holds.
OutputText coffObjectText(const ObjectModel& model, std::vector<ObjectArray> arrays);
