// registry.cpp -- the text rules of the registry layer: key paths, decimal values, value copies.
#include "update/registry.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

int FormatAppKeyPath(char *out, size_t size, const char *global, const char *local)
{
    // A zero size returns before out[0] is written, because that byte lies outside out.
    if (size == 0)
        return -1;
    int length = snprintf(out, size, "Software\\%s\\%s", global, local);
    // snprintf returns the full length it needed. For size 10 and "Software\A\B" (12 characters),
    // 12 >= 10 means the path was cut, so it is cleared.
    if (length < 0 || (size_t)length >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int DecimalTextToInt(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulated as a negative number so that INT_MIN itself reads back exactly.
    int value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        int digit = *p - '0';
        // Worked example: after "214748364", value is -214748364. With digit 9, the limit is
        // (INT_MIN+9)/10 = -214748363, value is below it, and the result saturates. With digit 8,
        // the limit is -214748364, so value becomes INT_MIN exactly.
        if (value < (INT_MIN + digit) / 10)
            return negative ? INT_MIN : INT_MAX;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // "2147483648" accumulates to INT_MIN, which has no positive counterpart, so it saturates at
    // INT_MAX.
    return value == INT_MIN ? INT_MAX : -value;
}

int TakeRegText(const char *data, size_t length, char *out, size_t size)
{
    // The text ends at the first zero byte within length, or at length when there is none.
    const char *end = (const char *)memchr(data, '\0', length);
    size_t textLength = end ? (size_t)(end - data) : length;
    if (textLength >= size)
        return -1;
    memcpy(out, data, textLength);
    out[textLength] = '\0';
    return 0;
}
