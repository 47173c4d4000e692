// The scan kernel, written once for every instruction set of wide registers (the portable
// kernel takes only Judge from here: see portable.cc). A kernel's file includes this
// inside its anonymous namespace, so that each gets its own copy built for its own
// instructions (nothing of it is shared at link time, where a wider copy could end up run on
// a CPU without its instructions), after it has defined (the kernels of 16-byte registers,
// SSE2 and NEON, take theirs from lanes16.h):
//
//   VARNHOLT_SCAN_TARGET  the attribute that builds a function for its instructions;
//   a type Simd with Bytes (64 bytes in registers) and, each VARNHOLT_SCAN_TARGET:
//     static Bytes Load(const char* p)     the 64 bytes at p, read unaligned;
//     static Bytes Splat(char c)           64 times c;
//     static Bytes Eq(Bytes a, Bytes b)    0xFF where the bytes agree, else 0;
//     static Bytes And(Bytes, Bytes), Or(Bytes, Bytes);
//     static std::uint64_t Bits(Bytes b)   the top bit of each byte, byte i in bit i;
//     static int Count(std::uint64_t m)    the bits set in m.
//
// In a run of CR LF lines every CR is followed by an LF and every LF follows a CR: the LF mask
// is the CR mask moved on by one byte, and where they differ the pattern breaks. The bytes a
// line's test needs further on (the CR LF after length bytes, the CR after a lone lead, the
// "=" of "MORE1=") are compared where they lie, read unaligned, and the compares anded
// before their masks are taken, rather than shifting masks across blocks.
#if !defined(VARNHOLT_SCAN_TARGET)
#error "kernel.h belongs inside a kernel's file (see its first lines)"
#endif

// A block's masks, before they are judged against what came before it.
struct Found {
  std::uint64_t lf, cr, heads, marks;
};

// Judges a block's masks with what the blocks before it left in c, and carries on.
inline ScanBlock Judge(const Found& f, ScanCarry& c, int lf_count) {
  const std::uint64_t starts = (f.lf << 1) | c.lf;
  const std::uint64_t after_cr = (f.cr << 1) | c.cr;
  ScanBlock b;
  b.lf = f.lf;
  b.events = (f.lf ^ after_cr) | (f.heads & starts);
  b.marks = f.marks & starts;
  b.lines = c.lines;
  c.cr = f.cr >> 63;
  c.lf = f.lf >> 63;
  c.lines += static_cast<std::uint64_t>(lf_count);
  return b;
}

template <typename Simd>
VARNHOLT_SCAN_TARGET void ScanBlocks(const char* p, std::size_t blocks, bool last, char lead,
                                     unsigned length, ScanCarry& c, ScanBlock* out) {
  using Bytes = typename Simd::Bytes;
  const Bytes lf = Simd::Splat('\n');
  const Bytes cr = Simd::Splat('\r');
  const Bytes ld = Simd::Splat(lead);
  const Bytes eq = Simd::Splat('=');
  const Bytes fold = Simd::Splat(0x20);
  const Bytes em = Simd::Splat('m');
  ScanCarry k = c;
  // Only the last block of all takes the shifted masks below: the bytes behind it need not
  // be readable as far as the loads further on reach.
  const std::size_t whole = last ? blocks - 1 : blocks;
  for (std::size_t i = 0; i < whole; ++i) {
    const char* q = p + i * 64;
    const Bytes v = Simd::Load(q);
    const Bytes lfs = Simd::Eq(v, lf);
    const Bytes crs = Simd::Eq(v, cr);
    const Bytes leads = Simd::Eq(v, ld);
    const Bytes head = Simd::And(leads, Simd::And(Simd::Eq(Simd::Load(q + length), cr),
                                                  Simd::Eq(Simd::Load(q + length + 1), lf)));
    const Bytes alone = Simd::And(leads, Simd::Eq(Simd::Load(q + 1), cr));
    const Bytes more = Simd::And(Simd::Eq(Simd::Or(v, fold), em), Simd::Eq(Simd::Load(q + 5), eq));
    const Found f{Simd::Bits(lfs), Simd::Bits(crs), Simd::Bits(head),
                  Simd::Bits(Simd::Or(crs, Simd::Or(alone, more)))};
    out[i] = Judge(f, k, Simd::Count(f.lf));
  }
  if (whole < blocks) {
    // What lies further on within the block, from its own masks moved down; beyond it
    // the run has ended.
    const Bytes v = Simd::Load(p + whole * 64);
    const std::uint64_t l = Simd::Bits(Simd::Eq(v, lf));
    const std::uint64_t r = Simd::Bits(Simd::Eq(v, cr));
    const std::uint64_t leads = Simd::Bits(Simd::Eq(v, ld));
    const std::uint64_t eqs = Simd::Bits(Simd::Eq(v, eq));
    const std::uint64_t ems = Simd::Bits(Simd::Eq(Simd::Or(v, fold), em));
    const Found f{l, r, leads & (r >> length) & (l >> (length + 1)),
                  r | (leads & (r >> 1)) | (ems & (eqs >> 5))};
    out[whole] = Judge(f, k, Simd::Count(l));
  }
  c = k;
}
