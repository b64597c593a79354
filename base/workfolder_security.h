// workfolder_security.h -- who may use the Work folder: the security descriptor it is made with.
#pragma once
#include <windows.h>

// What the descriptor depends on.
typedef struct {
    wchar_t user[192];   // the process's user as a SID string ("S-1-5-21-...")
    int administrator;   // non-zero when the process acts as the Administrators group (elevated)
    DWORD integrity;     // the process's integrity level (a mandatory RID); 0 on systems without
} WorkFolderTrust;

// Reads the trust of this process from its token.
// Returns 0, or -1 when the token or its user cannot be read.
int ReadWorkFolderTrust(WorkFolderTrust *trust);

// Builds the Work folder's descriptor: a protected DACL (nothing inherited from the temporary
// folder) granting full access to SYSTEM and Administrators, and to the user only when the
// process is not an administrator; on systems with integrity levels a mandatory label at High
// (or the process's own level when lower, the highest it may set) that refuses writes from lower
// levels. Every entry is inherited by what is made inside.
// Returns a descriptor to be released with LocalFree, or null when it cannot be built.
PSECURITY_DESCRIPTOR BuildWorkFolderDescriptor(const WorkFolderTrust *trust);
