// Intel HEX and S-record writers: each record made into one buffer through
// a table of digit pairs, the buffer handed on when it is nearly full.
#include "record_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The two digits of every byte value.
constexpr std::array<std::array<char, 2>, 256> pairTable() {
  std::array<std::array<char, 2>, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = {kDigits[v >> 4], kDigits[v & 0xF]};
  return table;
}
constexpr auto kPairs = pairTable();

constexpr std::size_t kPiece = std::size_t{1} << 20;
// The longest record: a type, 255 bytes besides the count as digits, CR LF.
constexpr std::size_t kLongestRecord = 2 + 2 * 256 + 2;

// A buffer of records, handed to the sink a piece at a time. Each record is
// begun, given its bytes (which its checksum sums) and ended.
class RecordBuffer {
 public:
  explicit RecordBuffer(const PieceSink& sink)
      : sink_(sink), buffer_(new char[kPiece + kLongestRecord]), out_(buffer_.get()) {}

  // Starts a record with `lead` ("S3" or ":"); false when the sink stopped.
  bool begin(const char* lead) {
    if (out_ - buffer_.get() >= static_cast<std::ptrdiff_t>(kPiece) && !flush()) return false;
    out_ = std::copy(lead, lead + std::strlen(lead), out_);
    sum_ = 0;
    return true;
  }
  void put(unsigned value) {
    std::memcpy(out_, kPairs[value].data(), 2);
    out_ += 2;
    sum_ += value;
  }
  void put(const unsigned char* bytes, std::size_t count) {
    unsigned sum = 0;
    char* out = out_;
    for (std::size_t k = 0; k < count; ++k) {
      std::memcpy(out + 2 * k, kPairs[bytes[k]].data(), 2);
      sum += bytes[k];
    }
    out_ = out + 2 * count;
    sum_ += sum;
  }
  // Big-endian, `count` bytes of `value`.
  void putNumber(std::uint64_t value, unsigned count) {
    for (unsigned k = count; k-- > 0;) put(static_cast<unsigned>(value >> (8 * k)) & 0xFF);
  }
  // The checksum that makes the record's bytes sum to 0 (Intel HEX) or to
  // 0xFF (S-records), then the line end.
  void end(bool ones) {
    const unsigned checksum = (ones ? ~sum_ : 0x100 - (sum_ & 0xFF)) & 0xFF;
    std::memcpy(out_, kPairs[checksum].data(), 2);
    std::memcpy(out_ + 2, "\r\n", 2);
    out_ += 4;
  }
  bool flush() {
    const std::size_t size = static_cast<std::size_t>(out_ - buffer_.get());
    out_ = buffer_.get();
    return size == 0 || sink_({buffer_.get(), size});
  }

 private:
  const PieceSink& sink_;
  std::unique_ptr<char[]> buffer_;
  char* out_;
  unsigned sum_ = 0;
};

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool writeIhex(const std::vector<Span>& spans, const EntryAddress& entry, unsigned recordBytes,
               const PieceSink& sink) {
  RecordBuffer out(sink);
  // The upper half of the address in force: 0 until an 04 record says otherwise.
  std::uint64_t upper = 0;
  for (const Span& span : spans) {
    const unsigned char* bytes = bytesOf(span.bytes);
    std::size_t done = 0;
    while (done < span.bytes.size()) {
      const std::uint64_t address = span.address + done;
      if (address >> 16 != upper) {
        upper = address >> 16;
        if (!out.begin(":")) return false;
        out.put(0x02);
        out.putNumber(0, 2);
        out.put(0x04);
        out.putNumber(upper, 2);
        out.end(false);
      }
      // Never across a 64 KiB boundary, which the 16-bit address cannot pass.
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(
          {recordBytes, span.bytes.size() - done, 0x10000 - (address & 0xFFFF)}));
      if (!out.begin(":")) return false;
      out.put(static_cast<unsigned>(count));
      out.putNumber(address & 0xFFFF, 2);
      out.put(0x00);
      out.put(bytes + done, count);
      out.end(false);
      done += count;
    }
  }
  if (entry.given) {
    if (!out.begin(":")) return false;
    out.put(0x04);
    out.putNumber(0, 2);
    out.put(entry.segment ? 0x03 : 0x05);
    out.putNumber(entry.value, 4);
    out.end(false);
  }
  if (!out.begin(":00000001FF\r\n")) return false;
  return out.flush();
}

bool writeSrec(const std::vector<Span>& spans, const EntryAddress& entry, unsigned recordBytes,
               const std::string& name, const PieceSink& sink) {
  RecordBuffer out(sink);
  const unsigned width = srecAddressBytes(spans, entry);
  const std::string_view header = std::string_view(name).substr(0, 252);
  if (!out.begin("S0")) return false;
  out.put(static_cast<unsigned>(header.size()) + 3);
  out.putNumber(0, 2);
  out.put(bytesOf(header), header.size());
  out.end(true);
  const char* lead = width == 2 ? "S1" : width == 3 ? "S2" : "S3";
  std::uint64_t records = 0;
  for (const Span& span : spans) {
    const unsigned char* bytes = bytesOf(span.bytes);
    for (std::size_t done = 0; done < span.bytes.size(); ++records) {
      const std::size_t count = std::min<std::size_t>(recordBytes, span.bytes.size() - done);
      if (!out.begin(lead)) return false;
      out.put(static_cast<unsigned>(count + width + 1));
      out.putNumber(span.address + done, width);
      out.put(bytes + done, count);
      out.end(true);
      done += count;
    }
  }
  // A count the S6 record's 24 bits cannot hold is left out, as the format allows.
  if (records <= 0xFFFFFF) {
    const unsigned countBytes = records <= 0xFFFF ? 2 : 3;
    if (!out.begin(countBytes == 2 ? "S5" : "S6")) return false;
    out.put(countBytes + 1);
    out.putNumber(records, countBytes);
    out.end(true);
  }
  if (!out.begin(width == 2 ? "S9" : width == 3 ? "S8" : "S7")) return false;
  out.put(width + 1);
  out.putNumber(entry.given ? entry.linear() : 0, width);
  out.end(true);
  return out.flush();
}

}  // namespace

unsigned srecAddressBytes(const std::vector<Span>& spans, const EntryAddress& entry) {
  std::uint64_t highest = entry.given ? entry.linear() : 0;
  for (const Span& span : spans) {
    if (!span.bytes.empty()) highest = std::max(highest, span.address + span.bytes.size() - 1);
  }
  return highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
}

OutputText ihexText(std::vector<Span> spans, EntryAddress entry, unsigned recordBytes) {
  return [spans = std::move(spans), entry, recordBytes](const PieceSink& sink) {
    return writeIhex(spans, entry, recordBytes, sink);
  };
}

OutputText srecText(std::vector<Span> spans, EntryAddress entry, unsigned recordBytes,
                    std::string name) {
  return [spans = std::move(spans), entry, recordBytes, name = std::move(name)](
             const PieceSink& sink) { return writeSrec(spans, entry, recordBytes, name, sink); };
}
