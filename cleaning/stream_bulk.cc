#include "cleaning/stream_bulk.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cleaning/helpers.h"

namespace varnholt {
namespace {

constexpr std::size_t kHeaderSize = kSpawnHeader.size();
static_assert(kHeaderSize == 26, "the header test below compares four words of eight bytes");

// The header and, for its letters only, the bit that tells a letter's cases apart: a byte
// equals a header letter up-cased exactly when the two agree with that bit set in both.
struct HeaderWords {
  char text[kHeaderSize];
  char fold[kHeaderSize];
};

constexpr HeaderWords MakeHeaderWords() {
  HeaderWords w{};
  for (std::size_t i = 0; i < kHeaderSize; ++i) {
    const char c = kSpawnHeader[i];
    w.fold[i] = (c >= 'A' && c <= 'Z') ? char{0x20} : char{0};
    w.text[i] = static_cast<char>(c | w.fold[i]);
  }
  return w;
}

constexpr HeaderWords kHeaderWords = MakeHeaderWords();

std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The 26 bytes at p are the header, case-blind.
bool HeaderWordsAt(const char* p) {
  // Spelt out, not looped: the words of the header then become constants in the code.
  auto differs = [p](std::size_t at) {
    return (Word(p + at) | Word(kHeaderWords.fold + at)) ^ Word(kHeaderWords.text + at);
  };
  return (differs(0) | differs(8) | differs(16) | differs(18)) == 0;
}

}  // namespace

bool IsSpawnHeader(std::string_view line) {
  return line.size() == kHeaderSize && HeaderWordsAt(line.data());
}

namespace {

// The 28 bytes at p are the header and CR LF.
bool HeaderAt(const char* p) {
  return p[kHeaderSize] == '\r' && p[kHeaderSize + 1] == '\n' && HeaderWordsAt(p);
}

// The line's bytes without its CRs are the header (line: before its LF).
bool HeaderWithoutCr(std::string_view line) {
  char kept[kHeaderSize];
  std::size_t n = 0;
  for (char c : line) {
    if (c == '\r') continue;
    if (n == kHeaderSize) return false;
    kept[n++] = c;
  }
  return IsSpawnHeader({kept, n});
}

// Bits of a mask from position from (0..63) on.
std::uint64_t From(std::uint64_t mask, std::size_t from) {
  return mask & (~std::uint64_t{0} << from);
}

std::uint64_t Below(std::uint64_t mask, std::size_t upto) {
  return upto == 0 ? 0 : mask & (~std::uint64_t{0} >> (64 - upto));
}

// The pass over one buffer. Positions are offsets into bytes; "limit" ends the last
// whole line.
class Pass {
 public:
  Pass(std::string_view bytes, std::size_t limit, LineScan& scan)
      : p_(bytes.data()), limit_(limit), scan_(scan) {}

  // The first LF at or after from; there is one before limit_.
  std::size_t NextLf(std::size_t from) {
    std::size_t b = from / 64;
    std::uint64_t m = From(scan_.Block(b).lf, from % 64);
    while (m == 0) m = scan_.Block(++b).lf;
    return b * 64 + static_cast<std::size_t>(std::countr_zero(m));
  }

  std::int64_t LinesBefore(std::size_t at) {
    if (at == 0) return 0;
    const ScanBlock& b = scan_.Block((at - 1) / 64);
    return static_cast<std::int64_t>(b.lines) + CountBits(Below(b.lf, (at - 1) % 64 + 1));
  }

  bool LineStartsAt(std::size_t at) const { return at == 0 || p_[at - 1] == '\n'; }

  // Where the line holding at begins, looking back no further than floor.
  std::size_t LineStart(std::size_t at, std::size_t floor) {
    std::size_t b = at / 64;
    std::uint64_t m = Below(scan_.Block(b).lf, at % 64);
    while (m == 0) {
      if (b * 64 <= floor) return floor;
      m = scan_.Block(--b).lf;
    }
    return std::max(floor, b * 64 + 64 - static_cast<std::size_t>(std::countl_zero(m)));
  }

