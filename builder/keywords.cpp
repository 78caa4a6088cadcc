#include "builder/keywords.h"

#include "builder/compiler.h"
#include "builder/emit/commands.h"

namespace kovac {

// The words as the compiler dispatches on them: the setting table
// (settings.cpp) and the block statements of the top level (compiler.cpp),
// the structured flow words (flow.cpp), the command table (emit/), and the
// directives of the preprocessor (lexer.cpp).
std::vector<KeywordGroup> ScriptKeywords() {
  std::vector<std::string> statements = SettingWords();
  for (const char* w : {"page", "section", "group", "function", "on", "uninstall"}) statements.push_back(w);
  std::vector<std::string> commands;
  for (const Command* c : AllCommands()) commands.push_back(c->word);
  return {
      {"statement", statements},
      {"flow", {"if", "else", "while", "break", "continue"}},
      {"command", commands},
      {"directive",
       {"!include", "!define", "!undef", "!ifdef", "!ifndef", "!else", "!endif", "!error",
        "!warning"}},
  };
}

void ListKeywords(std::ostream& out) {
  for (const KeywordGroup& g : ScriptKeywords())
    for (const std::string& w : g.words) out << g.kind << ' ' << w << '\n';
}

}  // namespace kovac
