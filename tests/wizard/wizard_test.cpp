// The wizard's helpers that pages share, run in-process under Wine: the
// size texts of the directory and components pages and the colour handling
// every dialog falls back to.
#include <windows.h>

#include <string>

#include "engine/expand.h"
#include "tests/engine/script_fixture.h"
#include "ui/wizard.h"

namespace kova::test {
namespace {

class WizardHelpers : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    page_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    text_ = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, page_, (HMENU)1023, nullptr,
                            nullptr);
    CurrentPageWindow = page_;
  }
  void TearDown() override {
    CurrentPageWindow = nullptr;
    DestroyWindow(page_);
    EngineTest::TearDown();
  }
  std::string Text() {
    char buffer[256];
    GetWindowTextA(text_, buffer, sizeof buffer);
    return buffer;
  }
  HWND page_ = nullptr;
  HWND text_ = nullptr;
};

TEST_F(WizardHelpers, SizeTextsRoundTheFirstDecimalHalfUpAndPickTheUnit) {
  script.Lang(LangByteUnit, "B");
  script.Lang(LangKilo, " K");
  script.Lang(LangMega, " M");
  script.Lang(LangGiga, " G");
  int32_t prefix = script.S("Need " + V(0) + ": ");
  script.Install();
  lstrcpyA(Var(0), "x");
  const struct {
    uint32_t kb;
    const char* text;
  } cases[] = {
      {0, "Need x: 0.0 KB"},          {1023, "Need x: 1023.0 KB"},
      {1024, "Need x: 1.0 MB"},       {1536, "Need x: 1.5 MB"},
      {1075, "Need x: 1.0 MB"},       {1076, "Need x: 1.1 MB"},  // 1.0498 and 1.0508
      {1048575, "Need x: 1024.0 MB"}, {1048576, "Need x: 1.0 GB"},
      {0xFFFF3332, "Need x: 4095.9 GB"},
      {0xFFFFFFFF, "Need x: 4095.9 GB"},  // no rounding near the top: no wrap
  };
  for (const auto& c : cases) {
    FormatSizeText(1023, prefix, c.kb);
    EXPECT_EQ(Text(), c.text) << c.kb;
  }
}

TEST_F(WizardHelpers, ColourRecordsAnswerColourQueriesWithAFreshBrushEachTime) {
  ColorRecord records[2] = {};
  // Text red, background system colour 5 (window), solid brush.
  records[0] = {0x0000FF, COLOR_WINDOW, BS_SOLID, 0, TRANSPARENT,
                ColorSetText | ColorSetBack | ColorBackSys | ColorBrush};
  // A hatch style that needs a bitmap would read the hatch field as one.
  records[1] = {0, 0x00FF00, BS_PATTERN, 0, OPAQUE, ColorBrush};
  script.Install();
  Blocks[BlockColors].data = (uint8_t*)records;
  Blocks[BlockColors].bytes = sizeof records;
  HDC dc = CreateCompatibleDC(nullptr);

  EXPECT_EQ(CtlColorHandler(WM_CTLCOLORSTATIC, dc, text_), 0) << "no record";
  SetWindowLongPtrA(text_, GWLP_USERDATA, (LONG_PTR)&records[0]);
  EXPECT_EQ(CtlColorHandler(WM_CTLCOLORMSGBOX, dc, text_), 0);
  EXPECT_EQ(CtlColorHandler(WM_CTLCOLORSTATIC + 1, dc, text_), 0);

  HBRUSH first = (HBRUSH)CtlColorHandler(WM_CTLCOLORSTATIC, dc, text_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetTextColor(dc), 0x0000FFu);
  EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  LOGBRUSH brush = {};
  ASSERT_EQ(GetObjectA(first, sizeof brush, &brush), (int)sizeof brush);
  EXPECT_EQ(brush.lbColor, GetSysColor(COLOR_WINDOW));
  HBRUSH second = (HBRUSH)CtlColorHandler(WM_CTLCOLOREDIT, dc, text_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetObjectType(first), 0u) << "the previous brush is deleted";
  EXPECT_EQ((uint32_t)(UINT_PTR)second, records[0].brush);

  SetWindowLongPtrA(text_, GWLP_USERDATA, (LONG_PTR)&records[1]);
  HBRUSH solid = (HBRUSH)CtlColorHandler(WM_CTLCOLORSTATIC, dc, text_);
  ASSERT_NE(solid, nullptr);
  ASSERT_EQ(GetObjectA(solid, sizeof brush, &brush), (int)sizeof brush);
  EXPECT_EQ(brush.lbStyle, (UINT)BS_SOLID);
  EXPECT_EQ(brush.lbColor, 0x00FF00u);

  // User data that is not a record of the script (a plug-in's own) is
  // left alone.
  ColorRecord foreign = records[0];
  SetWindowLongPtrA(text_, GWLP_USERDATA, (LONG_PTR)&foreign);
  EXPECT_EQ(CtlColorHandler(WM_CTLCOLORSTATIC, dc, text_), 0);
  SetWindowLongPtrA(text_, GWLP_USERDATA, (LONG_PTR)((uint8_t*)&records[1] + 4));
  EXPECT_EQ(CtlColorHandler(WM_CTLCOLORSTATIC, dc, text_), 0) << "a record reaching past the block";

  DeleteObject(second);
  DeleteObject(solid);
  DeleteDC(dc);
  Blocks[BlockColors].data = nullptr;
  Blocks[BlockColors].bytes = 0;
}

// The StringRef array of a LangTable follows the table's 10-byte head, so
// its entries are rarely 4-byte aligned; every alignment reads the same
// (the Windows tests stop on a misaligned 32-bit load).
TEST_F(WizardHelpers, LangStringsAreReadAtAnyAlignmentOfTheirTable) {
  for (int pad = 0; pad < 4; pad++) {
    script = Script();
    script.S(std::string(pad, 'p'));  // the LangTable follows the strings
    script.Lang(LangCaption, "Caption");
    script.Install();
    EXPECT_EQ(LangStringEntry(LangCaption), script.lang[LangCaption]) << pad;
    EXPECT_TRUE(LangStringGiven(LangCaption)) << pad;
    EXPECT_FALSE(LangStringGiven(LangBranding)) << pad << ": an empty entry";
    EXPECT_FALSE(LangStringGiven(100000)) << pad << ": beyond the table";
    EXPECT_STREQ(ExpandString(nullptr, LangRef(LangCaption)), "Caption") << pad;
  }
}

}  // namespace
}  // namespace kova::test
