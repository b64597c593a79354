// msgbox.h -- the three message boxes through which every failure and question reaches the user.
//
// Every text also goes to the log. In an unattended run (runmode.h) no box shows: questions
// take DefaultAnswer of the question they name, and nothing goes to the clipboard.
#pragma once

// Formats the text printf-style (as FormatWideText: %s for texts of the program or package,
// %ls for system names made wide) into 1024 characters (a longer text is cut), brings the Main
// window to the front, puts the text on the clipboard and shows an error box with Retry and
// Cancel, owned by the Main window and captioned with its text. Shown through the wide
// functions, so it reads right in every system language.
// Returns after Retry (or when the box cannot be shown); Cancel ends the process with -1
// (unattended: with CancelOutcome of the question; its Work folder removed).
void ShowRetryBox(int question, const char *format, ...);

// As ShowRetryBox, but Cancel does not end the process: returns non-zero after Retry, 0 after
// Cancel or when the box cannot be shown. For failures whose Cancel must first undo work.
// Unattended, the same text is retried every IN_USE_RETRY_INTERVAL_MS (messages pumped
// meanwhile) and given up with 0 once it has been asked for IN_USE_RETRY_MS.
int AskRetry(int question, const char *format, ...);

// As ShowRetryBox, with an OK button only; always returns.
void ShowNoticeBox(const char *format, ...);

// Answers Cancel in every box of the calling thread that still waits for its answer (a question
// that the user's later decision made moot); each closes once its thread pumps messages again.
void CancelOpenBoxes(void);

// Formats as above and asks a Yes/No question (no clipboard copy).
// Returns non-zero exactly when the user answers Yes; 0 for No or a box that cannot be shown.
int AskYesNo(int question, const char *format, ...);

// Replaces the clipboard's content by the text: its Shift-JIS bytes (CF_TEXT) and, when wide is
// given, the same text in UTF-16 (CF_UNICODETEXT), which reads right in every system language.
// Returns 0, or -1 when no memory could be had or the clipboard refused the data.
int CopyTextToClipboard(const char *text, const wchar_t *wide);

// CopyTextToClipboard with the Shift-JIS text decoded for the Unicode copy.
int CopyToClipboard(const char *text);
