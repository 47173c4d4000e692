#include "cleaning/lines.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARNHOLT_WIDE_SCAN 1
#endif

namespace varnholt {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kPage = 4096;
// Blocks scanned at least per step of a lazy scan: 4 KiB, small enough that a caller
// that stops early wastes little, large enough that the step costs nothing.
constexpr std::size_t kScanStep = 64;

// Where a block holds LFs, CRs and the lead byte.
struct Masks {
  std::uint64_t lf = 0, cr = 0, lead = 0, m = 0, eq = 0;  // m: "M" or "m"
};

// The masks of one block with the baseline instruction set.
inline Masks BaselineMasks(const char* block, char lead) {
  Masks m;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i ld = _mm_set1_epi8(lead);
  const __m128i eq = _mm_set1_epi8('=');
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i em = _mm_set1_epi8('m');
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const int shift = 16 * part;
    auto bits = [&](__m128i want) {
      return std::uint64_t{
                 static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, want)))}
             << shift;
    };
    m.lf |= bits(lf);
    m.cr |= bits(cr);
    m.lead |= bits(ld);
    m.eq |= bits(eq);
    m.m |= std::uint64_t{static_cast<std::uint16_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, fold), em)))}
           << shift;
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    m.lf |= std::uint64_t{block[i] == '\n'} << i;
    m.cr |= std::uint64_t{block[i] == '\r'} << i;
    m.lead |= std::uint64_t{block[i] == lead} << i;
    m.eq |= std::uint64_t{block[i] == '='} << i;
    m.m |= std::uint64_t{(block[i] | 0x20) == 'm'} << i;
  }
#endif
  return m;
}

struct Carry {
  std::uint64_t cr, lf, lines;
  std::uint64_t chosen;  // the line running out of the block begins with the lead or a CR
  std::uint64_t strays;  // where nothing is dropped: not zero once a CR before anything but
                         // an LF was seen
};

// A chosen line begins with the lead byte or a CR. Which bytes that begin no line lie in a
// chosen line, from the bytes that begin lines (starts) and those of them that begin chosen
// ones (a part of starts); carry.chosen comes in and goes out. (What it says of the bytes
// that begin lines means nothing.) An addition carries through a run of ones: here the ones
// are the bytes that begin no line and the first bytes of chosen lines, so that a carry set
// off by a chosen line's first byte, or coming in, runs on through the line and any chosen
// lines after it, and stops at the first byte of the next line that is not chosen. The
// bytes a carry came into are those where the sum differs from the two terms' own sum,
// ones ^ chosen, which is ~starts.
inline std::uint64_t ChosenLines(std::uint64_t starts, std::uint64_t chosen, Carry& c) {
  const std::uint64_t ones = ~starts | chosen;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  unsigned long long sum = 0;
  c.chosen = _addcarry_u64(static_cast<unsigned char>(c.chosen), ones, chosen, &sum);
#else
  const std::uint64_t part = ones + chosen;
  const std::uint64_t sum = part + c.chosen;
  c.chosen = static_cast<std::uint64_t>(part < ones) | static_cast<std::uint64_t>(sum < part);
#endif
  return ~(sum ^ starts);
}

// The events of a block, from where its LFs are and where a CR stands before each byte. A
// line with a CR that is not before an LF needs looking at only if it is chosen: any other
// line stays what it is once the copy leaves such CRs out.
inline std::uint64_t Events(std::uint64_t lf, std::uint64_t after_cr, std::uint64_t in_chosen,
                            std::uint64_t heads) {
  return (lf & ~after_cr) | (after_cr & ~lf & in_chosen) | heads;
}

