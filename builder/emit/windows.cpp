// Commands of the window, dialog and font instructions
// (engine/instr_windows.cpp).
#include <cstring>

#include "builder/emit/commands.h"
#include "builder/names.h"

namespace kovac {

namespace {

// find-window VARIABLE CLASS [TITLE] [parent=WINDOW] [after=WINDOW]
void FindWindow(Statement& s) {
  Operand v = s.Var("a variable for the window");
  Operand cls = s.Text("a window class (\"\" for any)");
  // The class is always required, with "" accepted for any class. A missing title, parent or after
  // window becomes 0.
  Operand title = s.a.AtEnd() ? Operand::R(0) : s.Text("a window title");
  const Token* parent = s.a.Option("parent");
  const Token* after = s.a.Option("after");
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = v;
  in.ops[1] = cls;
  in.ops[2] = title;
  in.ops[3] = parent ? s.c.IntArg(*parent) : Operand::R(0);
  in.ops[4] = after ? s.c.IntArg(*after) : Operand::R(0);
}

// send-message WINDOW MESSAGE [text] WPARAM [text] LPARAM [VARIABLE]
//              [timeout=MS]
void SendMessage(Statement& s) {
  Operand h = s.Int("a window");
  // The message may be a number or a name from kWindowMessages.
  Operand msg = s.Int("a message number", kWindowMessages);
  int32_t textFlags = 0;
  Operand params[2];
  // The first pass reads wParam and the second lParam. Each is an integer unless the word text
  // comes first; then a text is read and SendTextWParam or SendTextLParam is set. So "send-message
  // $h MSG 0 text "hi"" sets only SendTextLParam.
  for (int k = 0; k < 2; ++k) {
    if (s.a.TakeWord("text")) {
      textFlags |= k == 0 ? SendTextWParam : SendTextLParam;
      params[k] = s.Text("a text");
    } else {
      params[k] = s.Int(k == 0 ? "wParam" : "lParam");
    }
  }
  // The result slot is -1 when no variable follows the parameters.
  Operand result = Operand::R(-1);
  if (!s.a.AtEnd()) result = s.Var("a variable for the result");
  int32_t timeout = 0;
  if (const Token* t = s.a.Option("timeout")) {
    timeout = s.c.ConstArg(*t, nullptr, "a time-out in milliseconds");
    // The time-out is range-checked here, before it is shifted by SendTimeoutShift and ORed with
    // the text flags into slot 5.
    if (timeout < 0 || timeout > 0x1FFFFFFF) s.Fail(t->valuePos, "expected a time-out from 0 to 536870911 ms");
  }
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = result;
  in.ops[1] = h;
  in.ops[2] = msg;
  in.ops[3] = params[0];
  in.ops[4] = params[1];
  in.ops[5] = Operand::R(textFlags | (timeout << SendTimeoutShift));
}

// set-colors WINDOW TEXT BACKGROUND: a ColorRecord, shared by every
// instruction that sets the same colours.
void SetColors(Statement& s) {
  Compiler& c = s.c;
  Operand h = s.Int("a window");
  const Token& fg = s.a.Take("a text colour");
  const Token& bg = s.a.Take("a background colour");
  s.a.End();
  // r{} starts every field and flag at zero. bkMode starts as opaque, and only the transparent
  // word changes it.
  ColorRecord r{};
  r.bkMode = BackgroundOpaque;
  int32_t sys = -1;
  // ColorArg reports a system colour through sys. Otherwise a non-negative result is stored as the
  // colour, and a negative one leaves the text colour unset with no flag.
  int32_t color = c.ColorArg(fg, true, &sys);
  if (sys >= 0) {
    r.textColor = sys;
    r.flags |= ColorSetText | ColorTextSys;
  } else if (color >= 0) {
    r.textColor = color;
    r.flags |= ColorSetText;
  }
  // The word transparent sets a hollow brush but not ColorSetBack, so no background colour is
  // stored.
  if (IsWord(bg, "transparent")) {
    r.bkMode = BackgroundTransparent;
    r.brushStyle = BrushHollow;
    r.flags |= ColorBrush;
  } else {
    sys = -1;
    color = c.ColorArg(bg, true, &sys);
    if (sys >= 0) {
      r.bgColor = sys;
      r.flags |= ColorSetBack | ColorBackSys | ColorBrush;
    } else if (color >= 0) {
      r.bgColor = color;
      r.flags |= ColorSetBack | ColorBrush;
    }
  }
  std::vector<ColorRecord>& colors = c.Prog().colors;
  // Records are compared byte for byte and a matching index is reused, so instructions with the
  // same colours share one entry. A record is appended only when nothing matches.
  int index = -1;
  for (size_t k = 0; k < colors.size(); ++k)
    if (std::memcmp(&colors[k], &r, sizeof r) == 0) index = (int)k;
  if (index < 0) {
    colors.push_back(r);
    index = (int)colors.size() - 1;
  }
  Instr& in = s.Emit();
  in.ops[0] = h;
  in.ops[1] = Operand{Operand::Color, index};
}

void SetImage(Statement& s) {
  const Token& idTok = s.a.Take("a control id");
  // The control id must be a constant, unlike the file, which may be any text.
  int32_t id = s.c.ConstArg(idTok, nullptr, "a control id of the wizard window");
  Operand f = s.Text("a bitmap file");
  auto fl = s.a.TakeFlags({"stretch"});
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = f;
  in.ops[1] = Operand::R(id);
  in.ops[2] = Operand::R(fl.count("stretch") ? 1 : 0);
}

// create-font VARIABLE FACE SIZE [WEIGHT] [italic] [underline] [strike]
void CreateFont(Statement& s) {
  Operand v = s.Var("a variable for the font");
  const Token& face = s.a.Take("a font name");
  Operand size = s.Int("a size in points");
  // The weight defaults to the text 400. A further argument counts as a weight only if it is not a
  // flag word, so "create-font $f Arial 10 italic" keeps 400.
  Operand weight = s.ScriptText("400");
  if (!s.a.AtEnd() && !s.a.NextIsWord({"italic", "underline", "strike"})) weight = s.Int("a weight such as 700");
  auto fl = s.a.TakeFlags({"italic", "underline", "strike"});
  s.a.End();
  // The 31-character limit applies only to a literal face name. A name containing $ is not checked
  // here.
  if (face.text.find('$') == std::string::npos && face.text.size() > 31)
    s.Fail(face.pos, "expected a font name of at most 31 characters");
  Instr& in = s.Emit();
  in.ops[0] = v;
  in.ops[1] = s.c.TextArg(face);
  in.ops[2] = size;
  in.ops[3] = weight;
  // Each flag word adds its bit, matching the WordArg values listed in the table.
  in.ops[4] = Operand::R((fl.count("italic") ? FontItalic : 0) | (fl.count("underline") ? FontUnderline : 0) |
                         (fl.count("strike") ? FontStrikeOut : 0));
}

void EnableWindow(Statement& s) {
  Operand h = s.Int("a window");
  const Token& t = s.a.Take("on or off");
  // on and off become the texts 1 and 0. Any other token is read as an integer, so a variable can
  // choose the state.
  Operand v = IsWord(t, "on") ? s.ScriptText("1") : IsWord(t, "off") ? s.ScriptText("0") : s.c.IntArg(t);
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = h;
  in.ops[1] = v;
}

void LockWindow(Statement& s) {
  const Token& t = s.a.Take("on or off");
  bool on = IsWord(t, "on");
  // Unlike enable-window, only the literal words on and off are accepted, because the choice is
  // fixed into the operand.
  if (!on && !IsWord(t, "off")) s.Fail(t.pos, "expected on or off");
  s.a.End();
  s.Emit().ops[0] = Operand::R(on ? LockWindowOn : LockWindowOff);
}

}  // namespace

const std::vector<Command>& WindowCommands() {
  using K = ArgKind;
  // Handler entries still list their slots. set-image stores the id in slot 1 and the file in slot
  // 0, the reverse of the word order.
  static const std::vector<Command> commands = {
      {"find-window", FormFindWindow, FindWindow},
      {"send-message", FormSendMessage, SendMessage},
      {"get-control",
       FormGetDlgItem,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the control"), Arg(K::Integer, 1, "a dialog window"),
        Arg(K::Integer, 2, "a control id")}},
      {"set-colors", FormSetColors, SetColors},
      {"set-image",
       FormSetImage,
       SetImage,
       {Arg(K::Number, 1, ""), Arg(K::Text, 0, ""), WordArg(2, "stretch", 1)}},
      {"create-font",
       FormCreateFont,
       CreateFont,
       {Arg(K::Variable, 0, ""), Arg(K::Text, 1, ""), Arg(K::Integer, 2, ""), Arg(K::Integer, 3, ""),
        WordArg(4, "italic", FontItalic), WordArg(4, "underline", FontUnderline),
        WordArg(4, "strike", FontStrikeOut)}},
      {"show-window",
       FormShowWindow,
       nullptr,
       {Arg(K::Integer, 0, "a window"), SymbolArg(1, "a show command such as hide or show", kShowCommands)}},
      {"enable-window", FormEnableWindow, EnableWindow, {Arg(K::Integer, 0, ""), Arg(K::Integer, 1, "")}},
      {"lock-window", FormLockWindow, LockWindow},
  };
  return commands;
}

}  // namespace kovac
