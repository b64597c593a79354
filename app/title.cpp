// title.cpp -- the Update title, made from the TITLEBAR setting.
#include "app/title.h"

#include <stdio.h>

#include "config/accessors.h"

static char g_updateTitle[256];

// The fixed label that follows the application's title.
static const char kUpdateLabel[] = "アップデート";

const char *GetUpdateTitle(void)
{
    snprintf(g_updateTitle, sizeof g_updateTitle, "%s %s", GetTitleBar(), kUpdateLabel);
    return g_updateTitle;
}