// One block's findings from its masks and those of the block after it. In a run of CR LF
// lines every CR is followed by an LF and every LF follows a CR: the LF mask is the CR mask
// moved on by one byte, and where they differ the pattern breaks; where the copy drops the
// CRs that are not before an LF (drops), only the breaks that it does not mend are events. A
// line may be the one the caller looks for when it begins with the lead byte and has its
// CR LF right after length bytes.
template <bool drops>
inline ScanBlock Judge(const Masks& m, const Masks& next, unsigned length, Carry& c,
                       std::uint64_t lf_count) {
  ScanBlock b;
  b.lf = m.lf;
  b.lines = c.lines;
  const std::uint64_t after_cr = (m.cr << 1) | c.cr;
  const std::uint64_t starts = (m.lf << 1) | c.lf;
  const std::uint64_t cr_after = (m.cr >> length) | (next.cr << (64 - length));
  const std::uint64_t lf_after = (m.lf >> (length + 1)) | (next.lf << (63 - length));
  const std::uint64_t heads = m.lead & starts & cr_after & lf_after;
  if constexpr (drops) {
    const std::uint64_t in_chosen = ChosenLines(starts, starts & (m.lead | m.cr), c);
    b.events = Events(m.lf, after_cr, in_chosen, heads);
    b.drop = m.cr & ~((m.lf >> 1) | (next.lf << 63));
  } else {
    b.events = (m.lf ^ after_cr) | heads;
  }
  const std::uint64_t eq_at5 = (m.eq >> 5) | (next.eq << 59);
  const std::uint64_t cr_at1 = (m.cr >> 1) | (next.cr << 63);
  b.marks = starts & (m.cr | (m.lead & cr_at1) | (m.m & eq_at5));
  c.cr = m.cr >> 63;
  c.lf = m.lf >> 63;
  c.lines += lf_count;
  return b;
}

// Scans blocks of p; the block after the last is read too unless last says there is none.
void ScanBaseline(const char* p, std::size_t blocks, bool last, char lead, unsigned length,
                  Carry& c, ScanBlock* out) {
  Masks m = BaselineMasks(p, lead);
  for (std::size_t i = 0; i < blocks; ++i) {
    const Masks next =
        i + 1 < blocks || !last ? BaselineMasks(p + (i + 1) * kBlock, lead) : Masks{};
    out[i] = Judge<false>(m, next, length, c, static_cast<std::uint64_t>(CountBits(m.lf)));
    m = next;
  }
}

#if defined(VARNHOLT_WIDE_SCAN)
#define VARNHOLT_WIDE __attribute__((target("avx2,popcnt")))

VARNHOLT_WIDE inline std::uint64_t WideBits(__m256i lo, __m256i hi, __m256i want) {
  const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, want)));
  const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, want)));
  return (std::uint64_t{h} << 32) | l;
}

VARNHOLT_WIDE inline Masks WideMasks(const char* block, __m256i lf, __m256i cr, __m256i ld) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  Masks m;
  m.lf = WideBits(lo, hi, lf);
  m.cr = WideBits(lo, hi, cr);
  m.lead = WideBits(lo, hi, ld);
  m.eq = WideBits(lo, hi, _mm256_set1_epi8('='));
  const __m256i fold = _mm256_set1_epi8(0x20);
  m.m = WideBits(_mm256_or_si256(lo, fold), _mm256_or_si256(hi, fold), _mm256_set1_epi8('m'));
  return m;
}

// As the widest path below does: the bytes further on that a line's test needs are compared
// where they lie, and the compares anded before their masks are taken.
VARNHOLT_WIDE inline void WideHalf(const char* q, unsigned length, __m256i lf, __m256i cr,
                                   __m256i ld, std::uint32_t (&bits)[4]) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  auto at = [q](unsigned k) VARNHOLT_WIDE {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k));
  };
  const __m256i lfs = _mm256_cmpeq_epi8(v, lf);
  const __m256i crs = _mm256_cmpeq_epi8(v, cr);
  const __m256i leads = _mm256_cmpeq_epi8(v, ld);
  const __m256i head = _mm256_and_si256(
      leads,
      _mm256_and_si256(_mm256_cmpeq_epi8(at(length), cr), _mm256_cmpeq_epi8(at(length + 1), lf)));
  const __m256i alone = _mm256_and_si256(leads, _mm256_cmpeq_epi8(at(1), cr));
  const __m256i more = _mm256_and_si256(
      _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('m')),
      _mm256_cmpeq_epi8(at(5), _mm256_set1_epi8('=')));
  bits[0] = static_cast<std::uint32_t>(_mm256_movemask_epi8(lfs));
  bits[1] = static_cast<std::uint32_t>(_mm256_movemask_epi8(crs));
  bits[2] = static_cast<std::uint32_t>(_mm256_movemask_epi8(head));
  bits[3] = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(crs, _mm256_or_si256(alone, more))));
}

