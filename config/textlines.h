// textlines.h -- lines of a text file exactly as the C runtime's text mode and fgets deliver them.
#pragma once
#include <stddef.h>
#include <stdio.h>

// A text-mode reader over a memory buffer or over a file opened in binary mode. It translates
// as the runtime's "rt" mode does: a CR LF pair reads as LF, any other CR stays, and a Ctrl-Z
// byte (0x1A) ends the data for good. Both sources give the same lines for the same bytes.
// Holds its own read-ahead; do not copy a reader once it is in use.
struct TextReader {
    const unsigned char *data;  // raw bytes not yet taken: the memory buffer or chunk
    size_t size;
    size_t pos;
    FILE *file;                 // refills chunk when set
    int pending;                // raw byte read ahead after a lone CR (-1 end), or none
    int ended;                  // end of data, Ctrl-Z or read error seen
    unsigned char chunk[4096];
};

// Starts reading the size bytes at data, which must stay valid while the reader is used.
void OpenTextMemory(TextReader *reader, const void *data, size_t size);

// Starts reading an open file from its current position. The file must be opened in binary
// mode ("rb"): the reader does the text translation. The caller keeps and closes the file;
// a read error counts as the end of the data.
void OpenTextFile(TextReader *reader, FILE *file);

// Reads the next line as fgets(buf, size, f) reads from a text-mode stream: up to size-1
// bytes, stopping after a LF (which is kept), then a NUL. A longer line comes in pieces.
// Returns buf, with the number of bytes stored (NUL bytes of the data included, the
// terminator not) in *length when length is not null. Returns null, leaving buf untouched,
// at the end of the data or when size is below 2.
char *ReadTextLine(TextReader *reader, char *buf, int size, int *length);
