// Parsing of the installer's command line. Portable: the character stepping
// function is passed in (CharNextA in the stub, so a double-byte character
// is never split; byte stepping in host tests).
#pragma once

#include <stdint.h>

typedef char* (*CharStepFn)(const char* p);

struct CommandLine {
  uint32_t flags;     // BlockFlagSilent ("/S"), BlockFlagNoCrc ("/NCRC")
  char* arguments;    // the text after the program name
  bool installFolderGiven;  // "/D=" was found and copied
};

// Parses line in place. "/D=" must be unquoted, preceded by a space and last
// on the line: the line is cut at that space and the rest (spaces included,
// at most 1023 characters) goes into installFolder (1024 bytes).
CommandLine ParseCommandLine(char* line, char* installFolder, CharStepFn next);

// Finds the last " _?=" in line; returns a pointer to the space, or null.
char* FindUninstallerArgument(char* line);
