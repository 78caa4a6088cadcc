#include "builder/compress/part_boundary.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace kovac {
namespace {

// A fixed random value per byte (splitmix64 of the byte), so that the
// rolling hash, and with it the installer, is the same on every build.
const std::array<uint64_t, 256>& Gear() {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    uint64_t x = 0;
    for (uint64_t& v : t) {
      x += 0x9E3779B97F4A7C15ull;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      v = z ^ (z >> 31);
    }
    return t;
  }();
  return table;
}

}  // namespace

void PartBoundaryFinder::Feed(const uint8_t* data, size_t size) {
  // Each step shifts the hash left by one, so after 64 bytes it depends on
  // those 64 bytes alone.
  // (Bytes more than 64 before the first anchor kept are only counted.)
  if (position_ + size + 64 <= from_) {
    position_ += size;
    return;
  }
  const std::array<uint64_t, 256>& gear = Gear();
  uint64_t h = hash_;
  for (size_t i = 0; i < size; i++) {
    h = (h << 1) + gear[data[i]];
    if ((h >> 54) == 0 && position_ + i >= from_ && position_ + i >= 64)
      anchors_.push_back({position_ + i, h});
  }
  hash_ = h;
  position_ += size;
}

size_t PartBoundaryFinder::Repeats(uint64_t at, uint64_t reach) const {
  auto lower = [&](uint64_t p) {
    return std::lower_bound(anchors_.begin(), anchors_.end(), p,
                            [](const Anchor& a, uint64_t q) { return a.position < q; });
  };
  std::unordered_set<uint64_t> before;
  for (auto a = lower(at > reach ? at - reach : 0), end = lower(at); a != end; ++a) before.insert(a->hash);
  // Distinct ones: a run of one byte value is one anchor over and over.
  std::unordered_set<uint64_t> repeated;
  for (auto a = lower(at), end = lower(at + reach); a != end; ++a)
    if (before.count(a->hash)) repeated.insert(a->hash);
  return repeated.size();
}

uint64_t PartBoundaryFinder::Choose(uint64_t first, uint64_t last, uint64_t step, uint64_t reach,
                                    uint64_t planned) const {
  uint64_t best = 0;
  size_t bestRepeats = 0;
  for (uint64_t at = first; at <= last && at < position_; at += step) {
    const size_t repeats = Repeats(at, reach);
    const uint64_t distance = at > planned ? at - planned : planned - at;
    const uint64_t bestDistance = best > planned ? best - planned : planned - best;
    if (!best || repeats < bestRepeats || (repeats == bestRepeats && distance < bestDistance)) {
      best = at;
      bestRepeats = repeats;
    }
  }
  return best;
}

}  // namespace kovac
