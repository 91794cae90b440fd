#include "analysis/instruction_sets.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace korimbal::analysis {
namespace {

constexpr int kNotForced = -1;
std::atomic<int> forced{kNotForced};

bool ProcessorRuns(Isa isa) noexcept {
#if KORIMBAL_LANES_AVX2 || KORIMBAL_LANES_AVX512
  // Fills the processor model the checks read, should they run before the
  // runtime's own constructor has (a call from another constructor).
  __builtin_cpu_init();
#endif
  switch (isa) {
    case Isa::kScalar:
      return true;
#if KORIMBAL_LANES_SSE2
    case Isa::kSse2:
      return true;  // part of every x86-64 processor, and required of 32-bit builds
#endif
#if KORIMBAL_LANES_AVX2
    case Isa::kAvx2:
      // The compiler's check includes the operating system's saving of the
      // wide registers.
      return __builtin_cpu_supports("avx2") != 0;
#endif
#if KORIMBAL_LANES_AVX512
    case Isa::kAvx512:
      return __builtin_cpu_supports("avx512f") != 0;
#endif
    default:
      return false;
  }
}

Isa Widest() noexcept {
  for (int i = kIsaCount - 1; i > 0; --i) {
    if (ProcessorRuns(static_cast<Isa>(i))) return static_cast<Isa>(i);
  }
  return Isa::kScalar;
}

Isa FromEnvironment() noexcept {
  const Isa widest = Widest();
  const char* name = std::getenv("KORIMBAL_ISA");
  if (name == nullptr) return widest;
  for (int i = 0; i < kIsaCount; ++i) {
    const auto isa = static_cast<Isa>(i);
    // Never wider than the processor runs: an unknown or unsupported name
    // leaves the widest.
    if (std::strcmp(name, IsaName(isa)) == 0 && ProcessorRuns(isa)) return isa;
  }
  return widest;
}

}  // namespace

const char* IsaName(Isa isa) noexcept {
  switch (isa) {
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512:
      return "avx512";
    default:
      return "scalar";
  }
}

bool IsaSupported(Isa isa) noexcept { return ProcessorRuns(isa); }

Isa DefaultIsa() noexcept {
  static const Isa chosen = FromEnvironment();
  return chosen;
}

Isa ActiveIsa() noexcept {
  const int isa = forced.load(std::memory_order_relaxed);
  return isa == kNotForced ? DefaultIsa() : static_cast<Isa>(isa);
}

bool ForceIsa(Isa isa) noexcept {
  if (!ProcessorRuns(isa)) return false;
  forced.store(static_cast<int>(isa), std::memory_order_relaxed);
  return true;
}

void ClearForcedIsa() noexcept { forced.store(kNotForced, std::memory_order_relaxed); }

}  // namespace korimbal::analysis
