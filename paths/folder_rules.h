// Who may change a folder that the launcher is to trust, judged from its
// security descriptor alone (owner and access list), so that the rules can be
// shown on descriptors built in memory.
#pragma once

// Which rule a target directory falls under, from where it lies.
enum FolderRule {
    RULE_PROFILE,         // inside the user's profile: the user's own, nothing checked
    RULE_ADMINISTRATORS,  // at or below the machine's program-data folder
    RULE_OWNER_ONLY,      // anywhere else: the user's alone
};

enum FolderVerdict {
    FOLDER_TRUSTED,
    FOLDER_FOREIGN_OWNER,   // owned by an account the rule does not trust
    FOLDER_OPEN_TO_OTHERS,  // lets another account write, add or delete in it
};

// The verdict on a folder with this descriptor (a SECURITY_DESCRIPTOR with
// its owner and access list) under rule. user is the account of the
// owner-only rule (a SID; unused by the other rules). holds_new_files: the
// launcher creates files and folders in it, which inherit what it passes on,
// so entries that only apply to what is created inside count too.
FolderVerdict folder_verdict(FolderRule rule, const void* descriptor, const void* user, bool holds_new_files);
