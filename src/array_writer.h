// Writes a program image as C source: a size constant and a byte array.
// The library's entry is writeProgramData, a thin wrapper over the one path
// the tool takes (arrayText through writeOutputs, the array form).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "header_writer.h"
#include "image.h"
#include "output_text.h"

// The array's text is made and handed on in pieces of at most this many
// bytes (and the header lines, which the name makes as long as it is).
constexpr std::size_t kArrayPiece = std::size_t{1} << 20;

// The text of the C array `arrayName` holding `bytes`, with its size
// constant `arrayName`Size, CR LF line ends, made piece by piece as it is
// written; `bytes` and `arrayName` must outlive it. With `word`'s words, the
// values are uint16_t or uint32_t of 2 or 4 bytes each, and Size counts them;
// `bytes` must make whole words.
OutputText arrayText(std::string_view bytes, const std::string& arrayName,
                     const WordForm& word = {});

// With --split: the text of one array `arrayName`_regionK for each of
// `regions`, parts of `bytes`, then the table `arrayName`_regions of their
// addresses, lengths (and with `packed`, lengths unpacked) and bytes,
// `arrayName`_regionCount and `arrayName`Size,
// the bytes of all (with `word`, the words of all, each region's whole
// words of its bytes); every one must outlive it.
OutputText regionsText(std::string_view bytes, const std::vector<Region>& regions,
                       const std::string& arrayName, bool packed, const WordForm& word = {});

// Puts the C text of the table of `regions` and its counts into `out`, as
// regionsText and the incbin form end; with `packed` (--compress), each
// entry holds its region's length unpacked too. False when the sink stopped
// the text. With `word`, the table points to the regions' words.
bool putRegionTable(GatheredPieces& out, const std::vector<Region>& regions,
                    const std::string& arrayName, bool packed, const WordForm& word = {});

// Writes `program`, one byte an element, to `outputFile` as the tool writes
// the array form (arrayText, through writeOutputs), adding no rule of its own;
// an existing file is replaced only once the new text is written whole
// (writeOutputs). The caller hands the image over (move it in). Throws
// Failure when an element holds more than a byte, or when the file cannot
// be written.
void writeProgramData(std::vector<unsigned int> program, const std::string& outputFile,
                      const std::string& arrayName);
