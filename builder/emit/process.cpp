// Commands of the process, shell, library, shortcut and reboot
// instructions (engine/instr_process.cpp).
#include "builder/emit/commands.h"
#include "builder/names.h"

namespace kovac {

namespace {

// Virtual-key code of a hotkey key name (A-Z, 0-9, F1-F24 and a few names).
int HotkeyKey(const std::string& k) {
  // A single character must be a letter or a digit. Lower case is raised first, so "k" and "K"
  // give the same code. A lone "F" lands here and means the letter, not a function key.
  if (k.size() == 1) {
    char c = k[0];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return -1;
  }
  std::string u;
  // Longer names are upper-cased so the checks below ignore case.
  for (char c : k) u += (char)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  // Any name of up to three characters that starts with F is read as a function key and never
  // reaches the table. For example, "f12" gives n = 12 and 0x6F + 12 = 0x7B, while "F0", "F25" and
  // "FX" all give -1.
  if (u[0] == 'F' && u.size() <= 3) {
    int n = 0;
    for (size_t i = 1; i < u.size(); ++i) {
      if (u[i] < '0' || u[i] > '9') return -1;
      n = n * 10 + (u[i] - '0');
    }
    if (n >= 1 && n <= 24) return 0x6F + n;  // VK_F1 is 0x70
    return -1;
  }
  // Names not handled above are looked up here, and any other name yields -1 for the caller to
  // report.
  static const NamedValue keys[] = {
      {"SPACE", 0x20}, {"PAGEUP", 0x21}, {"PAGEDOWN", 0x22}, {"END", 0x23},
      {"HOME", 0x24},  {"LEFT", 0x25},   {"UP", 0x26},       {"RIGHT", 0x27},
      {"DOWN", 0x28},  {"INSERT", 0x2D}, {"DELETE", 0x2E},   {nullptr, 0}};
  int64_t v;
  if (FindNamed(keys, u, &v)) return (int)v;
  return -1;
}

// A hot key such as Ctrl+Alt+K: modifiers above the virtual key.
int32_t Hotkey(Statement& s, const Token& t) {
  int mods = 0, key = -1;
  const std::string& h = t.text;
  size_t p = 0;
  // Splits the text on '+'. Every part before the last must be a modifier, and the last part is
  // the key. So "Ctrl+Alt+K" sets HotkeyControl and HotkeyAlt and takes 'K' as the key. A repeated
  // modifier just ORs the same bit again.
  while (true) {
    size_t q = h.find('+', p);
    std::string part = h.substr(p, q == std::string::npos ? std::string::npos : q - p);
    if (q == std::string::npos) {
      key = HotkeyKey(part);
      break;
    }
    std::string low;
    // Modifier names match in any case because the part is lower-cased first.
    for (char ch : part) low += (char)((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
    if (low == "shift")
      mods |= HotkeyShift;
    else if (low == "ctrl" || low == "control")
      mods |= HotkeyControl;
    else if (low == "alt")
      mods |= HotkeyAlt;
    else if (low == "ext")
      mods |= HotkeyExtended;
    else
      s.Fail(t.valuePos, "expected Shift, Ctrl, Alt or Ext before + in the hotkey");
    // Resumes just after the '+' to read the next part.
    p = q + 1;
  }
  if (key < 0) s.Fail(t.valuePos, "expected a hotkey such as Ctrl+Alt+K (keys: A-Z, 0-9, F1-F24, Home, End, ...)");
  // The modifier bits sit above the key code by HotkeyModifierShift, so the caller can shift the
  // whole value into its own field.
  return (mods << HotkeyModifierShift) | key;
}

// shell-exec FILE [PARAMETERS] [verb=VERB] [show=SHOW]
void ShellExec(Statement& s) {
  Operand f = s.Text("a file or program");
  // Parameters are read only if more arguments follow. Options come after the positional words; a
  // missing verb or parameter list becomes 0, and a missing show command becomes ShowNormal.
  Operand params = s.a.AtEnd() ? Operand::R(0) : s.Text("parameters");
  const Token* verb = s.a.Option("verb");
  const Token* show = s.a.Option("show");
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = verb ? s.c.TextArg(*verb) : Operand::R(0);
  in.ops[1] = f;
  in.ops[2] = params;
  in.ops[3] = Operand::R(show ? s.c.ConstArg(*show, kShowCommands, "a show command such as normal") : ShowNormal);
}

// plugin LIBRARY FUNCTION [keep-loaded] [use-loaded]
// call-dll LIBRARY FUNCTION [STATUS] [keep-loaded] [use-loaded]
void CallLibrary(Statement& s) {
  Operand lib = s.Text("a library file");
  Operand fn = s.Text("a function name");
  Operand status = Operand::R(0);
  if (s.command.form == FormCallDll) {
    // A plain call always logs a line; an empty one still needs a non-zero
    // reference to tell it from a plug-in call.
    status = Operand{Operand::StrNonZero, 0};
    // A following keep-loaded or use-loaded word is a flag, not a status text, so "call-dll LIB FN
    // keep-loaded" keeps the default status.
    if (!s.a.AtEnd() && !s.a.NextIsWord({"keep-loaded", "use-loaded"})) status = s.TextNonZero("a status text");
  }
  // Flags come after the positional arguments and become 0 or 1 in slots 3 and 4, matching the
  // WordArg entries of the table.
  auto fl = s.a.TakeFlags({"keep-loaded", "use-loaded"});
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = lib;
  in.ops[1] = fn;
  in.ops[2] = status;
  in.ops[3] = Operand::R(fl.count("keep-loaded") ? 1 : 0);
  in.ops[4] = Operand::R(fl.count("use-loaded") ? 1 : 0);
}

// shortcut LINK TARGET [ARGUMENTS] [icon=FILE] [icon-index=N] [show=SHOW]
//          [hotkey=KEYS] [description=TEXT]
void Shortcut(Statement& s) {
  Compiler& c = s.c;
  Args& a = s.a;
  Operand link = s.Text("the shortcut file (.lnk)");
  Operand target = s.Text("the target");
  Operand args = a.AtEnd() ? Operand::R(0) : s.Text("arguments");
  const Token* icon = a.Option("icon");
  const Token* iconIndex = a.Option("icon-index");
  const Token* show = a.Option("show");
  const Token* hotkey = a.Option("hotkey");
  const Token* desc = a.Option("description");
  a.End();
  // Icon index, show command and hotkey are packed into one operand. The index sits in the low
  // bits, and the other two are shifted by ShortcutShowShift and ShortcutHotkeyShift. For example,
  // icon-index=3 with show=maximized gives 3 | (ShowMaximized << ShortcutShowShift).
  int32_t packed = 0;
  if (iconIndex) {
    int32_t n = c.ConstArg(*iconIndex, nullptr, "an icon index from 0 to 255");
    // An index outside 0..ShortcutIconIndexMask is reported before it is ORed into packed.
    if (n < 0 || n > ShortcutIconIndexMask) s.Fail(iconIndex->valuePos, "expected an icon index from 0 to 255");
    packed |= n;
  }
  if (show) {
    static const NamedValue shows[] = {
        {"normal", ShowNormal}, {"maximized", ShowMaximized}, {"minimized", ShowMinimizedNoActivate}, {nullptr, 0}};
    packed |= c.NamedArg(*show, shows, "normal, maximized or minimized") << ShortcutShowShift;
  }
  if (hotkey) packed |= Hotkey(s, *hotkey) << ShortcutHotkeyShift;
  Instr& in = s.Emit();
  in.ops[0] = link;
  in.ops[1] = target;
  in.ops[2] = args;
  in.ops[3] = icon ? c.TextArg(*icon) : Operand::R(0);
  in.ops[4] = Operand::R(packed);
  in.ops[5] = desc ? c.TextArg(*desc) : Operand::R(0);
}

}  // namespace

const std::vector<Command>& ProcessCommands() {
  using K = ArgKind;
  // The table is built once, on the first call. The number in each Arg or WordArg is the operand
  // slot it fills. Where a handler is given, the lists match the slots that handler writes, e.g.
  // call-dll's status at 2 and its flags at 3 and 4.
  static const std::vector<Command> commands = {
      {"shell-exec", FormShellExecute, ShellExec},
      {"exec", FormExec, nullptr, {Arg(K::Text, 0, "a command line")}, {Base(1, -1)}},
      {"exec-wait",
       FormExecWait,
       nullptr,
       {Arg(K::Text, 0, "a command line"), OptionalArg(K::Variable, 1, "a variable for the exit code")}},
      {"file-version",
       FormFileVersion,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the high 32 bits"), Arg(K::Variable, 1, "a variable for the low 32 bits"),
        Arg(K::Text, 2, "a file")}},
      {"plugin",
       FormCallPlugin,
       CallLibrary,
       {Arg(K::Text, 0, ""), Arg(K::Text, 1, ""), WordArg(3, "keep-loaded", 1), WordArg(4, "use-loaded", 1)}},
      {"call-dll",
       FormCallDll,
       CallLibrary,
       {Arg(K::Text, 0, ""), Arg(K::Text, 1, ""), OptionalArg(K::TextNonZero, 2, ""),
        WordArg(3, "keep-loaded", 1), WordArg(4, "use-loaded", 1)}},
      {"shortcut", FormCreateShortcut, Shortcut},
      {"reboot", FormReboot},
  };
  return commands;
}

}  // namespace kovac
