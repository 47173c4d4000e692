// A block as four registers of 16 bytes, for the kernels whose registers are that wide
// (sse2.cc, neon.cc): the Simd type that kernel.h asks for, written once over the few
// operations on one register that each of them supplies. A kernel's file includes this inside
// its anonymous namespace, as it does kernel.h, after it has defined VARNHOLT_SCAN_TARGET
// and a type Lanes with, each VARNHOLT_SCAN_TARGET:
//
//   using Reg = ...;                       one register of 16 bytes;
//   static Reg Load(const char* p)         the 16 bytes at p, read unaligned;
//   static Reg Splat(char c);
//   static Reg Eq(Reg a, Reg b)            0xFF where the bytes agree, else 0;
//   static Reg And(Reg, Reg), Or(Reg, Reg);
//   static std::uint64_t Bits(Reg a, Reg b, Reg c, Reg d)
//                                          the top bit of each byte of a, b, c and d in
//                                          turn, a's byte 0 in bit 0 and d's byte 15 in
//                                          bit 63 (a compare's bytes are 0 or 0xFF);
//   static int Count(std::uint64_t m)      the bits set in m.
//
// The four registers are named members, each operation spelt out for each: GCC at -O2 does
// not unroll a loop of four over an array of registers, which then lives on the stack, every
// compare's operands stored and loaded again (the scan ran at the speed of the portable one).
#if !defined(VARNHOLT_SCAN_TARGET)
#error "lanes16.h belongs inside a kernel's file (see its first lines)"
#endif

template <typename Lanes>
struct Quad {
  using Reg = typename Lanes::Reg;
  struct Bytes {
    Reg a, b, c, d;
  };
  VARNHOLT_SCAN_TARGET static Bytes Load(const char* p) {
    return {Lanes::Load(p), Lanes::Load(p + 16), Lanes::Load(p + 32), Lanes::Load(p + 48)};
  }
  VARNHOLT_SCAN_TARGET static Bytes Splat(char c) {
    const Reg v = Lanes::Splat(c);
    return {v, v, v, v};
  }
  VARNHOLT_SCAN_TARGET static Bytes Eq(const Bytes& x, const Bytes& y) {
    return {Lanes::Eq(x.a, y.a), Lanes::Eq(x.b, y.b), Lanes::Eq(x.c, y.c), Lanes::Eq(x.d, y.d)};
  }
  VARNHOLT_SCAN_TARGET static Bytes And(const Bytes& x, const Bytes& y) {
    return {Lanes::And(x.a, y.a), Lanes::And(x.b, y.b), Lanes::And(x.c, y.c), Lanes::And(x.d, y.d)};
  }
  VARNHOLT_SCAN_TARGET static Bytes Or(const Bytes& x, const Bytes& y) {
    return {Lanes::Or(x.a, y.a), Lanes::Or(x.b, y.b), Lanes::Or(x.c, y.c), Lanes::Or(x.d, y.d)};
  }
  VARNHOLT_SCAN_TARGET static std::uint64_t Bits(const Bytes& x) {
    return Lanes::Bits(x.a, x.b, x.c, x.d);
  }
  VARNHOLT_SCAN_TARGET static int Count(std::uint64_t m) { return Lanes::Count(m); }
};

using Simd = Quad<Lanes>;
