// The plug-in SDK's header against the engine it talks to: the records it
// shares (checked at compile time), the wizard's message and control
// numbers, its number reader against the documented readings, and stack
// nodes that plug-ins and the engine allocate and free for each other.
#include <gtest/gtest.h>

#include <cstddef>

#include "engine/parse_int.h"
#include "engine/state.h"
#include "resources/resource_ids.h"
#include "sdk/include/kova_plugin.h"
#include "ui/wizard.h"

static_assert(sizeof(kova_stack_node) == sizeof(void*) + 1024 && offsetof(kova_stack_node, text) == sizeof(void*),
              "a stack node is a pointer and a 1024-byte text");
static_assert(sizeof(kova_extra) == 3 * sizeof(void*), "three pointer-sized fields");
static_assert(KOVA_MSG_INSTALL_DONE == MsgInstallDone && KOVA_MSG_PAGE_SHOWN == MsgPageShown &&
                  KOVA_MSG_PAGE_CHANGE == MsgPageChange && KOVA_MSG_PAGE_LEAVING == MsgPageLeaving &&
                  KOVA_MSG_ADOPT_PAGE == MsgAdoptPage && KOVA_MSG_REFRESH == MsgRefresh &&
                  KOVA_STEP_QUIT == QuitStep,
              "the wizard's messages");
static_assert(KOVA_ID_NEXT == IDC_NEXT && KOVA_ID_CANCEL == IDC_CANCEL && KOVA_ID_BACK == IDC_BACK &&
                  KOVA_ID_PAGE_AREA == IDC_PAGE_ANCHOR,
              "the wizard's controls");
static_assert(+KOVA_VAR_INSTDIR == +VarInstallFolder && +KOVA_VAR_PLUGINSDIR == +VarPluginFolder &&
                  +KOVA_VAR_PAGETEXT == +VarPageText && +KOVA_FLAG_ERRORS == +ErrorCount &&
                  +KOVA_FLAG_SILENT == +SilentRun && +KOVA_FLAG_OLE_STATUS == +OleStatus,
              "variable and flag numbers");

namespace {

TEST(PluginSdk, ReadsNumbersAsTheInstallerDoes) {
  struct Case {
    const char* text;
    int value;
  };
  // The installer's readings of numbers, as documented.
  const Case cases[] = {{"0x1F", 31}, {"0X1f", 31}, {"-010", -8}, {"08", 8},     {"012", 10},
                        {"12abc", 12}, {"-0x10", -16}, {"0x", 0},  {" 1", 0},     {"+5", 0},
                        {"-", 0},     {"", 0},        {"4294967295", -1}, {"\xB2" "5", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(kova_parse_int(c.text), c.value) << c.text;
    EXPECT_EQ(kova_parse_int(c.text), ParseInt(c.text)) << c.text;
  }
}

TEST(PluginSdk, StackHelpersShareNodesWithTheEngine) {
  kova_call call = {};
  call.stack = &StackHead;
  call.size = KOVA_TEXT_SIZE;
  // A node made the engine's way is taken by the helper, and the helper's
  // nodes are freed the engine's way.
  StackNode* node = (StackNode*)GlobalAlloc(GPTR, sizeof(StackNode));
  lstrcpyA(node->text, "from the engine");
  node->next = StackHead;
  StackHead = node;
  ASSERT_EQ(kova_push_int(&call, -42), 0);
  char text[KOVA_TEXT_SIZE];
  EXPECT_EQ(kova_pop_int(&call), -42);
  EXPECT_EQ(kova_pop(&call, text), 0);
  EXPECT_STREQ(text, "from the engine");
  EXPECT_EQ(kova_pop(&call, text), 1) << "empty";
  EXPECT_STREQ(text, "");
  // A text longer than a node holds is cut to 1023 characters.
  static char longText[3000];
  for (int i = 0; i < 2999; i++) longText[i] = 'x';
  ASSERT_EQ(kova_push(&call, longText), 0);
  EXPECT_EQ(lstrlenA(StackHead->text), 1023);
  StackNode* top = StackHead;
  StackHead = top->next;
  EXPECT_EQ(GlobalFree(top), nullptr);
  EXPECT_EQ(StackHead, nullptr);
}

}  // namespace