VARNHOLT_WIDE void ScanWide(const char* p, std::size_t blocks, bool last, char lead,
                            unsigned length, Carry& c, ScanBlock* out) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i ld = _mm256_set1_epi8(lead);
  std::uint64_t carry_cr = c.cr, carry_lf = c.lf, lines = c.lines;
  // Only the last block of all takes the shifted masks: the bytes behind it need not be
  // readable that far.
  const std::size_t whole = last ? blocks - 1 : blocks;
  for (std::size_t i = 0; i < whole; ++i) {
    const char* q = p + i * kBlock;
    std::uint32_t lo[4], hi[4];
    WideHalf(q, length, lf, cr, ld, lo);
    WideHalf(q + 32, length, lf, cr, ld, hi);
    auto join = [&](int k) { return std::uint64_t{hi[k]} << 32 | lo[k]; };
    const std::uint64_t l = join(0), r = join(1);
    const std::uint64_t starts = (l << 1) | carry_lf;
    ScanBlock& b = out[i];
    b.lf = l;
    b.lines = lines;
    b.events = (l ^ ((r << 1) | carry_cr)) | (join(2) & starts);
    b.marks = starts & join(3);
    carry_cr = r >> 63;
    carry_lf = l >> 63;
    lines += static_cast<std::uint64_t>(_mm_popcnt_u64(l));
  }
  c = Carry{carry_cr, carry_lf, lines, 0, c.strays};
  if (whole < blocks) {
    const Masks m = WideMasks(p + whole * kBlock, lf, cr, ld);
    out[whole] =
        Judge<false>(m, Masks{}, length, c, static_cast<std::uint64_t>(_mm_popcnt_u64(m.lf)));
  }
}

#define VARNHOLT_WIDEST __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi,bmi2")))

// Keeps a mask in an ordinary register: left alone, the compiler moves the scalar work on it
// into mask registers, and the scan ran slower.
inline std::uint64_t InRegister(std::uint64_t x) {
  asm("" : "+r"(x));
  return x;
}

// With AVX-512BW a compare gives a block's mask at once, and a compare under a mask ands
// with it for nothing: the bytes length and length + 1 on, or 1 and 5 on, are compared where
// they lie, read unaligned, instead of shifting masks across the blocks. Only the last block
// of all takes the shifted masks: the bytes behind it need not be readable that far.
template <bool drops>
VARNHOLT_WIDEST void ScanWidest(const char* p, std::size_t blocks, bool last, char lead,
                                unsigned length, Carry& c, ScanBlock* out) {
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i ld = _mm512_set1_epi8(lead);
  const __m512i eq = _mm512_set1_epi8('=');
  const __m512i fold = _mm512_set1_epi8(0x20);
  const __m512i em = _mm512_set1_epi8('m');
  Carry k = c;
  const std::size_t whole = last ? blocks - 1 : blocks;
  for (std::size_t i = 0; i < whole; ++i) {
    const char* q = p + i * kBlock;
    const __m512i v = _mm512_loadu_si512(q);
    const __m512i one_on = _mm512_loadu_si512(q + 1);
    const __mmask64 lfs = _mm512_cmpeq_epi8_mask(v, lf);
    const __mmask64 crs = _mm512_cmpeq_epi8_mask(v, cr);
    const __mmask64 leads = _mm512_cmpeq_epi8_mask(v, ld);
    __mmask64 head = _mm512_mask_cmpeq_epi8_mask(leads, _mm512_loadu_si512(q + length), cr);
    head = _mm512_mask_cmpeq_epi8_mask(head, _mm512_loadu_si512(q + length + 1), lf);
    const __mmask64 alone = _mm512_mask_cmpeq_epi8_mask(leads, one_on, cr);
    __mmask64 more = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, fold), em);
    more = _mm512_mask_cmpeq_epi8_mask(more, _mm512_loadu_si512(q + 5), eq);
    ScanBlock& b = out[i];
    const std::uint64_t l = InRegister(_cvtmask64_u64(lfs));
    const std::uint64_t r = InRegister(_cvtmask64_u64(crs));
    const std::uint64_t heads = InRegister(_cvtmask64_u64(head));
    const std::uint64_t marks =
        InRegister(_cvtmask64_u64(_kor_mask64(_kor_mask64(crs, alone), more)));
    const std::uint64_t starts = (l << 1) | k.lf;
    const std::uint64_t after_cr = (r << 1) | k.cr;
    b.lf = l;
    b.lines = k.lines;
    if constexpr (drops) {
      b.drop = _cvtmask64_u64(_kandn_mask64(_mm512_cmpeq_epi8_mask(one_on, lf), crs));
      const std::uint64_t lead_or_cr = InRegister(_cvtmask64_u64(_kor_mask64(leads, crs)));
      b.events = Events(l, after_cr, ChosenLines(starts, starts & lead_or_cr, k), heads & starts);
    } else {
      b.events = (l ^ after_cr) | (heads & starts);
      k.strays |= after_cr & ~l;
    }
    b.marks = starts & marks;
    k.cr = r >> 63;
    k.lf = l >> 63;
    k.lines += static_cast<std::uint64_t>(_mm_popcnt_u64(l));
  }
  if (whole < blocks) {
    const __m512i v = _mm512_loadu_si512(p + whole * kBlock);
    Masks m;
    m.lf = _mm512_cmpeq_epi8_mask(v, lf);
    m.cr = _mm512_cmpeq_epi8_mask(v, cr);
    m.lead = _mm512_cmpeq_epi8_mask(v, ld);
    m.eq = _mm512_cmpeq_epi8_mask(v, eq);
    m.m = _mm512_cmpeq_epi8_mask(_mm512_or_si512(v, fold), em);
    out[whole] =
        Judge<drops>(m, Masks{}, length, k, static_cast<std::uint64_t>(_mm_popcnt_u64(m.lf)));
  }
  c = k;
}

