// An output's text made piece by piece as it is written, so that a large
// one is never held whole.
#pragma once

#include <functional>
#include <string_view>

// Takes the next piece of a text; false asks that no more be made.
using PieceSink = std::function<bool(std::string_view piece)>;

// Hands a whole text to the sink, in order, in pieces; returns false when
// the sink stopped it.
using OutputText = std::function<bool(const PieceSink& sink)>;

// A text held whole already, handed on as one piece; `text` must outlive it.
inline OutputText wholeText(std::string_view text) {
  return [text](const PieceSink& sink) { return sink(text); };
}
