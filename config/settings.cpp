// settings.cpp -- the Settings table, its loading from the key pass and its lookups.
#include "config/settings.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "base/alloc.h"
#include "config/keyline.h"

// Key and value are owned copies; next links entries in file order.
struct Setting {
    char *key;
    char *value;
    Setting *next;
};

static Setting *g_head;
// The tail pointer makes each append constant time; both pointers are null when the table is
// empty.
static Setting *g_tail;

static char *CopyText(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = (char *)AllocBlock(size);
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

// Appends one entry, or nothing at all when any of its three blocks cannot be had.
static int AppendSetting(const char *key, const char *value)
{
    Setting *entry = (Setting *)AllocBlock(sizeof *entry);
    // Each copy is tried only after the one before it succeeded, so the cleanup below frees
    // exactly what was had.
    char *keyCopy = entry ? CopyText(key) : NULL;
    char *valueCopy = keyCopy ? CopyText(value) : NULL;
    if (!valueCopy) {
        free(keyCopy);
        free(entry);
        return -1;
    }
    entry->key = keyCopy;
    entry->value = valueCopy;
    entry->next = NULL;
    if (g_tail)
        g_tail->next = entry;
    else
        g_head = entry;
    g_tail = entry;
    return 0;
}

static void StoreKeyLine(void *context, int lineNumber, KeyLineKind kind, const char *key,
                         const char *value)
{
    // context is LoadSettings' result. Once it is -1 it stays -1, and the pass still goes on to
    // later lines.
    if (kind == KEY_LINE_ENTRY && AppendSetting(key, value) != 0)
        *(int *)context = -1;
}

int LoadSettings(TextReader *reader)
{
    int result = 0;
    RunKeyPass(reader, StoreKeyLine, &result);
    return result;
}

static const Setting *FindSetting(const char *key)
{
    // A linear search from the head, so with a duplicated key the earliest line wins.
    for (const Setting *s = g_head; s; s = s->next) {
        if (strcmp(s->key, key) == 0)
            return s;
    }
    return NULL;
}

char *GetSettingString(const char *key, char *buf, size_t length, const char *def)
{
    if (length == 0)
        return buf;
    const Setting *s = FindSetting(key);
    const char *source = s ? s->value : def;
    size_t n = 0;
    // The length is counted before anything is copied, and memmove allows def to be buf. With
    // length 4 and "abcdef", n stops at 3 and buf holds "abc".
    while (n < length - 1 && source[n])
        n++;
    memmove(buf, source, n);
    buf[n] = '\0';
    return buf;
}

// Decimal with optional sign; saturates instead of wrapping past the int range.
static int ReadDecimal(const char *text)
{
    int negative = 0;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // For a negative value the limit is 2147483648, so "-2147483648" gives exactly INT_MIN.
    // Clamping after each digit keeps the long long from overflowing on any number of digits.
    const long long limit = negative ? -(long long)INT_MIN : INT_MAX;
    long long magnitude = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit)
            magnitude = limit;
    }
    return (int)(negative ? -magnitude : magnitude);
}

int GetSettingInt(const char *key, int def)
{
    const Setting *s = FindSetting(key);
    return s ? ReadDecimal(s->value) : def;
}

void FreeSettings(void)
{
    Setting *s = g_head;
    // The table is emptied before its entries are freed.
    g_head = NULL;
    g_tail = NULL;
    while (s) {
        Setting *next = s->next;
        free(s->key);
        free(s->value);
        free(s);
        s = next;
    }
}
