#pragma once
// Where each account's password lives: in the desktop keyring when its field in the accounts
// file is empty, else in the file. Reading it for a login, storing, moving and removing it.
#include "engine/Accounts.h"
#include "engine/ServerTrust.h"
#include "platform/Keyring.h"

#include <QString>

#include <string>

namespace engine {

// Why an account was not tried: its password is in a keyring that cannot be read now.
inline const char* const KeyringLockedText =
    "Klíčenka je zamčená, heslo účtu z ní nelze přečíst. Odemkněte ji a zkontrolujte schránku znovu.";
inline const char* const NoKeyringText =
    "Na tomto počítači neběží žádná klíčenka (Secret Service), ve které je heslo účtu uloženo.";

// The keyring entry of an account: its server key without the port, the port and the user.
platform::TKeyringEntry KeyringEntry(const TAccountAddress& address);

// The account's password lives in the keyring (its field in the file is empty).
inline bool PasswordInKeyring(const TAccount& account) {
    return account.Password[0] == '\0';
}

// The Czech words for a keyring that did not do what was asked (empty for Ok and NotFound).
QString KeyringProblemText(const platform::TKeyringResult& result);

// The password an account logs in with, or why there is none to give.
struct TLoginPassword {
    bool Ok = false;
    bool FromKeyring = false;
    std::string Utf8;      // the password as UTF-8 bytes
    std::string ErrorText; // Czech, when not Ok
};

// The file's password (windows-1250 bytes) as UTF-8; for an account whose password lives in
// the keyring, the keyring's entry (none there: an empty password, as the file would give).
// A locked keyring or none at all is never taken for an empty password. Without a keyring
// (nullptr) the file's field is all there is.
TLoginPassword LoginPassword(const TAccount& account, const TAccountAddress& address, platform::IKeyring* keyring);
inline TLoginPassword LoginPassword(const TAccount& account, platform::IKeyring* keyring) {
    return LoginPassword(account, TAccountAddress(account), keyring);
}

// The file's password as the login sends it: the field trimmed, its windows-1250 as UTF-8
// (and as text); moved to the keyring, the same password goes there.
std::string FilePasswordUtf8(const TAccount& account);
QString FilePassword(const TAccount& account);

// How moving the file's passwords into the keyring ended.
struct TPasswordMove {
    int Moved = 0;       // accounts whose file copy was cleared
    QString FailedFor;   // the account that failed ("user@server"); empty when none did
    QString Problem;     // why, in Czech
};

// Writes every password kept in the file to the keyring, reads it back and compares; only
// when all of them came back the same are the file copies cleared in `accounts` (the caller
// saves). On any failure `accounts` stays as it was.
TPasswordMove MovePasswordsToKeyring(platform::IKeyring& keyring, TAccounts& accounts);

// Removes the keyring entry of an account that is gone or moved to other attributes, unless
// an account of `remaining` still logs in with it. Empty, or why the entry stayed (Czech); a
// keyring that does not run says nothing.
QString ForgetKeyringPassword(platform::IKeyring& keyring, const TAccount& gone, const TAccounts& remaining);

// The account as the user names it: "user@server".
QString AccountTitle(const TAccount& account);

} // namespace engine
