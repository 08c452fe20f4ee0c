// --strict's rule that no byte is given twice, for every format.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "failure.h"
#include "text.h"

// --strict: which lines gave the bytes so far, to refuse a record that gives
// one again, naming both lines.
class Overlaps {
 public:
  // `addressColumn`: where a record's address begins, for the message.
  explicit Overlaps(std::size_t addressColumn) : column_(addressColumn) {}

  // Takes the bytes [from, to) that line `lineNumber` gives.
  void take(std::uint64_t from, std::uint64_t to, std::size_t lineNumber,
            const std::string& shownName) {
    if (from == to) return;
    if (!pages_.empty()) {
      // Past the runs' bound: a bit a byte.
      if (givenInPages(from, to)) refuse(from, to, lineNumber, shownName);
      giveInPages(from, to);
    } else if (runs_.empty() || from >= runs_.rbegin()->second) {
      // Records mostly follow each other upwards: then nothing is looked up.
      if (!runs_.empty() && from == runs_.rbegin()->second) {
        runs_.rbegin()->second = to;
      } else {
        runs_.emplace_hint(runs_.end(), from, to);
      }
    } else {
      auto next = runs_.upper_bound(from);
      const bool hitsBelow = next != runs_.begin() && std::prev(next)->second > from;
      if (hitsBelow || (next != runs_.end() && next->first < to)) {
        refuse(from, to, lineNumber, shownName);
      }
      if (next != runs_.begin() && std::prev(next)->second == from) {
        auto below = std::prev(next);
        below->second = to;
        if (next != runs_.end() && next->first == to) {
          below->second = next->second;
          runs_.erase(next);
        }
      } else if (next != runs_.end() && next->first == to) {
        const std::uint64_t end = next->second;
        runs_.erase(next);
        runs_.emplace(from, end);
      } else {
        runs_.emplace(from, to);
      }
      if (runs_.size() > kMostRuns) runsToPages();
    }
    // A record of the same length as the ones before it, on the next line
    // and right after them (or right below them, in a file written
    // downwards), joins their span: a file of records in either order keeps
    // one span.
    if (!records_.empty()) {
      Span& last = records_.back();
      const std::uint64_t length = last.to - last.from;
      const bool nextLine =
          length % last.stride == 0 && lineNumber == last.line + length / last.stride;
      if (nextLine && !last.down && from == last.to && to - from <= last.stride) {
        last.to = to;
        return;
      }
      if (nextLine && to == last.from && to - from == last.stride &&
          (last.down || length == last.stride)) {
        last.from = from;
        last.down = true;
        return;
      }
    }
    // Past the bound, a later overlap's message names no earlier line.
    if (records_.size() < kMostSpans) records_.push_back({from, to, lineNumber, to - from, false});
  }

 private:
  // Records on lines from `line` on, one a line, of `stride` bytes each
  // (the last may be shorter), together [from, to): upwards from `from`, or
  // with `down` downwards from `to`.
  struct Span {
    std::uint64_t from, to;
    std::size_t line;
    std::uint64_t stride;
    bool down;
  };
  [[noreturn]] KESTRABYNE_COLD void refuse(std::uint64_t from, std::uint64_t to,
                                           std::size_t lineNumber,
                                           const std::string& shownName) const {
    for (const Span& earlier : records_) {
      if (earlier.from < to && from < earlier.to) {
        // The first of the span's records, in the file's order, that holds
        // a byte of [from, to).
        std::uint64_t k = 0, first = 0;
        if (earlier.down) {
          k = (earlier.to - std::min(to, earlier.to)) / earlier.stride;
          first = earlier.to - (k + 1) * earlier.stride;
        } else {
          k = from > earlier.from ? (from - earlier.from) / earlier.stride : 0;
          first = earlier.from + k * earlier.stride;
        }
        throw Failure(shownName, lineNumber, column_,
                      "data record gives the byte at " + hexNumber(std::max(from, first)) +
                          ", which line " + std::to_string(earlier.line + k) +
                          " gives already (a --strict check)");
      }
    }
    throw Failure(shownName, lineNumber, column_,
                  "data record gives the byte at " + hexNumber(firstGiven(from, to)) +
                      ", which an earlier record gives already (a --strict check)");
  }

  // The bytes given so far are runs in a map while there are few of them,
  // and a bit a byte in pages of 4 KiB beyond (records in no order), so
  // that memory is bounded by the image, not by the count of records.
  static constexpr std::size_t kMostRuns = 1 << 16;
  static constexpr std::size_t kMostSpans = 1 << 17;
  static constexpr unsigned kPageBits = 12;
  using Page = std::array<std::uint64_t, (1u << kPageBits) / 64>;

  Page& pageOf(std::uint64_t address) {
    std::unique_ptr<Page>& page = pages_[address >> kPageBits];
    if (!page) page = std::make_unique<Page>();
    return *page;
  }
  bool givenInPages(std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t at = from; at < to; ++at) {
      const auto page = pages_.find(at >> kPageBits);
      if (page == pages_.end()) {
        at |= (std::uint64_t{1} << kPageBits) - 1;  // the rest of the page
        continue;
      }
      const auto bit = static_cast<std::size_t>(at & ((std::uint64_t{1} << kPageBits) - 1));
      if ((*page->second)[bit / 64] >> (bit % 64) & 1) return true;
    }
    return false;
  }
  void giveInPages(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to; ++at) {
      const auto bit = static_cast<std::size_t>(at & ((std::uint64_t{1} << kPageBits) - 1));
      pageOf(at)[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  void runsToPages() {
    for (const auto& [from, to] : runs_) giveInPages(from, to);
    runs_.clear();
  }
  // The lowest byte of [from, to) given already.
  std::uint64_t firstGiven(std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t at = from; at < to; ++at) {
      if (givenInPages(at, at + 1)) return at;
      const auto run = runs_.upper_bound(at);
      if (run != runs_.begin() && std::prev(run)->second > at) return at;
    }
    return from;
  }
  std::unordered_map<std::uint64_t, std::unique_ptr<Page>> pages_;
  std::size_t column_;
  std::map<std::uint64_t, std::uint64_t> runs_;  // from, to: the bytes given so far, merged
  // Every record taken, for the message, in spans; a deque grows without
  // copying what it holds.
  std::deque<Span> records_;
};
