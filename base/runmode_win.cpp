// runmode_win.cpp -- the end of a run: its exit code, the log's last line, the Work folder.
#include "base/runmode.h"

#include <stdlib.h>

#include "base/log.h"
#include "base/workfolder.h"

void EndRun(int outcome, int interactiveCode)
{
    int code = ExitCodeFor(outcome, interactiveCode);
    if (IsUnattended())
        RemoveWorkFolder();
    CloseLog(code);
    exit(code);
}
