// sha256.h -- SHA-256 (FIPS 180-4), computed in pieces: how a patch names the file it applies to.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { SHA256_SIZE = 32 };

struct Sha256 {
    uint32_t state[8];
    uint64_t length;           // bytes taken so far
    unsigned char block[64];   // the part of the current block taken so far
    size_t used;
};

// Starts a new digest.
void Sha256Init(struct Sha256 *s);

// Takes length more bytes of the message.
void Sha256Update(struct Sha256 *s, const void *data, size_t length);

// Ends the message and writes the 32-byte digest; s must be started again before further use.
void Sha256Final(struct Sha256 *s, unsigned char digest[SHA256_SIZE]);
