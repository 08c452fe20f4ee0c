// Failures: the one place that writes a location and "error:".
#include "failure.h"

namespace {

// An empty `where` also drops the separator: "" and "bad" give "error: bad", while "a.c" and "bad"
// give "a.c: error: bad".
std::string located(const std::string& where, const std::string& message,
                    const char* kind = "error: ") {
  return where + (where.empty() ? "" : ": ") + kind + message;
}

}  // namespace

std::string placeText(const std::string& file, std::size_t line, std::size_t column) {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string warningLine(const std::string& file, std::size_t line, std::size_t column,
                        const std::string& message) {
  return located(line == 0 ? file : placeText(file, line, column), message, "warning: ");
}

Failure::Failure(const std::string& message) : std::runtime_error(located("", message)) {}

Failure::Failure(const std::string& file, const std::string& message)
    : std::runtime_error(located(file, message)) {}

Failure::Failure(const std::string& file, std::size_t line, std::size_t column,
                 const std::string& message)
    : std::runtime_error(located(placeText(file, line, column), message)) {}
