// The instruction sets the band analysis's lane kernels are built for, and
// the one a call uses: the widest this processor and build can run, chosen
// once, or the one KORIMBAL_ISA (scalar, sse2, avx2, avx512) or ForceIsa
// asks for. Every set gives the same results bit for bit.
#pragma once

namespace korimbal::analysis {

enum class Isa : int { kScalar = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };
inline constexpr int kIsaCount = 4;

// "scalar", "sse2", "avx2" or "avx512".
const char* IsaName(Isa isa) noexcept;

// True when this build holds the kernels of `isa` and the processor (and its
// operating system) can run them.
bool IsaSupported(Isa isa) noexcept;

// The widest supported set, lowered to the one KORIMBAL_ISA names when that
// is supported; the variable is read once per process.
Isa DefaultIsa() noexcept;

// The set the analysis uses now: the forced one, else DefaultIsa().
Isa ActiveIsa() noexcept;

// Makes later analyses use `isa` (tests and benchmarks run every path this
// way). Returns false, and changes nothing, when `isa` is not supported.
bool ForceIsa(Isa isa) noexcept;

// Returns to DefaultIsa().
void ClearForcedIsa() noexcept;

}  // namespace korimbal::analysis
