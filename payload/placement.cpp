// placement.cpp -- deciding per file: write, replace, leave alone or refuse.
#include "payload/placement.h"

int PlaceByLook(const InstalledFile *installed, uint32_t size, uint64_t time)
{
    if (!installed->exists)
        return PLACE_NEW;
    if (installed->folder)
        return PLACE_REFUSED;
    // Equal size and time make the content worth reading; a read-only file is read too, since
    // an identical one needs no change and must not stop the update.
    if (installed->size == size && installed->time == time)
        return PLACE_COMPARE;
    return installed->readOnly ? PLACE_REFUSED : PLACE_REPLACE;
}

int PlaceAfterCompare(const InstalledFile *installed, int same)
{
    if (same)
        return PLACE_IDENTICAL;
    return installed->readOnly ? PLACE_REFUSED : PLACE_REPLACE;
}

uint32_t StreamAdler(const unsigned char last4[4])
{
    return (uint32_t)last4[0] << 24 | (uint32_t)last4[1] << 16 | (uint32_t)last4[2] << 8 | last4[3];
}
