// accessors.cpp -- the settings that the program reads, each with its built-in default.
#include "config/accessors.h"

#include "config/settings.h"

// The size of every string accessor's buffer, passed as its length to GetSettingString.
enum { ACCESSOR_SIZE = 128 };

static const char *FirstUse(const char *key, char *buf)
{
    // An empty buffer marks a setting not yet read; once a lookup fills it, later calls return it
    // without looking it up again.
    if (!buf[0])
        GetSettingString(key, buf, ACCESSOR_SIZE, "-");
    return buf;
}

static const char *EachCall(const char *key, char *buf, const char *def)
{
    // Every call rewrites buf, so a pointer kept from an earlier call now shows the latest value.
    return GetSettingString(key, buf, ACCESSOR_SIZE, def);
}

static const char *NoneWhenEmpty(const char *key, char *buf)
{
    GetSettingString(key, buf, ACCESSOR_SIZE, "");
    // Absent and empty both give null, so callers test for presence with a single check against
    // null.
    return buf[0] ? buf : nullptr;
}

static int Cached(const char *key, int *cache)
{
    // The stored int is returned as read; an absent setting yields the default 0, which is cached
    // like any other value.
    if (*cache == -1)
        *cache = GetSettingInt(key, 0);
    return *cache;
}

const char *GetRegGlobal(void)
{
    static char buf[ACCESSOR_SIZE];
    return FirstUse("REG_GLOBAL", buf);
}

const char *GetRegLocal(void)
{
    static char buf[ACCESSOR_SIZE];
    return FirstUse("REG_LOCAL", buf);
}

const char *GetIniFile(void)
{
    static char buf[ACCESSOR_SIZE];
    return FirstUse("INI_FILE", buf);
}

const char *GetIniSection(void)
{
    static char buf[ACCESSOR_SIZE];
    return FirstUse("INI_SECTION", buf);
}

const char *GetTitleBar(void)
{
    static char buf[ACCESSOR_SIZE];
    // The default applies only when the setting is absent, and it is cut to 127 bytes like any
    // stored value.
    return EachCall("TITLEBAR", buf, "ＴＯＶＥＬＡ アプリケーション");
}

const char *GetInstTo(void)
{
    static char buf[ACCESSOR_SIZE];
    return EachCall("INSTTO", buf, "TOVELA_APP");
}

const char *GetExeName(void)
{
    static char buf[ACCESSOR_SIZE];
    return EachCall("EXENAME", buf, "tovela.exe");
}

const char *GetInstGroup(void)
{
    static char buf[ACCESSOR_SIZE];
    // Shares the rule of the three accessors below: null instead of an empty buffer.
    return NoneWhenEmpty("INST_GROUP", buf);
}

const char *GetInstFol(void)
{
    static char buf[ACCESSOR_SIZE];
    return NoneWhenEmpty("INSTFOL", buf);
}

const char *GetKeyFile(void)
{
    static char buf[ACCESSOR_SIZE];
    return NoneWhenEmpty("KEYFILE", buf);
}

const char *GetChkReg(void)
{
    static char buf[ACCESSOR_SIZE];
    return NoneWhenEmpty("CHKREG", buf);
}

int GetInstMakeFol(void)
{
    // Each int accessor has its own cache starting at -1, so the first call always reads the
    // setting.
    static int cache = -1;
    return Cached("INSTMAKEFOL", &cache);
}

int GetChkRegVer(void)
{
    static int cache = -1;
    return Cached("CHKREGVER", &cache);
}

int GetChkRegVerHigh(void)
{
    static int cache = -1;
    return Cached("CHKREGVERHIGH", &cache);
}
