// The object form: the image's bytes in a relocatable object the tool
// writes itself (OUTPUT.o), and C source holding the rest.
#pragma once

#include <string>
#include <vector>

#include "elf_object.h"
#include "header_writer.h"
#include "image.h"
#include "object_model.h"
#include "output_text.h"

// The object file of the C file `outputFile`: its name with ".o" added, as
// bytesFileOf names the incbin form's bytes file, or ".obj" where the model
// `objectLike` is named so (MSVC's objects).
std::string objectFileOf(const std::string& outputFile, const std::string& objectLike);

// The arrays of `image` (of a RegionSet, one a region, NAME_regionK) for
// `model`'s target, in the section and with the alignment of `attributes`:
// the section as the other forms name it (.rdata on COFF), aligned at
// least as defaultAlignment. They view `image`, which must outlive them.
std::vector<ObjectArray> objectArrays(const ObjectModel& model, const FlatImage& image,
                                      const std::string& arrayName,
                                      const HeaderAttributes& attributes);
std::vector<ObjectArray> objectArrays(const ObjectModel& model, const RegionSet& image,
                                      const std::string& arrayName,
                                      const HeaderAttributes& attributes);

// The object of `arrays` in `model`'s format (ELF or COFF); see
// elfObjectText and coffObjectText.
OutputText objectText(const ObjectModel& model, std::vector<ObjectArray> arrays);

// The C source beside the object: the arrays' declarations, of a RegionSet
// the region table and its count, and `arrayName`Size. It names no file,
// so that it reads the same wherever it is made. CR LF line ends, as the
// array's. `image` and `arrayName` must outlive it.
OutputText objectCText(const FlatImage& image, const std::string& arrayName, bool packed);
OutputText objectCText(const RegionSet& image, const std::string& arrayName, bool packed);