  // Every line in [from, to) ends in CR LF and holds no other CR: the only events there are
  // lines beginning with "[".
  bool AllCrLf(std::size_t from, std::size_t to) {
    for (std::size_t b = from / 64; b * 64 < to; ++b) {
      std::uint64_t m = scan_.Block(b).events;
      if (b == from / 64) m = From(m, from % 64);
      while (m != 0) {
        const std::size_t at = b * 64 + static_cast<std::size_t>(std::countr_zero(m));
        m &= m - 1;
        if (at >= to) break;
        if (p_[at] != '[' || !LineStartsAt(at)) return false;
      }
    }
    return true;
  }

  // The line at at is one of the first kScannedLines lines from body on. Every line takes
  // at least its CR LF, so a near one needs no count.
  bool WithinScan(std::size_t body, std::size_t at) {
    return at - body < 2 * kScannedLines || LinesBefore(at) - LinesBefore(body) < kScannedLines;
  }

  enum class Verdict { kKept, kBroken, kIncomplete, kIrregular };

  // The spawn section whose header is at header: where it ends (after its empty line) and
  // whether it is kept.
  Verdict Section(std::size_t header, std::size_t& end) {
    const std::size_t body = header + kHeaderSize + 2;
    if (body >= limit_) return Verdict::kIncomplete;
    bool scanning = true, found = false;
    std::size_t b = body / 64;
    std::uint64_t m = From(scan_.Block(b).marks, body % 64);
    for (;;) {
      while (m == 0) {
        if (++b >= scan_.block_count()) return Verdict::kIncomplete;
        m = scan_.Block(b).marks;
      }
      const std::size_t at = b * 64 + static_cast<std::size_t>(std::countr_zero(m));
      m &= m - 1;
      if (at >= limit_) return Verdict::kIncomplete;
      if (p_[at] == '\r') {
        if (p_[at + 1] != '\n') return Verdict::kIrregular;
        end = at + 2;
        break;
      }
      if (!scanning) continue;
      if (p_[at] == '[') {
        scanning = false;
      } else if (IsMore1Line({p_ + at, 6}) && WithinScan(body, at)) {
        found = true;
        scanning = false;
      }
    }
    if (!AllCrLf(body, end)) return Verdict::kIrregular;
    return found ? Verdict::kKept : Verdict::kBroken;
  }

  const char* p_;
  std::size_t limit_;
  LineScan& scan_;
};

// The pass's hot loop runs from one event to the next; what happens at an event is kept
// out of it, so that the loop's few values stay in registers.
class Cleaner {
 public:
  Cleaner(std::string_view bytes, std::size_t limit, std::int64_t lines_before, LineScan& scan,
          LineWriter& out, DropSink& drops)
      : p_(bytes.data()),
        limit_(limit),
        lines_before_(lines_before),
        pass_(bytes, limit, scan),
        scan_(scan),
        out_(out),
        drops_(drops) {}

  BulkStep Clean() {
    const std::size_t blocks = scan_.block_count();
    std::size_t b = 0;
    std::size_t ready = scan_.Ready(0);
    const ScanBlock* blk = scan_.blocks();
    std::uint64_t events = blk[0].events;
    for (;;) {
      while (events == 0) {
        if (++b == ready) {
          if (b >= blocks) return Stop(limit_, true);
          ready = scan_.Ready(b);
        }
        events = blk[b].events;
      }
      const std::size_t at = b * 64 + static_cast<std::size_t>(std::countr_zero(events));
      events &= events - 1;
      if (at >= limit_) return Stop(limit_, true);
      const std::size_t next = At(at);
      if (next == kStopped) return step_;
      if (next == kSame) continue;
      b = next / 64;
      if (b >= blocks) return Stop(limit_, true);
      ready = scan_.Ready(b);
      events = From(blk[b].events, next % 64);
    }
  }

 private:
  // What At returns besides a position: the pass is over, or it goes on from the next event.
  static constexpr std::size_t kStopped = ~std::size_t{0};
  static constexpr std::size_t kSame = kStopped - 1;
  // long_lf_ and checked_ before the pass has met any such line.
  static constexpr std::size_t kNoPosition = ~std::size_t{0};
  static constexpr std::size_t kLongLine = 256;

