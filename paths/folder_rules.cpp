#include "paths/folder_rules.h"

#include <windows.h>

namespace {

// Rights that let their holder change what the folder holds or who may: write
// or add a file, add a folder, delete an entry or the folder itself, change
// its access list or owner; and the generic rights that map to them.
const ACCESS_MASK CHANGING_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsValidSid(sid) && IsWellKnownSid(sid, type);
}

bool is_machine_account(PSID sid)
{
    return is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid);
}

bool is_rule_user(FolderRule rule, PSID sid, PSID user)
{
    return rule == RULE_OWNER_ONLY && user != nullptr && IsValidSid(sid) && EqualSid(sid, user);
}

// Accounts an entry may grant changing rights to. CREATOR OWNER stands for
// whoever creates an entry inside: only accounts that may add entries, all
// of them trusted here. OWNER RIGHTS is the owner, itself checked.
bool is_trusted_grantee(FolderRule rule, PSID sid, PSID user)
{
    return is_machine_account(sid) || is_rule_user(rule, sid, user) || is_well_known(sid, WinCreatorOwnerSid) ||
           is_well_known(sid, WinCreatorOwnerRightsSid);
}

}  // namespace

FolderVerdict folder_verdict(FolderRule rule, const void* descriptor, const void* user_sid, bool holds_new_files)
{
    auto sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
    PSID user = const_cast<PSID>(user_sid);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || owner == nullptr ||
        !(is_machine_account(owner) || is_rule_user(rule, owner, user)))
        return FOLDER_FOREIGN_OWNER;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    // No access list at all grants everyone everything.
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr)
        return FOLDER_OPEN_TO_OTHERS;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            return FOLDER_OPEN_TO_OTHERS;
        // A denying entry grants nothing, whatever its place in the list;
        // audit and label entries are not about access.
        ACCESS_MASK mask;
        PSID grantee = nullptr;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            auto ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            mask = ace->Mask;
            grantee = &ace->SidStart;
            break;
        }
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            // Not used by file systems; its account is taken as a stranger.
            mask = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(header)->Mask;
            break;
        default:
            continue;
        }
        // An inherit-only entry does not apply to the folder itself, only to
        // what is created in it.
        bool applies = !(header->AceFlags & INHERIT_ONLY_ACE) ||
                       (holds_new_files && (header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)));
        if (!applies || !(mask & CHANGING_RIGHTS))
            continue;
        if (grantee == nullptr || !is_trusted_grantee(rule, grantee, user))
            return FOLDER_OPEN_TO_OTHERS;
    }
    return FOLDER_TRUSTED;
}
