#include "cleaning/stream_chunks.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cleaning/cpus.h"

namespace varnholt {
namespace {

// A chunk is read to at least this, then cut at its last empty line; one with none grows to
// twice this before the rest of the save goes to the one cleaner. Large enough that the
// hand-overs cost nothing beside the cleaning, small enough that the chunks under way stay
// within a few MiB each.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// More than three cleaners do not pay: the reading and the writing thread are the bound by
// then.
constexpr int kMostCleaners = 3;
constexpr std::size_t kPadding = 64;  // readable behind a chunk's bytes, for the scan
// Room before a chunk's read area for the bytes carried over from the chunk before (the
// part after its last empty line), so that the reads land at page boundaries.
constexpr std::size_t kCarryRoom = std::size_t{64} << 10;
constexpr std::size_t kPage = 4096;

[[noreturn]] void Refuse(const char* name, const char* value, const char* what) {
  std::fprintf(stderr, "varnholt: %s=%s: %s\n", name, value, what);
  std::abort();
}

// A whole number from 1 to most that the environment gives, or 0 where it gives none.
std::size_t FromEnvironment(const char* name, std::size_t most, const char* what) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return 0;
  std::size_t n = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || n > most) Refuse(name, value, what);
    n = n * 10 + static_cast<std::size_t>(*p - '0');
  }
  if (n == 0 || n > most) Refuse(name, value, what);
  return n;
}

struct Forced {
  int threads;
  std::size_t chunk_bytes;
};

const Forced& Environment() {
  static const Forced forced{
      static_cast<int>(
          FromEnvironment("VARNHOLT_THREADS", 64, "not a number of cleaning threads (1 to 64)")),
      FromEnvironment("VARNHOLT_CHUNK", std::size_t{1} << 30,
                      "not a chunk's size in bytes (1 to 1073741824)")};
  return forced;
}

// Where the chunk of bytes p[0, to) may be cut: just after the LF of its last empty line
// whose LF lies at or after from, or 0 where there is none. p begins a line.
std::size_t LastCut(const char* p, std::size_t from, std::size_t to) {
  const std::string_view bytes(p, to);
  std::size_t end = to;
  while (end > from) {
    const std::size_t lf = bytes.rfind('\n', end - 1);
    if (lf == std::string_view::npos || lf < from) return 0;
    std::size_t start = lf;
    while (start > 0 && p[start - 1] == '\r') --start;
    if (start == 0 || p[start - 1] == '\n') return lf + 1;
    end = lf;
  }
  return 0;
}

// One chunk of the save: its bytes as read, and what its cleaning made of them.
struct Chunk {
  Chunk(std::size_t most, std::size_t out_capacity)
      : storage(new char[kCarryRoom + most + kPadding + kPage]),
        out(LineWriter::InMemory{out_capacity}) {
    const auto at = reinterpret_cast<std::uintptr_t>(storage.get()) + kCarryRoom;
    area = storage.get() + kCarryRoom + (kPage - at % kPage) % kPage;
  }

  std::unique_ptr<char[]> storage;
  char* area;             // where the reads begin, at a page boundary, kCarryRoom in
  char* bytes = nullptr;  // its first byte: before area by the bytes carried over
  std::size_t size = 0;
  LineWriter out;
  std::vector<std::int64_t> drops;  // their header lines, counted from the chunk's start
  StreamEnd end;
  std::int64_t lines = 0;
  bool no_memory = false;
  bool done = false;
  // The writer's pushes() once the write of out's bytes is done, so that the chunk can be
  // read into again.
  std::uint64_t written_after = 0;
};

class Collected final : public DropSink {
 public:
  explicit Collected(std::vector<std::int64_t>& to) : to_(to) {}
  void Dropped(std::int64_t header_line) override { to_.push_back(header_line); }

 private:
  std::vector<std::int64_t>& to_;
};

void CleanChunk(Chunk& c, ReusedCleaner& cleaner) {
  LineReader reader(std::string_view(c.bytes, c.size));
  c.out.Clear();
  c.drops.clear();
  Collected drops(c.drops);
  c.end = cleaner.Clean(reader, c.out, drops);
  c.lines = reader.lines_taken();
}

// The cleaner threads: each takes the oldest chunk queued.
class Cleaners {
 public:
  // Starts up to count threads, as many as can be had.
  Cleaners(const StreamOptions& options, int count, Chunk* const* ring, std::size_t ring_size)
      : options_(options), ring_(ring), ring_size_(ring_size) {
    try {
      threads_.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: then the run's thread cleans each chunk as it is queued.
    } catch (...) {
      Stop();  // memory ran short: the threads started must not outlive the failure
      throw;
    }
  }
  ~Cleaners() { Stop(); }
  Cleaners(const Cleaners&) = delete;
  Cleaners& operator=(const Cleaners&) = delete;

  bool any() const { return !threads_.empty(); }

