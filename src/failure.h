// Failures the tool reports: a message and, for a fault in a file, where.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// A failure reported as one line. what() is that line, less the program's
// name: "error: MESSAGE", "FILE: error: MESSAGE" for a file as a whole, or
// "FILE:LINE:COLUMN: error: MESSAGE" for a place in it. FILE is the name as
// shown, control characters escaped.
// A warning's line, as a Failure's but with "warning:": `line` 0 leaves out
// the line and column.
std::string warningLine(const std::string& file, std::size_t line, std::size_t column,
                        const std::string& message);

// A record's place as the messages name it: "FILE:LINE:COLUMN".
std::string placeText(const std::string& file, std::size_t line, std::size_t column);

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message);
  Failure(const std::string& file, const std::string& message);
  Failure(const std::string& file, std::size_t line, std::size_t column,
          const std::string& message);
};
