// The words of the script language that kovac knows, for editors and their
// syntax definitions (kovac --list-keywords).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kovac {

struct KeywordGroup {
  const char* kind;  // "statement", "flow", "command" or "directive"
  std::vector<std::string> words;
};

// Every statement, flow and command word and every directive.
std::vector<KeywordGroup> ScriptKeywords();

// One "KIND WORD" line per word, in the order of ScriptKeywords().
void ListKeywords(std::ostream& out);

}  // namespace kovac
