// workfolder_security_win.cpp -- the Work folder's security descriptor and the facts it rests on.
#include "base/workfolder_security.h"

#include <sddl.h>
#include <stdarg.h>
#include <wchar.h>

#ifndef SECURITY_MANDATORY_HIGH_RID
#define SECURITY_MANDATORY_HIGH_RID 0x3000
#endif
enum { TOKEN_INTEGRITY_LEVEL_CLASS = 25 };  // TokenIntegrityLevel, unknown before integrity levels

static int IsAdministrator(void)
{
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID administrators;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return 0;
    // A filtered token of an administrator holds the group for denying only: not a member then.
    BOOL member = FALSE;
    if (!CheckTokenMembership(NULL, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != 0;
}

// The token's integrity level, or 0 where the system has none (the query is unknown there).
static DWORD ReadIntegrity(HANDLE token)
{
    union {
        TOKEN_MANDATORY_LABEL label;
        BYTE bytes[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size;
    if (!GetTokenInformation(token, (TOKEN_INFORMATION_CLASS)TOKEN_INTEGRITY_LEVEL_CLASS, &info, sizeof info, &size))
        return 0;
    PSID sid = info.label.Label.Sid;
    UCHAR count = *GetSidSubAuthorityCount(sid);
    return count ? *GetSidSubAuthority(sid, count - 1) : 0;
}

int ReadWorkFolderTrust(WorkFolderTrust *trust)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -1;
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size;
    int result = -1;
    wchar_t *text = NULL;
    if (GetTokenInformation(token, TokenUser, &info, sizeof info, &size) &&
        ConvertSidToStringSidW(info.user.User.Sid, &text) && wcslen(text) < sizeof trust->user / sizeof(wchar_t)) {
        wcscpy(trust->user, text);
        trust->administrator = IsAdministrator();
        trust->integrity = ReadIntegrity(token);
        result = 0;
    }
    if (text)
        LocalFree(text);
    CloseHandle(token);
    return result;
}

// Appends formatted text at *length in text (of size wide characters). Returns 0, or -1 when it
// does not fit.
static int AppendFormat(wchar_t *text, size_t size, int *length, const wchar_t *format, ...)
{
    if (*length < 0)
        return -1;
    va_list args;
    va_start(args, format);
    int added = vswprintf(text + *length, size - (size_t)*length, format, args);
    va_end(args);
    *length = added < 0 ? -1 : *length + added;
    return *length < 0 ? -1 : 0;
}

PSECURITY_DESCRIPTOR BuildWorkFolderDescriptor(const WorkFolderTrust *trust)
{
    // OICI: files and folders made inside inherit every entry, the label included.
    wchar_t text[512];
    size_t size = sizeof text / sizeof text[0];
    int length = 0;
    AppendFormat(text, size, &length, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    // An Updater started without administrator rights (an old system) must still use its folder.
    if (!trust->administrator)
        AppendFormat(text, size, &length, L"(A;OICI;FA;;;%ls)", trust->user);
    if (trust->integrity) {
        DWORD level = trust->integrity < SECURITY_MANDATORY_HIGH_RID ? trust->integrity : SECURITY_MANDATORY_HIGH_RID;
        AppendFormat(text, size, &length, L"S:(ML;OICI;NW;;;S-1-16-%lu)", (unsigned long)level);
    }
    PSECURITY_DESCRIPTOR sd = NULL;
    if (length < 0 || !ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, NULL))
        return NULL;
    return sd;
}
