// alloc_win.cpp -- what the program does when the heap has no block left.
#include <windows.h>

#include "app/log.h"
#include "app/runmode.h"
#include "app/workfolder.h"
#include "payload/alloc.h"

// The message says that the work is broken off, so the run ends in an orderly way after it.
static void ReportOutOfMemory(void)
{
    static const char kText[] = "メモリ容量が不足しています。処理を中断します。";
    LogProgramText("%s", kText);
    if (!IsUnattended())
        MessageBoxA(NULL, kText, "malloc", MB_OK | MB_ICONHAND);
    RemoveWorkFolder();
    EndRun(OUTCOME_WRITE_FAILED, -1);
}

void InstallOutOfMemoryHandler(void) { SetOutOfMemoryHandler(ReportOutOfMemory); }
