// The module's object and lock count (DllCanUnloadNow) and its resources.
#pragma once

#include "platform/com.h"

ModuleLockCount& ModuleLocks();

// String resources and dialog texts.
const char* LoadResourceString(UINT id);
#define IDS_CORVANE 1
#define IDS_CORVANE_PPG 2
#define IDS_CORVANE_PPG_CAPTION 200
#define IDD_ABOUTBOX_CORVANE 1
#define IDD_PROPPAGE_CORVANE 200
#define IDB_CORVANE 1
#define IDI_ABOUTDLL 1
