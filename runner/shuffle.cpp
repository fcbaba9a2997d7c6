// SplitMix64 seeded with the seed and a hash of the names: small, fast and the same on every
// platform, unlike the standard library's distributions.
#include "runner/shuffle.hpp"

namespace hc::runner {
namespace {

std::uint64_t fnv1a(std::uint64_t hash, std::string_view text) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), without the bias of a plain modulo.
  std::uint64_t below(std::uint64_t bound) {
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t value = next();
    while (value >= limit) value = next();
    return value % bound;
  }

 private:
  std::uint64_t state_;
};

}  // namespace

void shuffle_cases(std::vector<SelectedCase>& cases, std::uint64_t seed) {
  std::uint64_t names = 0xCBF29CE484222325ULL;
  for (const SelectedCase& selected : cases) {
    names = fnv1a(names, selected.case_spec->name);
    names = fnv1a(names, std::string_view("\0", 1));  // "ab","c" differs from "a","bc"
  }
  SplitMix64 generator(seed ^ names);
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    const std::size_t j = i + static_cast<std::size_t>(generator.below(cases.size() - i));
    std::swap(cases[i], cases[j]);
  }
}

std::uint64_t repetition_seed(std::uint64_t seed, std::size_t number) {
  // A step of the golden ratio: consecutive repetitions get seeds far apart (wraps: 64 bits).
  return seed + static_cast<std::uint64_t>(number - 1) * 0x9E3779B97F4A7C15ULL;
}

}  // namespace hc::runner
