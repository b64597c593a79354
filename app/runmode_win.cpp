// runmode_win.cpp -- the end of a run: its exit code, the log's last line, the Work folder.
#include "app/runmode.h"

#include <stdlib.h>

#include "app/log.h"
#include "app/workfolder.h"

void EndRun(int outcome, int interactiveCode)
{
    int code = ExitCodeFor(outcome, interactiveCode);
    if (IsUnattended())
        RemoveWorkFolder();
    CloseLog(code);
    exit(code);
}
