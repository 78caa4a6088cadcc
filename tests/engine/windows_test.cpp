// The window, dialog and font instructions on real windows made by the test:
// a top-level window of its own class with an edit control (id 100).
#include <windows.h>

#include <string>
#include <vector>

#include "engine/runner.h"
#include "tests/engine/script_fixture.h"

namespace kova::test {
namespace {

// Class and title carry the process id: other test processes may have
// their own test window open on the same desktop at the same time.
const std::string TestClassName = "KovaWindowsTest" + std::to_string(GetCurrentProcessId());
const std::string TestTitle = "Kova window test " + std::to_string(GetCurrentProcessId());
const char* const TestClass = TestClassName.c_str();
const int EditId = 100;

// WM_SETREDRAW wParams the main window received.
std::vector<WPARAM> Redraws;

LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETREDRAW) Redraws.push_back(wParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

std::string Text(HWND window) { return std::to_string((long long)(INT_PTR)window); }

class Windows : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TestProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = TestClass;
    RegisterClassA(&wc);
    main_ = CreateWindowA(TestClass, TestTitle.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                          nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(main_);
    edit_ = CreateWindowA("EDIT", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, main_,
                          (HMENU)(INT_PTR)EditId, wc.hInstance, nullptr);
    ASSERT_TRUE(edit_);
    Redraws.clear();
  }
  void TearDown() override {
    WizardWindow = nullptr;
    WizardShown = 0;
    Blocks[BlockColors] = {};
    DestroyWindow(main_);
    EngineTest::TearDown();
  }
  int32_t S(const std::string& coded) { return script.S(coded); }

  HWND main_ = nullptr;
  HWND edit_ = nullptr;
};

TEST_F(Windows, FindWindowByClassTitleAndChild) {
  struct Case {
    std::string cls, title, parent;
    HWND expected;
  };
  const Case cases[] = {
      {TestClass, "", "0", main_},
      {"", TestTitle, "0", main_},
      {TestClass, TestTitle, "0", main_},
      {"EDIT", "", Text(main_), edit_},
      {TestClass, "no such title", "0", nullptr},
  };
  for (const Case& c : cases) {
    lstrcpyA(Var(3), "junk");
    Exec(OpFindWindow, 3, S(c.cls), S(c.title), S(c.parent), S("0"), 0);
    EXPECT_EQ(std::string(Var(3)), Text(c.expected)) << c.cls << "/" << c.title;
  }
  // An empty class and title give the first top-level window.
  Exec(OpFindWindow, 3, S(""), S(""), S("0"), S("0"), 0);
  EXPECT_EQ(std::string(Var(3)), Text(FindWindowExA(nullptr, nullptr, nullptr, nullptr)));
  // The child to start after: nothing follows the only edit control.
  Exec(OpFindWindow, 3, S("EDIT"), S(""), S(Text(main_)), S(Text(edit_)), 0);
  EXPECT_STREQ(Var(3), "0");
  // A negative result operand discards the handle.
  lstrcpyA(Var(3), "kept");
  Exec(OpFindWindow, -1, S(TestClass), S(""), S("0"), S("0"), 0);
  EXPECT_STREQ(Var(3), "kept");
  EXPECT_EQ(Errors(), 0);
}

TEST_F(Windows, SendMessageTextAndNumbers) {
  lstrcpyA(Var(1), Text(edit_).c_str());
  // lParam as the address of its text (flag 2), wParam parsed.
  Exec(OpSendMessage, 4, S(V(1)), S("12" /* WM_SETTEXT */), S("0"), S("hello " + V(2)), 2);
  EXPECT_STREQ(Var(4), "1");
  char text[64];
  GetWindowTextA(edit_, text, sizeof text);
  EXPECT_STREQ(text, "hello ");
  // Both parsed: WM_GETTEXTLENGTH gives the number back.
  Exec(OpSendMessage, 4, S(V(1)), S("0x000E"), S("0"), S("0"), 0);
  EXPECT_STREQ(Var(4), "6");
  // Numeric texts are parsed: EM_SETSEL 0x0001..3 and EM_GETSEL reads it.
  Exec(OpSendMessage, -1, S(V(1)), S("177"), S("0x0001"), S("03"), 0);
  DWORD start = 0, end = 0;
  SendMessageA(edit_, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  // With a time-out to a window that answers: result, no error.
  Exec(OpSendMessage, 4, S(V(1)), S("14"), S("0"), S("0"), 1000 << 2);
  EXPECT_STREQ(Var(4), "6");
  EXPECT_EQ(Errors(), 0);
  // With a time-out to a window that is gone: 0 and the error flag.
  Exec(OpSendMessage, 4, S("0"), S("14"), S("0"), S("0"), 1000 << 2);
  EXPECT_STREQ(Var(4), "0");
  EXPECT_EQ(Errors(), 1);
}

// A window on a thread that does not handle messages until released.
struct Unresponsive {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND window = nullptr;
  HANDLE thread = nullptr;
  static DWORD WINAPI Main(void* param) {
    Unresponsive* self = (Unresponsive*)param;
    self->window = CreateWindowA("STATIC", "stuck", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    SetEvent(self->ready);
    WaitForSingleObject(self->release, INFINITE);
    DestroyWindow(self->window);
    return 0;
  }
  Unresponsive() {
    thread = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    WaitForSingleObject(ready, INFINITE);
  }
  ~Unresponsive() {
    SetEvent(release);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(release);
  }
};

TEST_F(Windows, SendMessageTimeOutSetsErrorFlag) {
  Unresponsive stuck;
  ASSERT_TRUE(stuck.window);
  lstrcpyA(Var(1), Text(stuck.window).c_str());
  lstrcpyA(Var(4), "junk");
  DWORD before = GetTickCount();
  Exec(OpSendMessage, 4, S(V(1)), S("14"), S("0"), S("0"), 200 << 2);
  EXPECT_GE(GetTickCount() - before, 150u) << "waited for the time-out";
  EXPECT_STREQ(Var(4), "0");
  EXPECT_EQ(Errors(), 1);
}

TEST_F(Windows, IfWindowAndGetDlgItem) {
  lstrcpyA(Var(1), Text(main_).c_str());
  EXPECT_EQ(Exec(OpIfWindow, S(V(1)), 7, 9), 7);
  Exec(OpGetDlgItem, 2, S(V(1)), S("100"));
  EXPECT_EQ(std::string(Var(2)), Text(edit_));
  Exec(OpGetDlgItem, 2, S(V(1)), S("101"));
  EXPECT_STREQ(Var(2), "0");
  HWND gone = CreateWindowA("STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  lstrcpyA(Var(1), Text(gone).c_str());
  EXPECT_EQ(Exec(OpIfWindow, S(V(1)), 7, 9), 9);
  EXPECT_EQ(Errors(), 0);
}

TEST_F(Windows, SetColorsAttachesWholeRecordsOfTheBlock) {
  // Three records in memory, of which the block counts two.
  ColorRecord records[3] = {};
  lstrcpyA(Var(1), Text(edit_).c_str());
  Instruction in = {OpSetColors, {S(V(1)), 24}};
  script.Install();
  Blocks[BlockColors] = {(uint8_t*)records, 2, (int32_t)sizeof records};
  ExecuteInstruction(in);
  EXPECT_EQ(GetWindowLongPtrA(edit_, GWLP_USERDATA), (LONG_PTR)&records[1]);
  EXPECT_EQ(Errors(), 0);
  // Past the counted records, inside a record, negative: refused, unchanged.
  for (int32_t offset : {48, 12, -24}) {
    in.operands[1] = offset;
    ExecuteInstruction(in);
    EXPECT_EQ(GetWindowLongPtrA(edit_, GWLP_USERDATA), (LONG_PTR)&records[1]) << offset;
  }
  EXPECT_EQ(Errors(), 3);
  // Without a colour block nothing can be attached.
  Blocks[BlockColors] = {};
  in.operands[1] = 0;
  ExecuteInstruction(in);
  EXPECT_EQ(Errors(), 4);
}

TEST_F(Windows, CreateFontFillsTheRecord) {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  struct Case {
    std::string face;
    int points, weight, style;
    BYTE italic, underline, strike;
    std::string expectedFace;
  };
  const std::string longName(40, 'F');
  const Case cases[] = {
      {"Arial", 12, 700, 6, 0, 2, 4, "Arial"},
      {"Tahoma", 9, 400, 1, 1, 0, 0, "Tahoma"},
      {longName, 10, 400, 0, 0, 0, 0, longName.substr(0, 31)},
  };
  for (const Case& c : cases) {
    Exec(OpCreateFont, 5, S(c.face), S(std::to_string(c.points)), S(std::to_string(c.weight)),
         c.style);
    HFONT font = (HFONT)(INT_PTR)std::stoll(Var(5));
    ASSERT_TRUE(font) << c.face;
    LOGFONTA lf = {};
    ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), (int)sizeof lf);
    EXPECT_EQ(lf.lfHeight, -MulDiv(c.points, dpi, 72)) << c.face;
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(lf.lfItalic, c.italic);
    EXPECT_EQ(lf.lfUnderline, c.underline);
    EXPECT_EQ(lf.lfStrikeOut, c.strike);
    EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(std::string(lf.lfFaceName), c.expectedFace);
    DeleteObject(font);
  }
}

TEST_F(Windows, ShowEnableWindow) {
  lstrcpyA(Var(1), Text(edit_).c_str());
  Exec(OpShowEnableWindow, S(V(1)), S("0"), 0, 0);
  EXPECT_FALSE(GetWindowLongA(edit_, GWL_STYLE) & WS_VISIBLE);
  Exec(OpShowEnableWindow, S(V(1)), S("5"), 0, 0);
  EXPECT_TRUE(GetWindowLongA(edit_, GWL_STYLE) & WS_VISIBLE);
  Exec(OpShowEnableWindow, S(V(1)), S("0"), 0, 1);
  EXPECT_FALSE(IsWindowEnabled(edit_));
  EXPECT_TRUE(GetWindowLongA(edit_, GWL_STYLE) & WS_VISIBLE) << "enable leaves visibility";
  Exec(OpShowEnableWindow, S(V(1)), S("1"), 0, 1);
  EXPECT_TRUE(IsWindowEnabled(edit_));
}

TEST_F(Windows, LockWindowHonoursWizardShown) {
  WizardWindow = main_;
  WizardShown = 0;
  Exec(OpLockWindow, 0);
  Exec(OpLockWindow, 1);
  WizardShown = 1;
  Exec(OpLockWindow, 0);
  Exec(OpLockWindow, 1);
  EXPECT_EQ(Redraws, (std::vector<WPARAM>{0, 0, 0, 1}));
}

// No wizard (silent run, start-up callback): nothing to lock or repaint, and
// no other window on the desktop is touched.
TEST_F(Windows, LockWindowWithoutAWizardTouchesNoWindow) {
  ShowWindow(main_, SW_SHOWNA);
  UpdateWindow(main_);
  ValidateRect(main_, nullptr);
  ASSERT_FALSE(GetUpdateRect(main_, nullptr, FALSE));
  WizardWindow = nullptr;
  Exec(OpLockWindow, 0);
  Exec(OpLockWindow, 1);
  EXPECT_FALSE(GetUpdateRect(main_, nullptr, FALSE)) << "a window outside the installer was invalidated";
  EXPECT_TRUE(Redraws.empty());
  EXPECT_EQ(Errors(), 0);
}

}  // namespace
}  // namespace kova::test