  // Queues chunk number index, which lies in the ring at index % ring_size.
  void Queue(std::uint64_t index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ring_[index % ring_size_]->done = false;
      queued_ = index + 1;
    }
    work_.notify_one();
  }
  void Wait(Chunk& c) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&c] { return c.done; });
  }

 private:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  void Loop() {
    std::unique_ptr<ReusedCleaner> cleaner;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return taken_ < queued_ || quit_; });
      if (quit_) return;  // what is still queued is no longer wanted
      Chunk& c = *ring_[taken_++ % ring_size_];
      lock.unlock();
      try {
        if (!cleaner) cleaner = std::make_unique<ReusedCleaner>(options_);
        CleanChunk(c, *cleaner);
      } catch (const std::bad_alloc&) {
        c.no_memory = true;
      }
      lock.lock();
      c.done = true;
      done_.notify_all();
    }
  }

  const StreamOptions options_;
  Chunk* const* ring_;
  const std::size_t ring_size_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::uint64_t queued_ = 0, taken_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// The save as the one cleaner reads it once the chunks stop: the bytes already read into the
// chunk under way, then either the rest of the file or how the reading ended.
class Replayed final : public ReadableFile {
 public:
  enum class Then { kFile, kEnd, kFailure };
  Replayed(ReadableFile& file, std::string_view held, Then then, Status failure)
      : file_(file), held_(held), then_(then), failure_(std::move(failure)) {}

  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (!held_.empty()) {
      const std::size_t k = std::min(n, held_.size());
      std::memcpy(buf, held_.data(), k);
      held_.remove_prefix(k);
      return k;
    }
    switch (then_) {
      case Then::kFile:
        return file_.Read(buf, n);
      case Then::kEnd:
        return std::size_t{0};
      case Then::kFailure:
        break;
    }
    return failure_;
  }
  Result<FileStamp> Stamp() override { return file_.Stamp(); }
  Status Close() override { return file_.Close(); }

 private:
  ReadableFile& file_;
  std::string_view held_;
  const Then then_;
  const Status failure_;
};

// Drops told on with the lines before them added.
class Offset final : public DropSink {
 public:
  Offset(DropSink& to, std::int64_t lines_before) : to_(to), lines_before_(lines_before) {}
  void Dropped(std::int64_t header_line) override { to_.Dropped(lines_before_ + header_line); }

 private:
  DropSink& to_;
  std::int64_t lines_before_;
};

class Chunked {
 public:
  Chunked(ReadableFile& in, LineWriter& out, DropSink& drops, const StreamOptions& options,
          int cleaners)
      : in_(in),
        out_(out),
        drops_(drops),
        options_(options),
        cleaners_wanted_(cleaners),
        target_(options.chunk_bytes != 0         ? options.chunk_bytes
                : Environment().chunk_bytes != 0 ? Environment().chunk_bytes
                                                 : kChunkBytes),
        most_(2 * target_),
        // Chunks being cleaned: one more than the cleaners, so that each finds the next one
        // read when it is done; and behind them those whose bytes the writer may still be
        // writing.
        depth_(static_cast<std::uint64_t>(cleaners) + 1),
        ring_size_(static_cast<std::size_t>(depth_) + static_cast<std::size_t>(out.InFlight())),
        chunks_(ring_size_),
        ring_(ring_size_, nullptr) {}

  // Every chunk's cleaner has stopped, and every write of a chunk's bytes is done, before the
  // chunks go.
  ~Chunked() {
    cleaners_.reset();
    (void)out_.Settle();
  }

  StreamEnd Run();

 private:
  enum class Filled { kCut, kEnd, kNoCut, kFailed };

  Chunk& Slot(std::uint64_t index) {
    std::unique_ptr<Chunk>& c = chunks_[index % ring_size_];
    if (!c) {
      // The cleaned bytes are rarely more than the chunk's own: grown in the few others.
      c = std::make_unique<Chunk>(most_, target_ + target_ / 4 + 2);
      ring_[index % ring_size_] = c.get();
    }
    return *c;
  }
  Filled Fill(Chunk& c);
  bool Ready(Chunk& c);
  void Dispatch(std::uint64_t index);
  bool Emit();
  bool Drain() {
    while (emitted_ < read_) {
      if (!Emit()) return false;
    }
    return true;
  }
  StreamEnd Single(Chunk& last, Replayed::Then then);

  ReadableFile& in_;
  LineWriter& out_;
  DropSink& drops_;
  const StreamOptions options_;
  const int cleaners_wanted_;
  const std::size_t target_, most_;
  const std::uint64_t depth_;
  const std::size_t ring_size_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<Chunk*> ring_;                // chunks_ as the cleaners see them
  std::optional<Cleaners> cleaners_;        // started with the second chunk
  std::unique_ptr<ReusedCleaner> in_line_;  // where no cleaner thread could be had
  std::string_view carry_;                  // the last chunk's bytes after its cut
  std::uint64_t read_ = 0, emitted_ = 0;
  std::int64_t lines_before_ = 0;  // the lines of the chunks emitted
  Status failure_;                 // how the last read failed
  StreamEnd end_;
};