// Each block's kept bytes packed together in a register and stored whole: the next block's
// store overwrites what lies past them, and the last one's goes into the slack.
VARNHOLT_WIDEST std::size_t CopyPacked(const char* data, const ScanBlock* blocks, std::size_t from,
                                       std::size_t to, char* out) {
  const std::size_t first = from / kBlock, last = (to - 1) / kBlock;
  char* o = out;
  auto put = [&](std::size_t b, std::uint64_t keep) VARNHOLT_WIDEST {
    const __m512i v = _mm512_loadu_si512(data + b * kBlock);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
    o += static_cast<std::size_t>(_mm_popcnt_u64(keep));
  };
  const std::uint64_t head = ~std::uint64_t{0} << (from % kBlock);
  const std::uint64_t tail = ~std::uint64_t{0} >> (kBlock - 1 - (to - 1) % kBlock);
  if (first == last) {
    put(first, ~blocks[first].drop & head & tail);
    return static_cast<std::size_t>(o - out);
  }
  put(first, ~blocks[first].drop & head);
  for (std::size_t b = first + 1; b < last; ++b) put(b, ~blocks[b].drop);
  put(last, ~blocks[last].drop & tail);
  return static_cast<std::size_t>(o - out);
}

LineScan::Path CpuBestPath() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("popcnt") || !__builtin_cpu_supports("avx2")) {
    return LineScan::Path::kBaseline;
  }
  const bool widest = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return widest ? LineScan::Path::kAvx512 : LineScan::Path::kAvx2;
}
#else
LineScan::Path CpuBestPath() { return LineScan::Path::kBaseline; }
#endif

using ScanFn = void (*)(const char*, std::size_t, bool, char, unsigned, Carry&, ScanBlock*);

std::atomic<int> path_limit{static_cast<int>(LineScan::Path::kAvx512)};
std::atomic<bool> drops_allowed{true};

LineScan::Path Chosen() {
  static const LineScan::Path best = CpuBestPath();
  return std::min(best, static_cast<LineScan::Path>(path_limit.load(std::memory_order_relaxed)));
}

ScanFn ScanOf(LineScan::Path path, bool drops) {
  switch (path) {
#if defined(VARNHOLT_WIDE_SCAN)
    case LineScan::Path::kAvx512:
      return drops ? ScanWidest<true> : ScanWidest<false>;
    case LineScan::Path::kAvx2:
      return ScanWide;
#endif
    default:
      return ScanBaseline;
  }
}

}  // namespace

void LineScan::LimitPath(Path widest) { path_limit.store(static_cast<int>(widest)); }

void LineScan::AllowDrops(bool allowed) { drops_allowed.store(allowed); }

