/*
 * Builds length-limited Huffman code lengths and then canonical codes from them. MakeCodeLengths
 * merges the two lightest nodes from a binary min-heap of node indices until one root remains. It
 * then reads each leaf's depth by walking up its parent links. If any depth exceeds maxLength, the
 * leaf frequencies are flattened and the whole tree is built again. AssignCodes needs only the
 * lengths.
 */
#include "builder/compress/huffman.h"

namespace kovac {
namespace {

constexpr int MaxSymbols = 258;

// A node's weight keeps the frequency in its upper 24 bits and the depth of
// its subtree in the low 8 bits, so that between equal frequencies the
// shallower subtree is merged first, which keeps codes short.
inline uint32_t AddWeights(uint32_t a, uint32_t b) {
  uint32_t da = a & 0xff, db = b & 0xff;
  return ((a & 0xffffff00u) + (b & 0xffffff00u)) | (1 + (da > db ? da : db));
}

}  // namespace

void MakeCodeLengths(uint8_t* lengths, const int32_t* freq, int alphabetSize,
                     int maxLength) {
  // Nodes are numbered from 1: leaves 1..alphabetSize, then inner nodes.
  uint32_t weight[MaxSymbols * 2];
  int32_t parent[MaxSymbols * 2];
  int32_t heap[MaxSymbols + 2];

  for (int i = 0; i < alphabetSize; ++i) {
    // A zero frequency counts as 1, so every symbol gets a leaf and a code. The low 8 bits (depth)
    // start at 0.
    uint32_t f = freq[i] == 0 ? 1 : static_cast<uint32_t>(freq[i]);
    weight[i + 1] = f << 8;
  }

  for (;;) {
    int nodes = alphabetSize;
    int heapSize = 0;
    // Every leaf weight is at least 1 << 8, so siftUp always stops at slot 0 before it runs past
    // the root.
    heap[0] = 0;  // sentinel: weight 0 stops the sift-up
    weight[0] = 0;
    parent[0] = -2;

    auto siftUp = [&](int z) {
      int tmp = heap[z];
      while (weight[tmp] < weight[heap[z >> 1]]) {
        heap[z] = heap[z >> 1];
        z >>= 1;
      }
      heap[z] = tmp;
    };
    auto siftDown = [&](int z) {
      int tmp = heap[z];
      for (;;) {
        int child = z << 1;
        if (child > heapSize) break;
        if (child < heapSize && weight[heap[child + 1]] < weight[heap[child]]) ++child;
        if (weight[tmp] < weight[heap[child]]) break;
        heap[z] = heap[child];
        z = child;
      }
      heap[z] = tmp;
    };

    for (int i = 1; i <= alphabetSize; ++i) {
      parent[i] = -1;
      heap[++heapSize] = i;
      siftUp(heapSize);
    }
    while (heapSize > 1) {
      int n1 = heap[1];
      heap[1] = heap[heapSize--];
      siftDown(1);
      int n2 = heap[1];
      heap[1] = heap[heapSize--];
      siftDown(1);
      ++nodes;
      // The root keeps parent -1, so the depth walk below stops there.
      parent[n1] = parent[n2] = nodes;
      weight[nodes] = AddWeights(weight[n1], weight[n2]);
      parent[nodes] = -1;
      heap[++heapSize] = nodes;
      siftUp(heapSize);
    }

    bool tooLong = false;
    for (int i = 1; i <= alphabetSize; ++i) {
      int depth = 0;
      for (int k = i; parent[k] >= 0; k = parent[k]) ++depth;
      lengths[i - 1] = static_cast<uint8_t>(depth);
      if (depth > maxLength) tooLong = true;
    }
    if (!tooLong) return;

    for (int i = 1; i <= alphabetSize; ++i) {
      uint32_t f = weight[i] >> 8;
      // Halving plus one brings frequencies closer together (7 becomes 4, 1 stays 1), which makes
      // the tree shallower. Repeating this eventually makes every length fit.
      f = 1 + f / 2;
      weight[i] = f << 8;
    }
  }
}

void AssignCodes(uint32_t* codes, const uint8_t* lengths, int alphabetSize) {
  int minLength = 32, maxLength = 0;
  for (int i = 0; i < alphabetSize; ++i) {
    if (lengths[i] < minLength) minLength = lengths[i];
    if (lengths[i] > maxLength) maxLength = lengths[i];
  }
  uint32_t code = 0;
  // Codes count up within a length and shift left when the length grows. Lengths {2,1,2} give
  // symbol 1 the code 0, then symbols 0 and 2 the codes 10 and 11.
  for (int length = minLength; length <= maxLength; ++length) {
    for (int i = 0; i < alphabetSize; ++i) {
      if (lengths[i] == length) codes[i] = code++;
    }
    code <<= 1;
  }
}

}  // namespace kovac