// Waits until the chunk's bytes from its last time round have been written, if they may not
// have been yet.
bool Chunked::Ready(Chunk& c) {
  if (out_.pushes() >= c.written_after) return true;
  if (Status s = out_.Settle(); !s.ok()) {
    end_.write = s;
    return false;
  }
  c.written_after = 0;
  return true;
}

Chunked::Filled Chunked::Fill(Chunk& c) {
  c.bytes = carry_.size() <= kCarryRoom ? c.area - carry_.size() : c.area - kCarryRoom;
  if (!carry_.empty()) std::memcpy(c.bytes, carry_.data(), carry_.size());
  c.size = carry_.size();
  carry_ = {};
  // The carried bytes hold no empty line: they are what lay after the last one.
  std::size_t searched = c.size;
  for (;;) {
    if (c.size >= target_) {
      if (const std::size_t cut = LastCut(c.bytes, searched, c.size); cut != 0) {
        carry_ = {c.bytes + cut, c.size - cut};
        c.size = cut;
        return Filled::kCut;
      }
      searched = c.size;
      if (c.size == most_) return Filled::kNoCut;
    }
    Result<std::size_t> got =
        in_.Read(c.bytes + c.size, std::min(kDefaultBufferSize, most_ - c.size));
    if (!got.ok()) {
      failure_ = got.status();
      return Filled::kFailed;
    }
    if (got.value() == 0) return Filled::kEnd;
    c.size += got.value();
  }
}

void Chunked::Dispatch(std::uint64_t index) {
  Chunk& c = *ring_[index % ring_size_];
  // The scan reads whole blocks: what lies behind the bytes read is set, if never looked at.
  std::memset(c.bytes + c.size + carry_.size(), 0, kPadding);
  c.no_memory = false;
  if (!cleaners_) cleaners_.emplace(options_, cleaners_wanted_, ring_.data(), ring_size_);
  if (cleaners_->any()) {
    cleaners_->Queue(index);
    return;
  }
  if (!in_line_) in_line_ = std::make_unique<ReusedCleaner>(options_);
  CleanChunk(c, *in_line_);
  c.done = true;
}

bool Chunked::Emit() {
  Chunk& c = *ring_[emitted_ % ring_size_];
  if (cleaners_->any()) cleaners_->Wait(c);
  if (c.no_memory) throw std::bad_alloc();
  for (const std::int64_t line : c.drops) drops_.Dropped(lines_before_ + line);
  const std::string_view bytes = c.out.Written();
  if (Status s = out_.Lend(bytes); !s.ok()) {
    end_.write = s;
    return false;
  }
  c.written_after = bytes.empty() ? 0 : out_.pushes() + static_cast<std::uint64_t>(out_.InFlight());
  lines_before_ += c.lines;
  ++emitted_;
  if (!c.end.read.ok() || !c.end.write.ok()) {
    end_ = c.end;
    return false;
  }
  return true;
}

StreamEnd Chunked::Single(Chunk& last, Replayed::Then then) {
  // What the chunks held goes first (once their writes are done), but for the bytes of the
  // last one read: the run then holds the chunks' memory or the one cleaner's, not both.
  cleaners_.reset();
  in_line_.reset();
  if (read_ > 0) {
    if (Status s = out_.Settle(); !s.ok()) {
      end_.write = s;
      return end_;
    }
    for (std::unique_ptr<Chunk>& c : chunks_) {
      if (c.get() != &last) c.reset();
    }
  }
  const std::string_view held(last.bytes, last.size);
  Replayed rest(in_, held, then, failure_);
  LineReader reader(rest);
  Offset drops(drops_, lines_before_);
  return CleanStream(reader, out_, drops, options_);
}

StreamEnd Chunked::Run() {
  for (;;) {
    if (read_ - emitted_ >= depth_) {
      if (!Emit()) return end_;
      continue;
    }
    Chunk& c = Slot(read_);
    if (!Ready(c)) return end_;
    switch (Fill(c)) {
      case Filled::kCut:
        Dispatch(read_++);
        continue;
      case Filled::kEnd:
        if (read_ == 0) return Single(c, Replayed::Then::kEnd);
        if (c.size > 0) Dispatch(read_++);
        (void)Drain();
        return end_;
      case Filled::kNoCut:
        if (!Drain()) return end_;
        return Single(c, Replayed::Then::kFile);
      case Filled::kFailed:
        if (!Drain()) return end_;
        return Single(c, Replayed::Then::kFailure);
    }
  }
}

}  // namespace

int ChunkCleaners(const StreamOptions& options) {
  if (options.threads > 0) return options.threads;
  if (const int forced = Environment().threads; forced > 0) return forced;
  const int cpus = CpusFreeToProcess();
  return cpus >= 3 ? std::min(cpus - 1, kMostCleaners) : 1;
}

StreamEnd CleanSave(ReadableFile& in, LineWriter& out, DropSink& drops,
                    const StreamOptions& options) {
  const int cleaners = ChunkCleaners(options);
  if (cleaners < 2) {
    LineReader reader(in);
    return CleanStream(reader, out, drops, options);
  }
  return Chunked(in, out, drops, options, cleaners).Run();
}

}  // namespace varnholt
