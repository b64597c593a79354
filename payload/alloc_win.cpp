// alloc_win.cpp -- what the program does when the heap has no block left.
#include <windows.h>
#include <stdlib.h>

#include "app/widetext.h"
#include "app/workfolder.h"
#include "payload/alloc.h"

// The message says that the work is broken off, so the run ends in an orderly way after it.
static void ReportOutOfMemory(void)
{
    // Decoded on the stack: no heap block is needed to say that there is none.
    wchar_t text[64];
    MessageBoxW(NULL, ProgramToWide("メモリ容量が不足しています。処理を中断します。", text, 64), L"malloc",
                MB_OK | MB_ICONHAND);
    RemoveWorkFolder();
    exit(-1);
}

void InstallOutOfMemoryHandler(void) { SetOutOfMemoryHandler(ReportOutOfMemory); }
