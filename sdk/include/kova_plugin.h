/*
 * kova_plugin.h: writing plug-ins for KOVA installers.
 *
 * A plug-in is a Windows DLL whose exported functions a script calls as
 * NAME::FUNCTION (docs/plugins.md). The installer passes every such function
 * five arguments: the wizard window, the size of a text, the variables, the
 * text stack and a record of further entry points. This header describes
 * them and offers small helpers for the usual work (taking arguments from
 * the stack, pushing results, reading and writing variables, running a
 * script function as a callback).
 *
 * Usable from C and C++, with MinGW-w64 and Microsoft C, for x86_64 and x86.
 * It needs only <windows.h>; the helpers use KERNEL32 and USER32 functions
 * only, so a plug-in can be built without a C runtime.
 *
 *   #include "kova_plugin.h"
 *
 *   KOVA_FUNCTION(greet) {
 *     char name[KOVA_TEXT_SIZE];
 *     kova_pop(kova, name);                     // the first argument
 *     kova_set_var(kova, 0, name);              // into $0
 *     kova_push(kova, "hello");                 // a result for "pop $1"
 *   }
 *
 * Script: example::greet "World" then pop $1.
 */
#ifndef KOVA_PLUGIN_H
#define KOVA_PLUGIN_H

#include <windows.h>

