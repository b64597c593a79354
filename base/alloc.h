// alloc.h -- the program's block allocator: every block is 32 bytes larger than asked.
#pragma once
#include <stddef.h>

// Returns a block of n + 32 bytes from the runtime heap, to be released with free(),
// or null after the out-of-memory handler has run (the handler may end the process).
void *AllocBlock(size_t n);

// Installs what AllocBlock does when the heap has no block left; none by default.
void SetOutOfMemoryHandler(void (*handler)(void));

// Windows side: installs the "malloc" box, after which the run ends with -1.
void InstallOutOfMemoryHandler(void);
