// widetext.h -- texts for the wide Windows functions: the program's Shift-JIS texts and the
// system's names, each decoded by its own code page, so that they read right on every system.
#pragma once
#include <windows.h>
#include <stdarg.h>
#include <stddef.h>

// The code page of every text of the program and of the package.
enum { PROGRAM_CODE_PAGE = 932 };

// Decodes a text of the program or of the package (Shift-JIS) into out (count characters).
// Returns out; an empty text when count is 0 or the text cannot be decoded at all. A Shift-JIS
// text never needs more characters than it has bytes, so a buffer of its byte size always holds it.
const wchar_t *ProgramToWide(const char *text, wchar_t *out, size_t count);

// Decodes a name that came from the system (a path from the registry, the temporary folder, a
// folder the user chose) by the system's code page, as the ANSI functions read it. As above.
const wchar_t *SystemToWide(const char *name, wchar_t *out, size_t count);

// Decodes a path made of a system part (its first systemLength bytes: the Install folder) and
// a package part (the rest: an entry's name), each by its own code page. As above.
const wchar_t *PathToWide(const char *path, size_t systemLength, wchar_t *out, size_t count);

// Encodes a wide text into the program's code page (Shift-JIS) in out (size bytes); characters
// that it lacks become '?'. Returns out, cut at a character boundary when it does not fit.
const char *WideToProgram(const wchar_t *text, char *out, size_t size);

// Encodes a wide name into the system's code page for the ANSI functions. Returns 0, or -1
// (out empty) when a character cannot be carried exactly or the name does not fit in size bytes.
int WideToSystem(const wchar_t *name, char *out, size_t size);

// Formats printf-style into a wide text (count characters, cut when longer) and, when narrow is
// given, the same text in Shift-JIS bytes (narrowSize bytes). Conversions: %% ; %s a text of the
// program or package (Shift-JIS; its bytes go to narrow unchanged); %ls a wide text (a system
// name decoded with SystemToWide or PathToWide); %c, %d, %i, %u, %x with an optional l.
void FormatWideText(wchar_t *out, size_t count, char *narrow, size_t narrowSize, const char *format,
                    va_list args);

// Sets a window's or a dialog control's text from a text of the program or package.
// Return what SetWindowTextW returns.
BOOL SetProgramText(HWND window, const char *text);
BOOL SetProgramItemText(HWND dialog, int id, const char *text);

// Makes the path routines split paths by the system code page's lead bytes, as the ANSI
// functions do (a folder "Zoë" keeps the backslash after its ë on code page 1252). Called once
// at start-up, before any path is composed.
void UseSystemPathRules(void);

// 1 when the system reads ANSI texts in the program's own code page: nothing needs checking then.
int SystemUsesProgramCodePage(void);

// 1 when the system's ANSI functions carry the Shift-JIS name exactly: its bytes decode in the
// system's code page and encode back to the same bytes, and no byte is read there as one of
// \ / : * ? " < > | that Shift-JIS reads as part of another character. Always 1 on code page 932.
int IsNameFaithful(const char *name);
