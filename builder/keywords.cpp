#include "builder/keywords.h"

namespace kovac {

// The words as the compiler dispatches on them: top-level statements
// (compiler.cpp), the structured flow words and the commands of code blocks
// (code.cpp), and the directives of the preprocessor (lexer.cpp). When the
// compiler gets a table of its commands, this function reads that table.
std::vector<KeywordGroup> ScriptKeywords() {
  return {
      {"statement",
       {"name", "caption", "branding", "install-dir", "install-dir-registry", "browse-subfolder",
        "silent", "auto-close", "details-list", "details-colors", "root-folder", "component-tree",
        "background", "license-background", "crc-check", "install-type", "custom-type", "text",
        "language", "var", "page", "section", "group", "function", "on", "uninstall"}},
      {"flow", {"if", "else", "while", "break", "continue"}},
      {"command",
       {"nop", "return", "goto", "call", "abort", "quit", "get-address",
        // output and status
        "status", "status-mode", "details", "sleep", "bring-to-front", "message",
        // files and folders
        "output-folder", "create-folder", "overwrite", "file", "delete", "remove-folder", "rename",
        "copy-files", "set-attributes", "full-path", "short-path", "search-path", "temp-file",
        "file-time", "file-version",
        // variables and texts
        "set", "length", "substring", "calc", "format", "read-env", "expand-env", "push", "pop",
        "exchange",
        // flags
        "set-flag", "get-flag", "clear-errors", "exit-code", "reboot",
        // registry and INI files
        "write-reg", "write-reg-expand", "write-reg-dword", "write-reg-binary", "read-reg",
        "read-reg-dword", "enum-reg-key", "enum-reg-value", "delete-reg-value", "delete-reg-key",
        "write-ini", "delete-ini", "flush-ini", "read-ini",
        // programs, the shell and libraries
        "exec", "exec-wait", "shell-exec", "shortcut", "plugin", "call-dll",
        // windows
        "find-window", "send-message", "get-control", "show-window", "enable-window", "set-colors",
        "set-image", "create-font", "lock-window",
        // file handles and searches
        "file-open", "file-close", "file-write", "file-write-byte", "file-read", "file-read-byte",
        "file-seek", "find-first", "find-next", "find-close",
        // components and install types
        "section-get", "section-set", "install-type-name", "set-install-type-name",
        "get-install-type", "set-install-type",
        // uninstaller, low level
        "write-uninstaller", "raw-instruction"}},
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
