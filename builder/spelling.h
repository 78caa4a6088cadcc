// Spelling hints for unknown names: the candidate of the same kind that is
// closest to the word by edit distance (insertions, deletions,
// substitutions and swaps of two neighbours; case differences cost
// nothing), when it is close enough to be a slip: the same word in another
// case for names of up to 2 characters, 1 edit up to 4 characters, 2
// beyond.
#pragma once

#include <string>
#include <vector>

namespace kovac {

// Edit distance of a and b, ignoring case; anything above limit comes back
// as limit + 1 (the work stops early).
int EditDistance(const std::string& a, const std::string& b, int limit);

// The closest candidate, or "" when none is close enough (or the word is
// itself a candidate). Of equally close candidates, the first.
std::string ClosestName(const std::string& word, const std::vector<std::string>& candidates);

// " (did you mean PREFIX name SUFFIX?)", or "" when no candidate is close.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates,
                       const std::string& prefix = "", const std::string& suffix = "");

}  // namespace kovac
