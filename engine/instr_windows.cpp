// Windows, dialogs and fonts (OpFindWindow ... OpShowEnableWindow,
// OpLockWindow). Window handles travel through the script as signed decimal
// texts of pointer width.
#include <windows.h>

#include "datablock/loaded_script.h"
#include "datablock/layout.h"
#include "engine/expand.h"
#include "engine/instructions.h"
#include "engine/pointer_text.h"
#include "engine/operands.h"
#include "engine/parse_int.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/path.h"

namespace {

// The font that OpCreateFont fills in place; the fields it does not write
// stay 0 for the life of the process.
LOGFONTA FontRecord;


// Operand n expanded and read as a handle or pointer-wide number.
INT_PTR OperandPointer(int n) { return TextToPointer(ExpandString(nullptr, OperandRaw(n))); }
HWND OperandWindow(int n) { return (HWND)OperandPointer(n); }

}  // namespace

int32_t ExecWindowsFamily(const Instruction& in) {
  switch (in.opcode) {
    case OpFindWindow:
    case OpSendMessage: {
      // wParam / parent and lParam / child: a text's address or its number.
      int32_t textFlags = OperandRaw(5);
      char* text3 = OperandString(0x33);
      char* text4 = OperandString(0x44);
      INT_PTR value3 = (textFlags & 1) ? (INT_PTR)text3 : TextToPointer(text3);
      INT_PTR value4 = (textFlags & 2) ? (INT_PTR)text4 : TextToPointer(text4);
      INT_PTR result;
      if (in.opcode == OpSendMessage) {
        HWND window = OperandWindow(1);
        UINT message = (UINT)OperandInt(2);
        UINT timeout = (UINT)(textFlags >> 2);
        if (timeout) {
          DWORD_PTR answer = 0;
          // A failed or unanswered send leaves 0 as the result.
          if (!SendMessageTimeoutA(window, message, (WPARAM)value3, (LPARAM)value4, SMTO_NORMAL,
                                   timeout, &answer)) {
            answer = 0;
            InstructionError = 1;
          }
          result = (INT_PTR)answer;
        } else {
          result = SendMessageA(window, message, (WPARAM)value3, (LPARAM)value4);
        }
      } else {
        char* className = OperandString(0x01);
        char* title = OperandString(0x12);
        result = (INT_PTR)FindWindowExA((HWND)value3, (HWND)value4, *className ? className : nullptr,
                                        *title ? title : nullptr);
      }
      if (OperandRaw(0) >= 0) PointerToText(VariableOperand(0), result);
      return 0;
    }
    case OpIfWindow:
      return IsWindow(OperandWindow(0)) ? OperandRaw(1) : OperandRaw(2);
    case OpGetDlgItem:
      PointerToText(VariableOperand(0), (INT_PTR)GetDlgItem(OperandWindow(1), OperandInt(2)));
      return 0;
    case OpSetColors: {
      // Only a whole record of the script's colour block may be attached:
      // the wizard answers the control's colour queries from it for the
      // life of the process.
      uint32_t offset = (uint32_t)OperandRaw(1);
      const RuntimeBlock& colors = Blocks[BlockColors];
      if (!colors.data || offset % sizeof(ColorRecord) ||
          offset / sizeof(ColorRecord) >= (uint32_t)colors.count) {
        InstructionError = 1;
        return 0;
      }
      SetWindowLongPtrA(OperandWindow(0), GWLP_USERDATA, (LONG_PTR)(colors.data + offset));
      return 0;
    }
    case OpSetImage: {
      HWND control = GetDlgItem(WizardWindow, OperandRaw(1));
      // Without the control (no wizard, silent run) nothing is loaded, so
      // no bitmap is left without an owner.
      if (!control) return 0;
      RECT rect = {};
      GetClientRect(control, &rect);
      int stretch = OperandRaw(2) ? 1 : 0;
      HANDLE bitmap = LoadImageA(nullptr, OperandString(0x00), IMAGE_BITMAP, rect.right * stretch,
                                 rect.bottom * stretch, LR_LOADFROMFILE);
      HGDIOBJ previous = (HGDIOBJ)SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)bitmap);
      if (previous) DeleteObject(previous);
      return 0;
    }
    case OpCreateFont: {
      HDC dc = GetDC(WizardWindow);  // the screen without a wizard
      int density = GetDeviceCaps(dc, LOGPIXELSY);
      ReleaseDC(WizardWindow, dc);
      FontRecord.lfHeight = -MulDiv(OperandInt(2), density, 72);
      FontRecord.lfWeight = OperandInt(3);
      int32_t style = OperandRaw(4);
      FontRecord.lfItalic = (BYTE)(style & 1);
      FontRecord.lfUnderline = (BYTE)(style & 2);
      FontRecord.lfStrikeOut = (BYTE)(style & 4);
      FontRecord.lfCharSet = DEFAULT_CHARSET;
      // The face-name field holds 31 characters; a longer name keeps its
      // first 31.
      lstrcpynA(FontRecord.lfFaceName, ExpandString(nullptr, OperandRaw(1)), LF_FACESIZE);
      PointerToText(VariableOperand(0), (INT_PTR)CreateFontIndirectA(&FontRecord));
      return 0;
    }
    case OpShowEnableWindow: {
      HWND window = OperandWindow(0);
      int value = OperandInt(1);
      if (OperandRaw(3)) {
        EnableWindow(window, value);
      } else {
        ShowWindow(window, value);
      }
      return 0;
    }
    case OpLockWindow: {
      // Without a wizard there is nothing to lock; a null window would
      // make InvalidateRect repaint every window on the desktop.
      if (!WizardWindow) return 0;
      int32_t unlock = OperandRaw(0);
      SendMessageA(WizardWindow, WM_SETREDRAW, (WPARAM)(WizardShown & unlock), 0);
      if (unlock) InvalidateRect(WizardWindow, nullptr, FALSE);
      return 0;
    }
  }
  return 0;
}
