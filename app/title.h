// title.h -- the Update title: the Main window's text and the single-instance guard's name.
#pragma once

// Formats the Update title (TITLEBAR, a blank, the update label) anew and returns its
// 256-byte buffer.
const char *GetUpdateTitle(void);
