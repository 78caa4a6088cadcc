// kovac inspect: what a built installer holds, printed in the terms of the
// script language: its data blocks (the installer's and the uninstaller's
// inside it), the compiled script's settings, pages, sections, languages,
// code and strings, and its data items.
#pragma once

#include <ostream>
#include <string>

#include "builder/header_view.h"

namespace kovac {

struct InspectOptions {
  bool code = true;
  bool strings = false;
};

bool InspectInstaller(const std::string& path, const InspectOptions& options, std::ostream& out,
                      std::string* error);
// Prints a header item on its own.
void PrintScript(const HeaderView& view, const InspectOptions& options, std::ostream& out);

}  // namespace kovac
