// Where an LZMA stream's second part starts. The second part starts with an
// empty dictionary, so what it repeats from the data just before it costs
// size: a boundary in the middle of a run of similar files (a family of
// libraries, say) makes the second part store that file once more. The
// finder marks content-defined anchors in the data (positions where a
// rolling hash of the 64 bytes before them has its top ten bits clear,
// about one in a kilobyte, wherever the same bytes stand) and, among
// candidate boundaries, takes the one after which the fewest distinct
// anchors of the next dictionary's worth of data repeat an anchor of the
// dictionary's worth before it; ties go to the candidate nearest the
// planned position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovac {

class PartBoundaryFinder {
 public:
  // Anchors before `from` are not kept.
  explicit PartBoundaryFinder(uint64_t from) : from_(from) {}

  // Takes the next bytes of the data.
  void Feed(const uint8_t* data, size_t size);
  uint64_t Position() const { return position_; }

  // The best of the candidates first, first + step, ... up to last (all
  // below the data's end seen so far; 0 when none is), with `reach` bytes
  // before and after each compared; ties go to the candidate nearest
  // `planned`, then to the earlier one.
  uint64_t Choose(uint64_t first, uint64_t last, uint64_t step, uint64_t reach, uint64_t planned) const;

  // Distinct anchors that repeat across the boundary `at`.
  size_t Repeats(uint64_t at, uint64_t reach) const;

 private:
  struct Anchor {
    uint64_t position;
    uint64_t hash;
  };
  uint64_t from_;
  uint64_t position_ = 0;
  uint64_t hash_ = 0;
  std::vector<Anchor> anchors_;
};

}  // namespace kovac
