// Resource and control numbers of the stub, shared by the resource script,
// the stub's code and the build tool (which names page dialogs by number).
#pragma once

#define IDI_KOVA 103              // application icon
#define IDD_WIZARD 105            // wizard frame
#define IDD_INSTFILES 106         // install-files page
#define IDB_TREESTATES 110        // six 16x16 state pictures on magenta
#define IDD_PROGRESS 111          // "verifying"/"unpacking" pop-up
#define IDD_LICENSE 112           // license page
#define IDD_COMPONENTS 113        // components page
#define IDD_DIRECTORY 114         // directory page
#define IDD_UNINSTCONFIRM 115     // uninstall-confirmation page
// The tree-state pictures at 24 and 32 pixels (150 % and 200 %): not in the
// stub, which keeps only the 16-pixel ones; kovac adds them to installers.
#define IDB_TREESTATES_24 120
#define IDB_TREESTATES_32 121

// Wizard frame controls.
#define IDC_NEXT 1
#define IDC_CANCEL 2
#define IDC_BACK 3
#define IDC_PAGE_ANCHOR 1018
#define IDC_BRANDING 1028
#define IDC_HEADER_AREA 1034
#define IDC_HEADER_TITLE 1037
#define IDC_HEADER_SUBTITLE 1038
#define IDC_HEADER_ICON 1039
#define IDC_LINE_TOP 1035
#define IDC_LINE_MIDDLE 1036
#define IDC_LINE_BOTTOM 1045
#define IDC_SPARE1 1044
#define IDC_SPARE2 1256

// Page controls.
#define IDC_PAGE_TEXT 1000        // license text / uninstall folder
#define IDC_BROWSE 1001
#define IDC_PROGRESS_BAR 1004
#define IDC_DESCRIPTION 1006      // page description / status text
#define IDC_DETAILS_LIST 1016
#define IDC_INSTALL_TYPES 1017
#define IDC_DIR_EDIT 1019
#define IDC_DIR_PROMPT 1020
#define IDC_COMP_TEXT_TOP 1021
#define IDC_COMP_TEXT_LEFT 1022
#define IDC_SPACE_REQUIRED 1023
#define IDC_SPACE_AVAILABLE 1024
#define IDC_DETAILS_BUTTON 1027
#define IDC_UNINST_PROMPT 1029
#define IDC_COMP_TREE 1032
#define IDC_LICENSE_ACCEPT 1034
#define IDC_LICENSE_DECLINE 1035

// Progress pop-up controls.
#define IDC_POPUP_WAIT 76
#define IDC_POPUP_TEXT 1030
