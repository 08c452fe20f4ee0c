// Failures: the one place that writes a location and "error:".
#include "failure.h"

namespace {

std::string located(const std::string& where, const std::string& message) {
  return where + (where.empty() ? "" : ": ") + "error: " + message;
}

}  // namespace

Failure::Failure(const std::string& message) : std::runtime_error(located("", message)) {}

Failure::Failure(const std::string& file, const std::string& message)
    : std::runtime_error(located(file, message)) {}

Failure::Failure(const std::string& file, std::size_t line, std::size_t column,
                 const std::string& message)
    : std::runtime_error(
          located(file + ":" + std::to_string(line) + ":" + std::to_string(column), message)) {}
