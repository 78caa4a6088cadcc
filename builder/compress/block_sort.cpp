// Block sorting through a suffix array.
//
// The transform needs the rotations of the block in sorted order; a suffix
// array sorts suffixes, which differ from rotations where one suffix is a
// prefix of another. For a Lyndon word (a primitive word strictly smaller
// than each of its proper rotations) the two orders agree, so the block is
// first rotated to its least rotation, which is a Lyndon word when the block
// is not a repetition of a shorter word. A block that is a repetition
// u^k is sorted through u: each row of u's sorted rotations stands for k
// equal rows of the block's, so each of u's last-column bytes appears k
// times in a row.
#include "builder/compress/block_sort.h"

#include <divsufsort.h>

#include <cstring>
#include <numeric>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovac {
namespace {

// First position p >= from with s[p] <= limit, or n.
int32_t SkipGreater(const uint8_t* s, int32_t from, int32_t n, uint8_t limit) {
  int32_t p = from;
#if defined(__SSE2__)
  const __m128i l = _mm_set1_epi8(static_cast<char>(limit));
  while (p + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, l), v));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < n && s[p] > limit) ++p;
  return p;
}

// Length of the common prefix of rotations a and b (n when they are equal).
int32_t CommonPrefix(const uint8_t* s, int32_t n, int32_t a, int32_t b) {
  int32_t k = 0;
  while (k < n) {
    int32_t pa = a + k, pb = b + k;
    if (pa >= n) pa -= n;
    if (pb >= n) pb -= n;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (pa + 8 <= n && pb + 8 <= n && k + 8 <= n) {
      uint64_t x, y;
      std::memcpy(&x, s + pa, 8);
      std::memcpy(&y, s + pb, 8);
      if (x != y) return k + __builtin_ctzll(x ^ y) / 8;
      k += 8;
      continue;
    }
#endif
    if (s[pa] != s[pb]) return k;
    ++k;
  }
  return n;
}

// Start of the least rotation of s[0..n). Sets *repeatShift to a non-zero
// shift under which the block is unchanged if there is one, else to 0.
//
// i is the best start so far and j the next one to try; every other start
// below j has been shown not to be least. When rotations i and j first
// differ at offset k, the greater one and the k starts after it are not
// least either (each is greater than its counterpart), so the loser's side
// jumps past them. Only rotations strictly greater than another are ever
// dropped, so if j runs off the end the least rotation is unique and the
// block is primitive; if two rotations are equal, the block repeats itself
// under a shift of j - i.
[[gnu::noinline]] int32_t LeastRotation(const uint8_t* s, int32_t n, int32_t* repeatShift) {
  *repeatShift = 0;
  int32_t i = 0, j = 1;
  for (;;) {
    // Starts whose first byte is greater than rotation i's lose at once.
    j = SkipGreater(s, j, n, s[i]);
    if (j >= n) return i;
    const int32_t k = CommonPrefix(s, n, i, j);
    if (k >= n) {
      *repeatShift = j - i;
      return i;
    }
    int32_t pi = i + k, pj = j + k;
    if (pi >= n) pi -= n;
    if (pj >= n) pj -= n;
    if (s[pi] > s[pj]) {
      i = i + k + 1 > j ? i + k + 1 : j;
      // i + k + 1 > n cannot happen: the least rotation is never dropped.
      if (i >= n) return j;
      j = i + 1;
    } else {
      j += k + 1;
    }
  }
}

// Length of the shortest word whose repetition is s[0..n), using the
// prefix function in scratch[0..n).
int32_t PrimitiveRootLength(const uint8_t* s, int32_t n, int32_t* scratch) {
  scratch[0] = 0;
  for (int32_t q = 1; q < n; ++q) {
    int32_t k = scratch[q - 1];
    while (k > 0 && s[q] != s[k]) k = scratch[k - 1];
    if (s[q] == s[k]) ++k;
    scratch[q] = k;
  }
  int32_t period = n - scratch[n - 1];
  return n % period == 0 ? period : n;
}

// Suffix array of w[0..n) into sa; for a Lyndon word this is also the order
// of its rotations. Writes the last column of those rows into lastColumn,
// each byte `repeat` times, and returns the row of rotation `start`.
int32_t SortLyndon(const uint8_t* w, int32_t n, int32_t start, int32_t repeat,
                   int32_t* sa, uint8_t* lastColumn) {
  if (n == 1) {
    sa[0] = 0;
  } else if (divsufsort(w, sa, n) != 0) {
    throw std::runtime_error("block sorting failed");
  }
  int32_t origin = -1;
  if (repeat == 1) {
    for (int32_t row = 0; row < n; ++row) {
      int32_t p = sa[row];
      if (p == start) origin = row;
      lastColumn[row] = w[(p == 0 ? n : p) - 1];
    }
    return origin;
  }
  for (int32_t row = 0; row < n; ++row) {
    int32_t p = sa[row];
    if (p == start) origin = row;
    uint8_t* out = lastColumn + static_cast<size_t>(row) * repeat;
    const uint8_t b = w[(p == 0 ? n : p) - 1];
    if (repeat <= 16) {
      for (int32_t k = 0; k < repeat; ++k) out[k] = b;
    } else {
      std::memset(out, b, static_cast<size_t>(repeat));
    }
  }
  return origin * repeat;
}

}  // namespace

int32_t SortBlock(const uint8_t* block, int32_t length, uint8_t* lastColumn,
                  BlockSortWorkspace* ws) {
  const int32_t n = length;
  int32_t* suffixes = ws->suffixes.Reserve(static_cast<size_t>(n));
  int32_t repeatShift = 0;
  const int32_t least = LeastRotation(block, n, &repeatShift);
  // The block is rotation `start` of w, the least rotation.
  const int32_t start = least == 0 ? 0 : n - least;
  const uint8_t* w = block;
  if (least != 0) {
    uint8_t* rotated = ws->rotated.Reserve(static_cast<size_t>(n));
    std::memcpy(rotated, block + least, static_cast<size_t>(n - least));
    std::memcpy(rotated + (n - least), block, static_cast<size_t>(least));
    w = rotated;
  }
  if (repeatShift == 0) return SortLyndon(w, n, start, 1, suffixes, lastColumn);

  // w is invariant under a shift of repeatShift, hence of g = gcd(shift, n):
  // w = (w[0..g))^(n/g). Its primitive root is the root of w[0..g).
  const int32_t g = std::gcd(repeatShift, n);
  const int32_t root = PrimitiveRootLength(w, g, suffixes);
  // w[0..root) is the least rotation of a primitive word: a Lyndon word.
  return SortLyndon(w, root, start % root, n / root, suffixes, lastColumn);
}

}  // namespace kovac