LineScan::Path LineScan::PathInUse() { return Chosen(); }

void LineScan::Reset(std::string_view bytes, char lead, unsigned length) {
  data_ = bytes.data();
  size_ = bytes.size();
  lead_ = lead;
  length_ = length;
  scanned_ = 0;
  carry_cr_ = lines_ = carry_chosen_ = 0;
  carry_lf_ = 1;  // the bytes begin a line
  // Both for the whole run. Only a save with such CRs gains by dropping them (elsewhere the
  // packing copy costs more than a plain one), so that it is done where the bytes before held
  // one: a save has them everywhere or nowhere, mostly.
  const bool dropped = drops_;
  path_ = Chosen();
  drops_ = path_ == Path::kAvx512 && drops_allowed.load(std::memory_order_relaxed) && strays_ != 0;
  strays_ = 0;
  if (block_count() > capacity_) {
    capacity_ = block_count();
    blocks_.reset(new ScanBlock[capacity_]);
  } else if (dropped && !drops_) {
    // Where nothing is dropped the masks must be zeros, and the scans that drop nothing, to
    // save a store a block, leave them as they find them.
    for (std::size_t i = 0; i < capacity_; ++i) blocks_[i].drop = 0;
  }
}

std::size_t LineScan::CopyKept(std::size_t from, std::size_t to, char* out) {
  if (from >= to) return 0;
  Ready((to - 1) / 64);
#if defined(VARNHOLT_WIDE_SCAN)
  const std::size_t wrote = CopyPacked(data_, blocks_.get(), from, to, out);
#else
  const std::size_t wrote = 0;  // nothing drops CRs here
#endif
  // The copy tells whether there were any such CRs.
  if (wrote != to - from) strays_ = 1;
  return wrote;
}

void LineScan::Extend(std::size_t index) {
  const std::size_t upto = std::min(block_count(), std::max(index + 1, scanned_ + kScanStep));
  Carry c{carry_cr_, carry_lf_, lines_, carry_chosen_, strays_};
  ScanOf(path_, drops_)(data_ + scanned_ * kBlock, upto - scanned_, upto == block_count(), lead_,
                        length_, c, blocks_.get() + scanned_);
  carry_cr_ = c.cr;
  carry_chosen_ = c.chosen;
  strays_ = c.strays;
  carry_lf_ = c.lf;
  lines_ = c.lines;
  scanned_ = upto;
}

LineReader::LineReader(ReadableFile& file, std::size_t buffer_size)
    : file_(file),
      carry_(std::max<std::size_t>(buffer_size / 4, 1)),
      capacity_(std::max<std::size_t>(buffer_size, 1)),
      // Room to put the read area at a page boundary, and the padding behind it (set
      // after every read: nothing is scanned before the first).
      storage_(new char[carry_ + capacity_ + kBlock + kPage]) {
  const auto at = reinterpret_cast<std::uintptr_t>(storage_.get()) + carry_;
  buffer_ = storage_.get() + (kPage - at % kPage) % kPage;
  pos_ = end_ = carry_;
}

bool LineReader::ReadBlock() {
  Result<std::size_t> got = file_.Read(buffer_ + carry_, capacity_);
  if (!got.ok()) {
    status_ = got.status();
    return false;
  }
  if (got.value() == 0) {
    eof_ = true;
    return false;
  }
  end_ = carry_ + got.value();
  std::memset(buffer_ + end_, 0, kBlock);
  return true;
}

bool LineReader::Fill() {
  if (eof_ || !status_.ok()) return false;
  pos_ = end_ = carry_;
  return ReadBlock();
}

bool LineReader::ReadMore() {
  if (eof_ || !status_.ok()) return false;
  const std::size_t kept = end_ - pos_;
  if (kept > carry_) return false;
  std::memmove(buffer_ + carry_ - kept, buffer_ + pos_, kept);
  pos_ = carry_ - kept;
  end_ = carry_;
  return ReadBlock();
}

