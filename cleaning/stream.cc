#include "cleaning/stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

}  // namespace

// Holds what it needs from one stream to the next (the scan's blocks, the section's slots),
// so that a cleaner that cleans many chunks of a save allocates once.
class StreamCleaner {
 public:
  explicit StreamCleaner(const StreamOptions& options)
      : bound_(std::size_t{options.held_section_mib} << 20) {}

  StreamEnd Clean(LineReader& in, LineWriter& out, DropSink& drops) {
    Streams streams{in, out, drops, HeldDrops(drops), {}};
    s_ = &streams;
    return CleanAll();
  }

 private:
  struct Streams {
    LineReader& in;
    LineWriter& out;
    DropSink& drops;
    HeldDrops held;
    StreamEnd end;
  };

  StreamEnd CleanAll();

 private:
  // Copies or drops the rest of a spawn section of more than kScannedLines lines, to and
  // with its closing empty line.
  bool FinishLongSection(bool keep);
  // Keeps how the copy of a line through the reader ended: false when it failed.
  bool Copied(const LineCopy& copy) {
    s_->end.read = copy.read;
    s_->end.write = copy.write;
    return copy.read.ok() && copy.write.ok();
  }
  StreamEnd ReadFailed(Status s) {
    s_->end.read = std::move(s);
    return s_->end;
  }
  StreamEnd WriteFailed(Status s) {
    s_->end.write = std::move(s);
    return s_->end;
  }

  // The slots keep their memory from section to section, so that the cleaner allocates
  // nothing; but a slot that once held a line of megabytes gives it back, or a save with
  // long lines in many slots would hold many of them at once.
  void ReleaseLargeSlots(int filled) {
    for (int i = 0; i <= filled; ++i) {
      if (slots_[i].capacity() > kKeptSlotCapacity) std::string().swap(slots_[i]);
    }
  }

  Streams* s_ = nullptr;  // this stream's, while Clean runs
  const std::size_t bound_;
  LineScan scan_;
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
      const BulkStep step =
          CleanInBulk(s_->in.Buffered(), s_->in.lines_taken(), scan_, s_->out, s_->held);
      s_->held.Tell();
      if (!step.status.ok()) return WriteFailed(step.status);
      s_->in.Skip(step.taken, step.lines);
      took = took || step.taken > 0;
      if (!step.need_more || !s_->in.ReadMore()) break;
    }
    if (took && s_->in.AtEnd()) break;

    // Only the line's start is held: a line longer than the header is none, and goes
    // through whatever its length.
    Result<LineReader::Start> start = s_->in.ReadStart(kSpawnHeader.size());
    if (!start.ok()) return ReadFailed(start.status());
    const std::string_view head = start.value().bytes;
    if (!start.value().whole) {
      if (Status s = s_->out.WriteRaw(head); !s.ok()) return WriteFailed(s);
      if (!Copied(s_->in.CopyLine(&s_->out))) return s_->end;
      continue;
    }
    if (!IsSpawnHeader(head)) {
      if (Status s = s_->out.WriteLine(head); !s.ok()) return WriteFailed(s);
      continue;
    }

    // Gather the section: up to kScannedLines lines, or fewer when an empty line (or the
    // end of the input, which reads as one) closes it first; all of it within the bound.
    slots_[0].assign(head);
    const std::int64_t header_line = s_->in.lines_taken();
    std::size_t held = slots_[0].size();
    int filled = 0;
    bool closed = false;
    while (filled < kScannedLines && !closed) {
      std::string& slot = slots_[++filled];
      slot.clear();
      Result<bool> whole = s_->in.AppendLine(slot, bound_ - held);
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
        if (Status s = s_->out.WriteLine(slots_[i]); !s.ok()) return WriteFailed(s);
      }
    } else {
      s_->drops.Dropped(header_line);
    }
    ReleaseLargeSlots(filled);
    if (!closed && !FinishLongSection(found)) return s_->end;
  } while (!s_->in.AtEnd());
  return s_->end;
}

bool StreamCleaner::FinishLongSection(bool keep) {
  for (;;) {
    const LineCopy line = s_->in.CopyLine(keep ? &s_->out : nullptr);
    if (!Copied(line)) return false;
    if (line.size == 0) return true;
  }
}

StreamEnd CleanStream(LineReader& in, LineWriter& out, DropSink& drops,
                      const StreamOptions& options) {
  return StreamCleaner(options).Clean(in, out, drops);
}

ReusedCleaner::ReusedCleaner(const StreamOptions& options)
    : cleaner_(std::make_unique<StreamCleaner>(options)) {}
ReusedCleaner::~ReusedCleaner() = default;

StreamEnd ReusedCleaner::Clean(LineReader& in, LineWriter& out, DropSink& drops) {
  return cleaner_->Clean(in, out, drops);
}

}  // namespace varnholt
