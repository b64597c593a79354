// sections_win.cpp -- loading the Section lists from the Environment file on Windows.
#include "config/sections.h"

#include <stdio.h>
#include <stdlib.h>

#include "app/msgbox.h"

void LoadSectionLists(const char *name)
{
    // Bytes as stored: the reader does the text-mode translation, as for the key pass.
    FILE *file = fopen(name, "rb");
    if (!file) {
        ShowRetryBox("[%s]ファイルを開けませんでした。", name);
        exit(-1);
    }
    TextReader reader;
    OpenTextFile(&reader, file);
    int open = RunSectionPass(&reader, NULL, NULL);
    fclose(file);
    if (open != SECTION_NONE) {
        ShowRetryBox("[設定.env]の[%s]が終了していません", GetSectionName(open));
        exit(-1);
    }
}
