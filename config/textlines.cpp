// textlines.cpp -- the runtime's text-mode translation and fgets, over memory or a binary file.
#include "config/textlines.h"

#include <string.h>

enum { NO_BYTE = -2, END_OF_DATA = -1, CTRL_Z = 0x1A };

void OpenTextMemory(TextReader *reader, const void *data, size_t size)
{
    memset(reader, 0, sizeof *reader);
    reader->data = (const unsigned char *)data;
    reader->size = size;
    reader->pending = NO_BYTE;
}

void OpenTextFile(TextReader *reader, FILE *file)
{
    memset(reader, 0, sizeof *reader);
    reader->data = reader->chunk;
    reader->file = file;
    reader->pending = NO_BYTE;
}

// The next byte as stored, or END_OF_DATA.
static int NextRawByte(TextReader *reader)
{
    if (reader->pos == reader->size) {
        if (!reader->file)
            return END_OF_DATA;
        reader->size = fread(reader->chunk, 1, sizeof reader->chunk, reader->file);
        reader->pos = 0;
        if (reader->size == 0)
            return END_OF_DATA;
    }
    return reader->data[reader->pos++];
}

// The next byte after text-mode translation, or END_OF_DATA from then on.
static int NextTextByte(TextReader *reader)
{
    if (reader->ended)
        return END_OF_DATA;
    int c = reader->pending != NO_BYTE ? reader->pending : NextRawByte(reader);
    reader->pending = NO_BYTE;
    if (c == END_OF_DATA || c == CTRL_Z) {
        reader->ended = 1;
        return END_OF_DATA;
    }
    if (c == '\r') {
        int next = NextRawByte(reader);
        if (next == '\n')
            return '\n';
        // A lone CR stays; what followed it (possibly the end) comes next.
        reader->pending = next;
    }
    return c;
}

char *ReadTextLine(TextReader *reader, char *buf, int size, int *length)
{
    if (size < 2)
        return NULL;
    int n = 0;
    while (n < size - 1) {
        int c = NextTextByte(reader);
        if (c == END_OF_DATA)
            break;
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    if (n == 0)
        return NULL;
    buf[n] = '\0';
    if (length)
        *length = n;
    return buf;
}
