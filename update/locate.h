// locate.h -- finding and confirming the Install folder: through the registry, or chosen.
#pragma once

// The refusal of a folder whose installed version lies above the accepted window: the update
// is there already.
enum { LOCATE_ALREADY_UPDATED = -3 };

// Finds the folder through the installer's registry values, checks the version window and
// the key file, and asks the user to confirm. Returns 0 with the folder in out (260 bytes);
// -1 when the folder was not found (after telling the user); LOCATE_ALREADY_UPDATED when the
// installed version is above the window; -2 when it is below or the user declined. The current
// folder is left as it was.
int LocateInstallFolder(char *out);

// Lets the user name the folder in the SETUP dialog, normalises and checks it, checks the
// version window and asks for confirmation. Returns 0 with the folder in out (260 bytes),
// LOCATE_ALREADY_UPDATED, or -1 when cancelled, refused otherwise or declined. The current
// folder is left as it was.
int ChooseInstallFolder(char *out);

// Takes the folder given on the command line (/D=) through the same normalisation and checks
// as a folder chosen in SETUP, the version window and the confirmation. Returns 0 with the
// folder in out (260 bytes), LOCATE_ALREADY_UPDATED, or -1 when it is refused otherwise or
// declined.
int TakeGivenFolder(const char *given, char *out);