  bool Flush(std::size_t upto) {
    if (upto > span_) {
      // The pass ends at its first failure: until then the status stays as it was, ok.
      if (Status s = out_.WriteRaw({p_ + span_, upto - span_}); !s.ok()) step_.status = s;
    }
    span_ = upto;
    return step_.status.ok();
  }

  BulkStep Stop(std::size_t at, bool need_more) {
    if (Flush(at)) {
      step_.taken = at;
      step_.lines = pass_.LinesBefore(at);
      step_.need_more = need_more;
    }
    return step_;
  }

  // Handles the event at at. Returns where the handled part now ends, kSame when the
  // events after this one still stand, or kStopped once step_ is final.
  [[gnu::noinline]] std::size_t At(std::size_t at) {
    if (p_[at] == '[' && pass_.LineStartsAt(at)) return Header(at);
    return Break(at);
  }

  std::size_t Header(std::size_t at) {
    // Only a line of the header's exact length can be one.
    if (at + kHeaderSize + 2 > limit_ || !HeaderAt(p_ + at)) return kSame;
    std::size_t end = 0;
    switch (pass_.Section(at, end)) {
      case Pass::Verdict::kIncomplete:
        Stop(at, true);
        return kStopped;
      case Pass::Verdict::kIrregular:
        Stop(at, false);
        return kStopped;
      case Pass::Verdict::kKept:
        break;
      case Pass::Verdict::kBroken:
        if (!Flush(at)) return kStopped;
        drops_.Dropped(lines_before_ + pass_.LinesBefore(at) + 1);
        span_ = end;
        break;
    }
    done_ = end;
    return end;
  }

  // A break in the CR LF pattern: an LF without its CR, which gets one, or the byte after a
  // CR not before an LF, which goes. A line that holds one might be a header once its CRs
  // are gone: that is for the line-by-line path.
  std::size_t Break(std::size_t at) {
    if (long_lf_ == kNoPosition || at > long_lf_) {
      const std::size_t start = pass_.LineStart(at, done_);
      // Without its CRs a line is the header only if its first byte is a CR or the "[".
      if (start != checked_ && (p_[start] == '[' || p_[start] == '\r')) {
        checked_ = start;
        const std::size_t lf = pass_.NextLf(at);
        if (HeaderWithoutCr({p_ + start, lf - start})) {
          Stop(start, false);
          return kStopped;
        }
      }
      // A long line may hold thousands of breaks, and finding its start again for each
      // would walk back over it each time: its further breaks skip the test above.
      if (at - start >= kLongLine) long_lf_ = pass_.NextLf(at);
    }
    if (p_[at] == '\n' && (at == 0 || p_[at - 1] != '\r')) {
      if (!Flush(at)) return kStopped;
      if (Status s = out_.WriteRaw("\r"); !s.ok()) {
        step_.status = s;
        return kStopped;
      }
    } else {
      if (!Flush(at - 1)) return kStopped;  // the CR goes
    }
    span_ = at;
    return kSame;
  }

  const char* p_;
  std::size_t limit_;
  std::int64_t lines_before_;
  Pass pass_;
  LineScan& scan_;
  LineWriter& out_;
  DropSink& drops_;
  BulkStep step_;
  std::size_t done_ = 0;               // everything before is handled; a line begins here
  std::size_t span_ = 0;               // kept bytes not yet written begin here
  std::size_t checked_ = kNoPosition;  // the line last tested for a header without CRs
  std::size_t long_lf_ = kNoPosition;  // the LF of the long line last looked at
};

}  // namespace

BulkStep CleanInBulk(std::string_view bytes, std::int64_t lines_before, LineScan& scan,
                     LineWriter& out, DropSink& drops) {
  std::size_t limit = bytes.size();
  while (limit > 0 && bytes[limit - 1] != '\n') --limit;
  if (limit == 0) {
    BulkStep step;
    step.need_more = true;
    return step;
  }
  scan.Reset(bytes.substr(0, limit), '[', kHeaderSize);
  return Cleaner(bytes, limit, lines_before, scan, out, drops).Clean();
}

}  // namespace varnholt
