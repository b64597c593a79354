// registry_win.cpp -- reading and writing the application's values in the registry.
#include "update/registry.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

// Reads the REG_SZ value name of root\Software\<global>\<local> into out of size bytes.
// Returns 0, or -1 with out unchanged.
static int ReadRegText(HKEY root, REGSAM access, const char *global, const char *local,
                       const char *name, char *out, size_t size)
{
    char keyPath[REG_TEXT_SIZE];
    if (FormatAppKeyPath(keyPath, sizeof keyPath, global, local) != 0)
        return -1;
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, access, &key) != ERROR_SUCCESS)
        return -1;
    char data[REG_TEXT_SIZE];
    DWORD type = 0;
    DWORD length = sizeof data;
    LONG status = RegQueryValueExA(key, name, NULL, &type, (BYTE *)data, &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || length > sizeof data)
        return -1;
    // A value that fills the whole buffer without a terminator is longer than 511 bytes.
    return TakeRegText(data, length, out, size < sizeof data ? size : sizeof data);
}

// Starts from the text of def, so that an absent value converts back to def.
static int ReadRegInt(HKEY root, REGSAM access, const char *global, const char *local,
                      const char *name, int def)
{
    char text[REG_TEXT_SIZE];
    snprintf(text, sizeof text, "%d", def);
    ReadRegText(root, access, global, local, name, text, sizeof text);
    return DecimalTextToInt(text);
}

int ReadUserRegInt(const char *global, const char *local, const char *name, int def)
{
    return ReadRegInt(HKEY_CURRENT_USER, KEY_ALL_ACCESS, global, local, name, def);
}

int ReadMachineRegInt(const char *global, const char *local, const char *name, int def)
{
    return ReadRegInt(HKEY_LOCAL_MACHINE, KEY_READ, global, local, name, def);
}

int ReadMachineRegString(const char *global, const char *local, const char *name,
                         const char *def, char *out, size_t size)
{
    if (size == 0)
        return -1;
    // def may be out itself (a proposal that the registered value replaces).
    if (def != out) {
        size_t length = strnlen(def, size - 1);
        memmove(out, def, length);
        out[length] = '\0';
    }
    out[size - 1] = '\0';
    return ReadRegText(HKEY_LOCAL_MACHINE, KEY_READ, global, local, name, out, size);
}

int WriteUserRegString(const char *global, const char *local, const char *name, const char *data)
{
    char keyPath[REG_TEXT_SIZE];
    if (FormatAppKeyPath(keyPath, sizeof keyPath, global, local) != 0)
        return -1;
    HKEY key;
    char noClass[] = "";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, noClass, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, NULL, &key, NULL) != ERROR_SUCCESS)
        return -1;
    LONG status = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)data, (DWORD)(strlen(data) + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : -1;
}
