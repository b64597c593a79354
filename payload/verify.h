// verify.h -- checking a whole Payload archive before anything of it is written.
#pragma once
#include <stdint.h>
#include <stdio.h>

// Reports verification progress: archive bytes checked so far (from the first entry).
typedef void (*VerifyProgress)(void *context, long checked);

// Walks every entry from the first one (at start) to the end marker: each header within the
// archive's bounds (end is where the archive ends, before the trailer), each name safe, each
// folder or file entry whole. With inflateStreams, every stream is also inflated (without
// writing) and must end within its compressed size with a sound checksum. Patch entries are
// taken: each delta is always inflated and checked as a delta (without its base: every field,
// bound and instruction, and the new file's size), and a fallback must follow the delta of its
// name. in and out are two buffers of ARCHIVE_BLOCK bytes. On ARCHIVE_OK, *endMarker is the end
// marker's offset.
// Returns ARCHIVE_OK or the first failure (an ArchiveResult).
int VerifyArchive(FILE *f, long start, long end, int inflateStreams, unsigned char *in, unsigned char *out,
                  VerifyProgress progress, void *context, long *endMarker);