#ifdef __cplusplus
#define KOVA_C_LINKAGE extern "C"
extern "C" {
#else
#define KOVA_C_LINKAGE
#endif

/* ---- sizes ------------------------------------------------------------- */

/* Every variable and every stack entry holds a text of at most 1023
   characters and its terminating zero. */
#define KOVA_TEXT_SIZE 1024
#define KOVA_VARIABLE_COUNT 36
#define KOVA_FLAG_COUNT 13

/* What kova_extra.runCode returns when the script code it ran was aborted. */
#define KOVA_ABORT 0x7FFFFFFF

/* ---- variables --------------------------------------------------------- */

/* $0 to $9 are variables 0 to 9; named variables (var $name) are 10 to 19
   and 29 to 35 in the order of their declaration. Variables with a role: */
enum kova_variable {
  KOVA_VAR_CMDLINE = 20,    /* $CMDLINE */
  KOVA_VAR_INSTDIR = 21,    /* $INSTDIR */
  KOVA_VAR_OUTDIR = 22,     /* $OUTDIR */
  KOVA_VAR_EXEDIR = 23,     /* $EXEDIR */
  KOVA_VAR_LANGUAGE = 24,   /* $LANGUAGE */
  KOVA_VAR_TEMP = 25,       /* $TEMP */
  KOVA_VAR_PLUGINSDIR = 26, /* $PLUGINSDIR: the folder this plug-in runs from */
  KOVA_VAR_HWND = 27,       /* $HWND reads as the wizard window; the buffer is unused */
  KOVA_VAR_PAGETEXT = 28    /* $PAGETEXT */
};

/* ---- flags (set-flag, get-flag) --------------------------------------- */

enum kova_flag {
  KOVA_FLAG_AUTO_CLOSE = 0,
  KOVA_FLAG_ALL_USERS = 1,
  KOVA_FLAG_ERRORS = 2,           /* the error count: add 1 to report a failure */
  KOVA_FLAG_INSTALL_FAILED = 3,
  KOVA_FLAG_REBOOT_PENDING = 4,
  KOVA_FLAG_REBOOT_REQUESTED = 5,
  KOVA_FLAG_USER_6 = 6,
  KOVA_FLAG_USER_7 = 7,
  KOVA_FLAG_SILENT = 8,           /* non-zero: no wizard, nothing may wait for the user */
  KOVA_FLAG_FOLDER_REJECTED = 9,
  KOVA_FLAG_RIGHT_TO_LEFT = 10,
  KOVA_FLAG_EXIT_CODE = 11,
  KOVA_FLAG_OLE_STATUS = 12
};

/* ---- the wizard -------------------------------------------------------- */

/* Messages of the wizard window (the first argument of every function). */
#define KOVA_MSG_INSTALL_DONE 0x404  /* to the page: the sections have run */
#define KOVA_MSG_PAGE_SHOWN 0x405    /* to the page: made, placed and shown */
#define KOVA_MSG_PAGE_CHANGE 0x408   /* to the wizard, wParam: pages to move */
#define KOVA_MSG_PAGE_LEAVING 0x40B  /* to the page: about to be replaced */
#define KOVA_MSG_ADOPT_PAGE 0x40D    /* to the wizard, wParam: the new page window */
#define KOVA_MSG_REFRESH 0x40F       /* to the page, after its leave callback refused */

/* KOVA_MSG_PAGE_CHANGE steps: 1 Next, -1 Back, KOVA_STEP_QUIT ends the wizard. */
#define KOVA_STEP_QUIT 120

/* Controls of the wizard window. */
#define KOVA_ID_NEXT 1
#define KOVA_ID_CANCEL 2
#define KOVA_ID_BACK 3
#define KOVA_ID_PAGE_AREA 1018 /* hidden; its rectangle is where pages go */

/* ---- what a function receives ----------------------------------------- */

/* One entry of the text stack. Entries are allocated with
   GlobalAlloc(GPTR, sizeof(kova_stack_node)) and released with GlobalFree,
   by the installer and by plug-ins alike. */
typedef struct kova_stack_node {
  struct kova_stack_node *next; /* the entry below, NULL at the bottom */
  char text[KOVA_TEXT_SIZE];
} kova_stack_node;

/* The fifth argument. */
typedef struct kova_extra {
  /* The flags above: execFlags[KOVA_FLAG_ERRORS] and so on. */
  int *execFlags;
  /* Runs the script's code from instruction index (0-based) until it
     returns; progress is NULL. Returns 0, or KOVA_ABORT when the code was
     aborted. A script hands out a function as the text that get-address
     gives, which is index + 1: use kova_run. */
  int(__stdcall *runCode)(int index, HWND progress);
  /* Cleans a path in place as the installer does with $INSTDIR: removes
     characters that paths cannot hold and trailing spaces and backslashes. */
  void(__stdcall *cleanPath)(char *path);
} kova_extra;

/* Every exported function has this type: C calling convention (the caller
   removes the arguments), no result (report failures through
   KOVA_FLAG_ERRORS). */
typedef void(__cdecl *kova_function)(HWND window, int size, char *variables,
                                     kova_stack_node **stack, kova_extra *extra);

/* The five arguments in one record, for the helpers below. */
typedef struct kova_call {
  HWND window;               /* the wizard window; NULL in a silent run */
  int size;                  /* KOVA_TEXT_SIZE */
  char *variables;           /* variable n starts at variables + n * size */
  kova_stack_node **stack;   /* the top of the stack; NULL when it is empty */
  kova_extra *extra;
} kova_call;

/* Defines an exported plug-in function whose body sees the arguments as
   "kova" (a kova_call pointer):
     KOVA_FUNCTION(show) { ... kova_pop(kova, text); ... }
   Exported without decoration on x86 as well ("show"). */
#define KOVA_FUNCTION(name)                                                        \
  static void name##_body(kova_call *kova);                                       \
  KOVA_C_LINKAGE __declspec(dllexport) void __cdecl name(                         \
      HWND window, int size, char *variables, kova_stack_node **stack,            \
      kova_extra *extra) {                                                        \
    kova_call call;                                                               \
    call.window = window;                                                         \
    call.size = size;                                                             \
    call.variables = variables;                                                   \
    call.stack = stack;                                                           \
    call.extra = extra;                                                           \
    name##_body(&call);                                                           \
  }                                                                               \
  static void name##_body(kova_call *kova)

/* ---- helpers ----------------------------------------------------------- */

/* Takes the top entry off the stack into buffer (KOVA_TEXT_SIZE bytes).
   Returns 0, or 1 when the stack was empty (buffer is then ""). */
static __inline int kova_pop(kova_call *kova, char *buffer) {
  kova_stack_node *top = *kova->stack;
  buffer[0] = '\0';
  if (!top) return 1;
  lstrcpynA(buffer, top->text, KOVA_TEXT_SIZE);
  *kova->stack = top->next;
  GlobalFree((HGLOBAL)top);
  return 0;
}

/* Puts a text on top of the stack (cut to 1023 characters). Returns 0, or
   1 when no memory was left. */
static __inline int kova_push(kova_call *kova, const char *text) {
  kova_stack_node *node = (kova_stack_node *)GlobalAlloc(GPTR, sizeof(kova_stack_node));
  if (!node) return 1;
  lstrcpynA(node->text, text, KOVA_TEXT_SIZE);
  node->next = *kova->stack;
  *kova->stack = node;
  return 0;
}

/* Reads a number as the installer does: decimal (-12), hexadecimal
   (0x1F) or octal (017); reading stops at the first other character; a
   text without a number gives 0. 32-bit arithmetic wraps around. */
static __inline int kova_parse_int(const char *text) {
  const signed char *p = (const signed char *)text;
  unsigned int factor = 1, radix = 10, value = 0, digit;
  signed char largest = '9';
  if (*p == '-') {
    p++;
    factor = (unsigned int)-1;
  }
  if (*p == '0') {
    p++;
    if (*p >= '0' && *p <= '7') {
      radix = 8;
      largest = '7';
    } else if (*p == 'x' || *p == 'X') {
      radix = 16;
      p++;
    }
  }
  for (;; p++) {
    if (*p >= '0' && *p <= largest)
      digit = (unsigned int)(*p - '0');
    else if (radix == 16 && *p >= 'a' && *p <= 'f')
      digit = (unsigned int)(*p - 'a' + 10);
    else if (radix == 16 && *p >= 'A' && *p <= 'F')
      digit = (unsigned int)(*p - 'A' + 10);
    else
      break;
    value = value * radix + digit;
  }
  return (int)(factor * value);
}

/* Takes the top entry off the stack as a number (0 when it was empty). */
static __inline int kova_pop_int(kova_call *kova) {
  char text[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  return kova_parse_int(text);
}

/* Pushes a number as decimal text. */
static __inline int kova_push_int(kova_call *kova, int value) {
  char text[16];
  wsprintfA(text, "%d", value);
  return kova_push(kova, text);
}

/* Variable n's text (write at most KOVA_TEXT_SIZE bytes), or NULL when n is
   not a variable number. */
static __inline char *kova_var(kova_call *kova, int n) {
  if (n < 0 || n >= KOVA_VARIABLE_COUNT) return (char *)0;
  return kova->variables + n * kova->size;
}

/* Sets variable n (cut to 1023 characters); nothing for a bad number. */
static __inline void kova_set_var(kova_call *kova, int n, const char *text) {
  char *v = kova_var(kova, n);
  if (v) lstrcpynA(v, text, KOVA_TEXT_SIZE);
}

static __inline int kova_get_flag(kova_call *kova, int n) {
  return n >= 0 && n < KOVA_FLAG_COUNT ? kova->extra->execFlags[n] : 0;
}

static __inline void kova_set_flag(kova_call *kova, int n, int value) {
  if (n >= 0 && n < KOVA_FLAG_COUNT) kova->extra->execFlags[n] = value;
}

/* Counts a failure: the script sees it with "if errors". */
static __inline void kova_error(kova_call *kova) { kova->extra->execFlags[KOVA_FLAG_ERRORS]++; }

/* The installer runs without a wizard (/S, or silent in the script). */
static __inline int kova_silent(kova_call *kova) {
  return kova->extra->execFlags[KOVA_FLAG_SILENT] != 0 || !kova->window;
}

/* Runs the script function at address, the text that "get-address $VAR
   FUNCTION" gives (a number from 1). Returns 0 when the function returned,
   KOVA_ABORT when it was aborted; an address below 1 runs nothing. The
   function uses the same variables and stack; it may push results. */
static __inline int kova_run(kova_call *kova, int address) {
  if (address < 1) return 0;
  return kova->extra->runCode(address - 1, (HWND)0);
}

/* Cleans a path in place as the installer cleans $INSTDIR. */
static __inline void kova_clean_path(kova_call *kova, char *path) { kova->extra->cleanPath(path); }

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* KOVA_PLUGIN_H */
