// keyline.cpp -- the key pass over the Environment file.
#include "config/keyline.h"

#include <string.h>

#include "base/path.h"

// Turns each "|" character into a blank; a trail byte 0x7C of a double-byte character stays.
static void UnescapeBlanks(char *value)
{
    for (char *p = value; *p; p++) {
        if (*p == '|')
            *p = ' ';
        else if (IsLeadByte((unsigned char)*p) && p[1])
            p++;
    }
}

KeyLineKind ParseKeyLine(char *line, const char **key, const char **value)
{
    *key = NULL;
    *value = NULL;
    if (memcmp(line, "[EOF]", 5) == 0)
        return KEY_LINE_END;
    unsigned char first = (unsigned char)line[0];
    if (first <= 0x20 || first == '/')
        return KEY_LINE_SKIPPED;

    for (int i = 0; i < KEY_LINE_SIZE; i++) {
        if ((unsigned char)line[i] <= 0x20)
            line[i] = '\0';
    }
    // fgets always leaves this byte NUL; holding to it keeps both strings inside the buffer.
    line[KEY_LINE_SIZE - 1] = '\0';

    *key = line;
    size_t keyEnd = strlen(line);
    for (size_t i = keyEnd; i < keyEnd + KEY_VALUE_WINDOW && i < KEY_LINE_SIZE; i++) {
        if (line[i]) {
            UnescapeBlanks(line + i);
            *value = line + i;
            return KEY_LINE_ENTRY;
        }
    }
    return KEY_LINE_NO_VALUE;
}

void RunKeyPass(TextReader *reader, KeyLineHandler onLine, void *context)
{
    char line[KEY_LINE_SIZE];
    for (int n = 1; n <= KEY_PASS_LINES; n++) {
        memset(line, 0, sizeof line);
        if (!ReadTextLine(reader, line, KEY_LINE_SIZE, NULL))
            return;
        const char *key, *value;
        KeyLineKind kind = ParseKeyLine(line, &key, &value);
        onLine(context, n, kind, key, value);
        if (kind == KEY_LINE_END)
            return;
    }
}
