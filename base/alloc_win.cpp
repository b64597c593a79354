// alloc_win.cpp -- what the program does when the heap has no block left.
#include <windows.h>

#include "base/alloc.h"
#include "base/log.h"
#include "base/runmode.h"
#include "base/widetext.h"
#include "base/workfolder.h"

// Decoded on the stack: no heap block is needed to say that there is none.
static void ShowOutOfMemory(const char *text)
{
    wchar_t wide[64];
    MessageBoxW(NULL, ProgramToWide(text, wide, 64), L"malloc", MB_OK | MB_ICONHAND);
}

// The message says that the work is broken off, so the run ends in an orderly way after it.
[[noreturn]] static void ReportOutOfMemory(void)
{
    static const char kText[] = "メモリ容量が不足しています。処理を中断します。";
    LogProgramText("%s", kText);
    if (!IsUnattended())
        ShowOutOfMemory(kText);
    RemoveWorkFolder();
    EndRun(OUTCOME_WRITE_FAILED, -1);
}

void InstallOutOfMemoryHandler(void) { SetOutOfMemoryHandler(ReportOutOfMemory); }
