/*
 * Decides per account whether the password comes from its file field or the keyring, with an empty
 * field as the only marker for the keyring. Logins, removal and the bulk move build the entry key
 * the same way, so they meet at the same entry. Keyring statuses become either a usable result or
 * Czech text for the user. Nothing here saves the accounts file; the move only changes the
 * accounts in memory.
 */
#include "engine/Passwords.h"

#include "engine/ServerTrust.h"
#include "mail/ByteText.h"
#include "platform/TextCodec.h"

namespace engine {

platform::TKeyringEntry KeyringEntry(const TAccountAddress& address) {
    return {address.Name, address.Port, platform::BytesToText(address.UserBytes)};
}

QString KeyringProblemText(const platform::TKeyringResult& result) {
    using platform::TKeyringStatus;
    switch (result.Status) {
    case TKeyringStatus::Ok:
    // NotFound gives no text because a login takes it as an empty password, so code that counts it
    // as a failure must change the status first.
    case TKeyringStatus::NotFound:
        return {};
    case TKeyringStatus::Locked:
        return QString::fromUtf8(KeyringLockedText);
    case TKeyringStatus::NoService:
        return QString::fromUtf8(NoKeyringText);
    case TKeyringStatus::Failed:
        break;
    }
    return QStringLiteral("Klíčenka odmítla požadavek: %1").arg(result.Detail.left(120));
}

std::string FilePasswordUtf8(const TAccount& account) {
    return platform::Win1250ToUtf8(mail::Trim(FieldText(account.Password)));
}

QString FilePassword(const TAccount& account) {
    return QString::fromStdString(FilePasswordUtf8(account));
}

TLoginPassword LoginPassword(const TAccount& account, const TAccountAddress& address, platform::IKeyring* keyring) {
    TLoginPassword password;
    // With no keyring, an account with an empty field still gets Ok and an empty password.
    if (keyring == nullptr || !PasswordInKeyring(account)) {
        password.Ok = true;
        password.Utf8 = FilePasswordUtf8(account);
        return password;
    }
    password.FromKeyring = true;
    const platform::TKeyringResult read = keyring->Read(KeyringEntry(address));
    password.Ok = read.Status == platform::TKeyringStatus::Ok || read.Status == platform::TKeyringStatus::NotFound;
    if (password.Ok)
        password.Utf8 = read.Password.toStdString();
    else
        password.ErrorText = KeyringProblemText(read).toStdString();
    return password;
}

QString ForgetKeyringPassword(platform::IKeyring& keyring, const TAccount& gone, const TAccounts& remaining) {
    if (!PasswordInKeyring(gone)) return {};
    const platform::TKeyringEntry entry = KeyringEntry(gone);
    // Accounts with equal server, port and user share one entry, so removing it for one would take
    // the password from the other.
    for (const TAccount& account : remaining)
        if (PasswordInKeyring(account) && KeyringEntry(account) == entry) return {};
    const platform::TKeyringResult removed = keyring.Remove(entry);
    // Without a keyring running there is, most likely, no entry either.
    if (removed.Status == platform::TKeyringStatus::Ok || removed.Status == platform::TKeyringStatus::NotFound ||
        removed.Status == platform::TKeyringStatus::NoService)
        return {};
    return QStringLiteral("Heslo účtu %1 zůstalo v klíčence. %2").arg(AccountTitle(gone), KeyringProblemText(removed));
}

QString AccountTitle(const TAccount& account) {
    return platform::BytesToText(mail::Trim(FieldText(account.UserName)) + "@" + mail::Trim(FieldText(account.Server)));
}

TPasswordMove MovePasswordsToKeyring(platform::IKeyring& keyring, TAccounts& accounts) {
    TPasswordMove move;
    // Work goes on in a copy, so an early return leaves the caller's accounts with their file
    // passwords.
    TAccounts moved = accounts;
    for (TAccount& account : moved) {
        // Writing such an account would replace its stored password with the empty field.
        if (PasswordInKeyring(account)) continue;
        const QString password = FilePassword(account);
        const platform::TKeyringEntry entry = KeyringEntry(account);
        platform::TKeyringResult result = keyring.Write(entry, password);
        if (result.Status == platform::TKeyringStatus::Ok) {
            result = keyring.Read(entry);
            if (result.Status == platform::TKeyringStatus::Ok && result.Password != password) {
                result.Status = platform::TKeyringStatus::Failed;
                result.Detail = QStringLiteral("heslo přečtené zpět se liší od uloženého");
            } else if (result.Status == platform::TKeyringStatus::NotFound) {
                // Recast as Failed, since NotFound would leave Problem empty.
                result.Status = platform::TKeyringStatus::Failed;
                result.Detail = QStringLiteral("uložené heslo v ní nelze najít");
            }
        }
        if (result.Status != platform::TKeyringStatus::Ok) {
            move.FailedFor = AccountTitle(account);
            move.Problem = KeyringProblemText(result);
            // The cleared copies are dropped with `moved`: if the third account fails after two
            // succeeded, the count goes from 2 back to 0.
            move.Moved = 0;
            return move;
        }
        // Zeroing the whole field leaves no password bytes behind the first one, and makes
        // PasswordInKeyring true.
        std::fill(std::begin(account.Password), std::end(account.Password), '\0');
        ++move.Moved;
    }
    accounts = std::move(moved);
    return move;
}

} // namespace engine