template <typename Take>
Result<bool> LineReader::Walk(Take take) {
  for (;;) {
    if (!status_.ok()) return status_;
    if (pos_ == end_ && !Fill()) {
      if (!status_.ok()) return status_;
      return true;  // the end of the file ends the line
    }
    const char* start = buffer_ + pos_;
    const std::size_t avail = end_ - pos_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const char* stop = lf != nullptr ? lf : start + avail;
    // Mostly one piece: a line's only CR is the one before its LF.
    for (const char* p = start; p < stop;) {
      const char* cr =
          static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
      const char* end = cr != nullptr ? cr : stop;
      if (end > p && !take(std::string_view(p, static_cast<std::size_t>(end - p)))) {
        pos_ = static_cast<std::size_t>(p - buffer_);
        return false;
      }
      p = cr != nullptr ? cr + 1 : stop;
    }
    pos_ = static_cast<std::size_t>(stop - buffer_);
    if (lf != nullptr) {
      ++pos_;
      return true;
    }
  }
}

Result<std::string_view> LineReader::ReadLine() {
  assembled_.clear();
  Result<bool> whole = AppendLine(assembled_, assembled_.max_size());
  if (!whole.ok()) return whole.status();
  return std::string_view(assembled_);
}

Result<LineReader::Start> LineReader::ReadStart(std::size_t max) {
  if (!status_.ok()) return status_;
  max = std::min(max, kStartRoom);
  std::size_t n = 0;
  for (;;) {
    if (pos_ == end_ && !Fill()) {
      if (!status_.ok()) return status_;
      break;  // the end of the file ends the line
    }
    const char c = buffer_[pos_];
    if (c == '\n') {
      ++pos_;
      break;
    }
    if (c != '\r') {
      if (n == max) return Start{{start_, n}, false};
      start_[n++] = c;
    }
    ++pos_;
  }
  return Start{{start_, n}, true};
}

LineCopy LineReader::CopyLine(LineWriter* out) {
  LineCopy copy;
  Result<bool> whole = Walk([&](std::string_view piece) {
    copy.size += piece.size();
    if (out != nullptr) copy.write = out->WriteRaw(piece);
    return copy.write.ok();
  });
  if (!whole.ok()) {
    copy.read = whole.status();
  } else if (whole.value() && out != nullptr) {
    copy.write = out->WriteRaw("\r\n");
  }
  return copy;
}

Result<bool> LineReader::AppendLine(std::string& out, std::size_t max) {
  std::size_t room = max;
  const std::size_t most = out.size() + std::min(max, out.max_size() - out.size());
  return Walk([&](std::string_view piece) {
    if (piece.size() > room) return false;
    // Grown by doubling, but not past what the line may take: the storage of a line near
    // the bound would otherwise come to twice it.
    const std::size_t need = out.size() + piece.size();
    if (need > out.capacity()) out.reserve(std::min(std::max(2 * out.capacity(), need), most));
    out.append(piece);
    room -= piece.size();
    return true;
  });
}

bool LineReader::AtEnd() {
  if (pos_ < end_) return false;
  if (!Fill()) return status_.ok();
  return false;
}

LineWriter::LineWriter(WritableFile& file, std::size_t buffer_size)
    : file_(file), capacity_(std::max<std::size_t>(buffer_size, 2)) {
  buffers_[0].reset(new char[capacity_ + LineScan::kCopySlack]);
}

Status LineWriter::Hand() {
  if (!status_.ok() || used_ == 0) return status_;
  status_ = file_.AppendSoon({buffers_[active_].get(), used_});
  active_ ^= 1;  // free: handing this buffer waited for the write of the other
  // A small save never needs the second buffer.
  if (!buffers_[active_]) buffers_[active_].reset(new char[capacity_ + LineScan::kCopySlack]);
  used_ = 0;
  return status_;
}

Status LineWriter::Put(std::string_view bytes) {
  if (!status_.ok()) return status_;
  if (bytes.empty()) return {};  // an empty view may carry no pointer at all
  if (bytes.size() > capacity_ - used_) {
    if (Status s = Hand(); !s.ok()) return s;
    if (bytes.size() > capacity_) {
      status_ = file_.Append(bytes);
      return status_;
    }
  }
  std::memcpy(buffers_[active_].get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Status LineWriter::WriteLine(std::string_view line) {
  if (!status_.ok()) return status_;
  if (Status s = Put(line); !s.ok()) return s;
  return Put("\r\n");
}

Status LineWriter::Flush() {
  if (Status s = Hand(); !s.ok()) return s;
  status_ = file_.Settle();
  return status_;
}

}  // namespace varnholt
