// alloc.cpp -- the block allocator and its out-of-memory hook.
#include "base/alloc.h"

#include <stdlib.h>

static void (*g_outOfMemory)(void);

void SetOutOfMemoryHandler(void (*handler)(void)) { g_outOfMemory = handler; }

void *AllocBlock(size_t n)
{
    // Sizes near the address-space limit would wrap around when the slack is added.
    void *block = n <= (size_t)-1 - 32 ? malloc(n + 32) : NULL;
    if (!block && g_outOfMemory)
        g_outOfMemory();
    return block;
}
