#include "cleaning/stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "cleaning/helpers.h"
#include "cleaning/scan/scan.h"
#include "cleaning/stream_bulk.h"

namespace varnholt {
namespace {

constexpr std::size_t kKeptSlotCapacity = std::size_t{64} << 10;

// The bulk pass's drops, held until its step is done and then told in their order.
class HeldDrops final : public DropSink {
 public:
  explicit HeldDrops(DropSink& to) : to_(to) {}

  void Dropped(std::int64_t header_line) override {
    if (count_ == held_.size()) Tell();
    held_[count_++] = header_line;
  }
  void Tell() {
    for (std::size_t i = 0; i < count_; ++i) to_.Dropped(held_[i]);
    count_ = 0;
  }

 private:
  DropSink& to_;
  std::array<std::int64_t, 512> held_;
  std::size_t count_ = 0;
};

class StreamCleaner {
 public:
  StreamCleaner(LineReader& in, LineWriter& out, DropSink& drops, const StreamOptions& options)
      : in_(in),
        out_(out),
        drops_(drops),
        held_(drops),
        bound_(std::size_t{options.held_section_mib} << 20) {}

  StreamEnd CleanAll();

 private:
  // Copies or drops the rest of a spawn section of more than kScannedLines lines, to and
  // with its closing empty line.
  bool FinishLongSection(bool keep);
  // Keeps how the copy of a line through the reader ended: false when it failed.
  bool Copied(const LineCopy& copy) {
    end_.read = copy.read;
    end_.write = copy.write;
    return copy.read.ok() && copy.write.ok();
  }
  StreamEnd ReadFailed(Status s) {
    end_.read = std::move(s);
    return end_;
  }
  StreamEnd WriteFailed(Status s) {
    end_.write = std::move(s);
    return end_;
  }

  // The slots keep their memory from section to section, so that the cleaner allocates
  // nothing; but a slot that once held a line of megabytes gives it back, or a save with
  // long lines in many slots would hold many of them at once.
  void ReleaseLargeSlots(int filled) {
    for (int i = 0; i <= filled; ++i) {
      if (slots_[i].capacity() > kKeptSlotCapacity) std::string().swap(slots_[i]);
    }
  }

  LineReader& in_;
  LineWriter& out_;
  DropSink& drops_;
  HeldDrops held_;
  const std::size_t bound_;
  LineScan scan_;
  StreamEnd end_;
  // Slot 0 holds a spawn header, 1..kScannedLines the lines after it. Reused between
  // sections, so the cleaner allocates nothing once the slots have grown.
  std::array<std::string, kScannedLines + 1> slots_;
};

StreamEnd StreamCleaner::CleanAll() {
  do {
    // Most of a save goes through in bulk, a buffer at a time; what the bulk pass leaves
    // (lines that do not fit, sections it cannot judge where they stand) is taken line by
    // line below, one line or one section at a time.
    bool took = false;
    for (;;) {
      const BulkStep step = CleanInBulk(in_.Buffered(), in_.lines_taken(), scan_, out_, held_);
      held_.Tell();
      if (!step.status.ok()) return WriteFailed(step.status);
      in_.Skip(step.taken, step.lines);
      took = took || step.taken > 0;
      if (!step.need_more || !in_.ReadMore()) break;
    }
    if (took && in_.AtEnd()) break;

    // Only the line's start is held: a line longer than the header is none, and goes
    // through whatever its length.
    Result<LineReader::Start> start = in_.ReadStart(kSpawnHeader.size());
    if (!start.ok()) return ReadFailed(start.status());
    const std::string_view head = start.value().bytes;
    if (!start.value().whole) {
      if (Status s = out_.WriteRaw(head); !s.ok()) return WriteFailed(s);
      if (!Copied(in_.CopyLine(&out_))) return end_;
      continue;
    }
    if (!IsSpawnHeader(head)) {
      if (Status s = out_.WriteLine(head); !s.ok()) return WriteFailed(s);
      continue;
    }

    // Gather the section: up to kScannedLines lines, or fewer when an empty line (or the
    // end of the input, which reads as one) closes it first; all of it within the bound.
    slots_[0].assign(head);
    const std::int64_t header_line = in_.lines_taken();
    std::size_t held = slots_[0].size();
    int filled = 0;
    bool closed = false;
    while (filled < kScannedLines && !closed) {
      std::string& slot = slots_[++filled];
      slot.clear();
      Result<bool> whole = in_.AppendLine(slot, bound_ - held);
      if (!whole.ok()) return ReadFailed(whole.status());
      if (!whole.value()) return ReadFailed(Status::Error(ErrorKind::kTooLarge, 0, {}));
      held += slot.size();
      closed = slot.empty();
    }

    bool found = false;
    for (int i = 1; i <= filled; ++i) {
      found = IsMore1Line(slots_[i]);
      if (found || slots_[i].empty() || slots_[i] == "[") break;
    }

    if (found) {
      for (int i = 0; i <= filled; ++i) {
        if (Status s = out_.WriteLine(slots_[i]); !s.ok()) return WriteFailed(s);
      }
    } else {
      drops_.Dropped(header_line);
    }
    ReleaseLargeSlots(filled);
    if (!closed && !FinishLongSection(found)) return end_;
  } while (!in_.AtEnd());
  return end_;
}

bool StreamCleaner::FinishLongSection(bool keep) {
  for (;;) {
    const LineCopy line = in_.CopyLine(keep ? &out_ : nullptr);
    if (!Copied(line)) return false;
    if (line.size == 0) return true;
  }
}

}  // namespace

StreamEnd CleanStream(LineReader& in, LineWriter& out, DropSink& drops,
                      const StreamOptions& options) {
  return StreamCleaner(in, out, drops, options).CleanAll();
}

}  // namespace varnholt
