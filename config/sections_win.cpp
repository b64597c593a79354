// sections_win.cpp -- loading the Section lists from the Environment file on Windows.
#include "config/sections.h"

#include <stdio.h>

#include "base/msgbox.h"
#include "base/runmode.h"

void LoadSectionLists(const char *name)
{
    // Bytes as stored: the reader does the text-mode translation, as for the key pass.
    FILE *file = fopen(name, "rb");
    if (!file) {
        ShowRetryBox(QUESTION_RETRY_OPEN, "[%s]ファイルを開けませんでした。", name);
        EndRun(OUTCOME_DAMAGED, -1);
    }
    TextReader reader;
    OpenTextFile(&reader, file);
    int open = RunSectionPass(&reader, NULL, NULL);
    fclose(file);
    if (open != SECTION_NONE) {
        ShowRetryBox(QUESTION_RETRY_OPEN, "[設定.env]の[%s]が終了していません", GetSectionName(open));
        EndRun(OUTCOME_DAMAGED, -1);
    }
}
