// run.h -- the update run that the Main window's update button starts.
#pragma once

// Locates the Install folder, unpacks the payload into it, applies the settings, removes the
// after-install files, renews the shortcuts and shows the completion dialog.
// Returns OUTCOME_UPDATED (0) when the update was carried through; when it was abandoned
// before anything was written (after telling the user), OUTCOME_ALREADY_UPDATED for an
// installed version above the window, else OUTCOME_REFUSED. A failed extraction ends the
// process itself.
int RunUpdate(void);

// Deletes what every [delfiles_afterinst] entry matches in the folder and tries to remove the
// entry's first subfolder; entries that would reach outside the folder are skipped.
void RemoveAfterInstallFiles(const char *folder);
