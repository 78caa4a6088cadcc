/*
 * Suggests the known name nearest to a mistyped word. DidYouMean asks ClosestName, which sets an
 * edit limit from the word's length and measures each candidate with EditDistance under that
 * limit, so hopeless candidates are dropped early.
 */
#include "builder/spelling.h"

#include <algorithm>

namespace kovac {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Example: "ab" allows 0 edits, "exec" 1, "output" 2.
int AllowedEdits(size_t length) { return length <= 2 ? 0 : length <= 4 ? 1 : 2; }

}  // namespace

int EditDistance(const std::string& a, const std::string& b, int limit) {
  const size_t n = a.size(), m = b.size();
  // Lengths that differ by more than limit need more than limit insertions, so the table is
  // skipped: "a" against "abcd" with limit 1 gives 2.
  if ((size_t)std::max(n, m) - std::min(n, m) > (size_t)limit) return limit + 1;
  // Three rows of the optimal-string-alignment table.
  std::vector<int> before(m + 1), last(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) last[j] = (int)j;
  for (size_t i = 1; i <= n; ++i) {
    row[0] = (int)i;
    int best = row[0];
    for (size_t j = 1; j <= m; ++j) {
      int cost = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      int d = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1]))
        d = std::min(d, before[j - 2] + 1);
      row[j] = d;
      best = std::min(best, d);
    }
    // The row's smallest value already exceeds limit, so the work stops and reports limit + 1.
    if (best > limit) return limit + 1;
    // The rotation keeps the finished row in last and the one before it in before, as the swap
    // check needs, and reuses the oldest row as scratch.
    std::swap(before, last);
    std::swap(last, row);
  }
  return std::min(last[m], limit + 1);
}

std::string ClosestName(const std::string& word, const std::vector<std::string>& candidates) {
  int limit = AllowedEdits(word.size());
  std::string best;
  int bestDistance = limit + 1;
  for (const std::string& c : candidates) {
    // An exact match means the word is known, so no hint is given even if an earlier candidate
    // came close.
    if (c == word) return std::string();
    int d = EditDistance(word, c, limit);
    if (d < bestDistance) {  // the first of the closest
      best = c;
      bestDistance = d;
    }
  }
  return bestDistance <= limit ? best : std::string();
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& prefix, const std::string& suffix) {
  std::string name = ClosestName(word, candidates);
  return name.empty() ? std::string() : " (did you mean " + prefix + name + suffix + "?)";
}

}  // namespace kovac
