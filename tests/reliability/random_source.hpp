// A small deterministic random source (SplitMix64), the same sequence on every build,
// so that a seed and a call index name one call exactly.
#ifndef GAVREL_TESTS_RELIABILITY_RANDOM_SOURCE_HPP
#define GAVREL_TESTS_RELIABILITY_RANDOM_SOURCE_HPP

#include <cstdint>

namespace gavrel::reliability {

class RandomSource {
public:
    explicit RandomSource(std::uint64_t seed) : state_(seed) {}

    // The source for call `index` of a run with `seed`, independent of every other call.
    static RandomSource ForCall(std::uint64_t seed, std::uint64_t index) {
        RandomSource mixer(seed ^ (index * 0xD1B54A32D192ED03u));
        return RandomSource(mixer.Next());
    }

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in 0 .. n - 1 (n > 0; the slight bias of the modulo does not matter here).
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
    // Uniform in lo .. hi, both included.
    int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<std::uint32_t>(hi - lo + 1))); }
    bool Percent(int p) { return Below(100) < static_cast<std::uint32_t>(p); }

private:
    std::uint64_t state_;
};

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_RANDOM_SOURCE_HPP
