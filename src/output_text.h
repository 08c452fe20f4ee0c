// An output's text made piece by piece as it is written, so that a large
// one is never held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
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

// The pieces gathered before they go on: a text of many small parts (a
// region's lines, its macros) reaches the sink in pieces of about
// kGathered bytes, one write each, and is never held whole; a large part
// goes on as it is. put() returns false once the sink has stopped the text;
// flush() hands on what is left.
struct GatheredPieces {
  static constexpr std::size_t kGathered = std::size_t{1} << 20;
  const PieceSink& sink;
  std::string held;
  bool stopped = false;

  explicit GatheredPieces(const PieceSink& to) : sink(to) {}
  bool put(std::string_view piece) {
    if (stopped) return false;
    if (piece.size() >= kGathered / 4) {
      if (!flush()) return false;
      stopped = !sink(piece);
      return !stopped;
    }
    held += piece;
    return held.size() < kGathered || flush();
  }
  bool flush() {
    if (!stopped && !held.empty()) stopped = !sink(held);
    held.clear();
    return !stopped;
  }
};
