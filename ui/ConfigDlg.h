#pragma once
// The account settings dialog: server, port, user name, password, check interval, the two
// lists of blocked words of one account, and how its connection is protected.
#include "engine/Accounts.h"
#include "engine/ServerOps.h"
#include "engine/ServerTrust.h"
#include "platform/Keyring.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace ui {

/// Edits one account on its controls alone; the record changes only through StoreAccount.
/// The controls carry their names as object names (eServer, sePort, clbSenders, LbButton1 …).
class TwndDrelvan_Config : public QDialog {
    Q_OBJECT
public:
    /// Builds the dialog with the senders' page active. Without `trust` it offers no
    /// security choice and shows no certificate; without `keyring` the password lives in the
    /// accounts file.
    explicit TwndDrelvan_Config(QWidget* parent = nullptr, engine::TServerTrust* trust = nullptr,
                                platform::IKeyring* keyring = nullptr);

    /// Shows the fields and word lists of `account`, its security choice and the certificate
    /// last refused for it. A password the file does not hold is read from the keyring; a
    /// new one goes there when the keyring answers, else to the file (lPasswordPlace says which).
    /// `added`: the record is a new account, nothing of it stored yet, so no keyring entry is
    /// looked up; its password goes to the keyring only when that is open for writing now.
    void LoadAccount(const engine::TAccount& account, bool added = false);
    /// Says under the fields that the account's server lists no unique ids (UIDL), so that a
    /// changed message count is its only sign of news.
    void ShowNoUidl(bool noUidl);
    /// The security choice shown in cbSecurity.
    engine::TSecurity Security() const;
    /// Writes the controls into `account` and clears its run-time state; false (record
    /// untouched) when a text cannot be stored as windows-1250 within its field. A password
    /// that lives in the keyring leaves the record's field empty.
    bool StoreAccount(engine::TAccount& account) const;

    /// "OK": closes only when every text can be stored, otherwise says why and stays open;
    /// stores the security choice under the account's new server, port and user name, and a
    /// password that lives in the keyring there (a keyring that refuses keeps the dialog
    /// open). A trial running is stopped first.
    void accept() override;

    /// Adds the word typed in eBlock to the list of the active page.
    void LbButton1Click();
    /// Removes the selected word of the active page's list after asking.
    void LbButton2Click();
    /// Empties the active page's list after asking.
    void LbButton3Click();
    /// Trusts the refused certificate for the server and port it was refused on, after asking
    /// with its fingerprint.
    void bTrustClick();
    /// Forgets that the loaded server and port spoke TLS (and the certificate trusted
    /// there), after asking; shown only when there is something to forget.
    void bForgetClick();
    /// "Vyzkoušet": connects, logs in and reads STAT with the values on the screen, saving
    /// nothing, and says the outcome under the fields. While it waits for the server the
    /// dialog stays usable and the button reads "Zastavit": a click on it stops the trial,
    /// "Zrušit", Escape and OK stop it and then close the dialog.
    void bTryClick();
    /// Fills server, port, security and login from the provider of the address typed.
    void eEmailEdited();
    /// "Zrušit", Escape, the window's close; a trial running is stopped first.
    void reject() override;

    /// How long "Vyzkoušet" waits for each answer of the server.
    static inline std::chrono::milliseconds TrialReplyTimeout{15000};
    /// Where "Vyzkoušet" connects through; empty for the network (tests script a server).
    static inline std::function<std::unique_ptr<platform::ITransport>()> TrialTransport;

protected:
    /// Enter in the word field adds the word; everywhere else it means OK.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A text as loaded, so that an untouched field keeps its bytes exactly.
    struct TLoadedText {
        QString shown;
        std::string bytes;
    };
    // The bytes to store for the three text fields.
    struct TFieldBytes {
        std::string server, user, password;
    };
    // What the user asked for while a trial waited; done once it has stopped.
    enum class TAfterTrial { Stay, Accept, Reject };

    // Stops a running trial and has `then` done once it has; false when none runs.
    bool StopTrialThen(TAfterTrial then);

    // Each returns why a text cannot be stored, or nothing.
    QString EncodeFields(TFieldBytes& out, QLineEdit** failed) const;
    QString EncodeField(const QLineEdit* edit, const TLoadedText& loaded, const QString& name,
                        std::size_t limit, std::string& out) const;
    QListWidget* TargetList() const;
    QWidget* BuildCertificateGroup();
    void ShowCertificate();
    void SecurityChanged();
    void ApplyPreset(int index);
    void ShowTrial(const engine::TTrialOutcome& outcome, const engine::TAccount& tried,
                   engine::TSecurity security);
    void ShowPasswordPlace(const QString& problem = {});
    // The password on the screen is the one the keyring holds or is to hold.
    bool PasswordToKeyring() const { return FKeyring != nullptr && FPasswordInKeyring; }
    // Writes the password to the keyring under the stored record's attributes; false (said
    // why) when the keyring refuses.
    bool StoreKeyringPassword(const engine::TAccount& stored);

    QLineEdit* eServer;
    QSpinBox* sePort;
    QLineEdit* eAccount;
    QLineEdit* ePwd;
    QSpinBox* seInt;
    QCheckBox* cbxActive;
    QTabWidget* pc;
    QListWidget* clbSenders;
    QListWidget* clbSubjects;
    QLineEdit* eBlock;
    QPushButton* LbButton1;
    QPushButton* LbButton2;
    QPushButton* LbButton3;
    QPushButton* OK;
    QPushButton* Button1;
    QLabel* lSecurity;
    QComboBox* cbSecurity;
    QLabel* lPlainText;
    QLabel* lNoUidl;
    QGroupBox* gbCertificate = nullptr;
    QLabel* lCertSubject = nullptr;
    QLabel* lCertIssuer = nullptr;
    QLabel* lCertValidity = nullptr;
    QLabel* lCertFingerprint = nullptr;
    QLabel* lCertReason = nullptr;
    QLabel* lCertTrusted = nullptr;
    QLabel* lCertSubjectWarning = nullptr;
    QLabel* lCertIssuerWarning = nullptr;
    QPushButton* bTrust = nullptr;
    QLineEdit* eEmail;
    QComboBox* cbProvider;
    QLabel* lPreset;
    QPushButton* bTry;
    QLabel* lTry;
    QPushButton* bForget;
    QLabel* lPasswordPlace;

    TLoadedText FServer, FUserName, FPassword;
    engine::TServerTrust* FTrust;
    platform::IKeyring* FKeyring;
    bool FPasswordInKeyring = false; // the password lives, or is to live, in the keyring
    bool FPasswordUnread = false;    // it lives there, but the keyring could not be read
    bool FAdded = false;             // a new account: nothing of it is stored yet
    engine::TAccount FLoaded{}; // the record as loaded: the key of its refused certificate
    std::optional<engine::TCertificateView> FRefused;
    engine::TAccount FRefusedFor{}; // the server and port FRefused was refused on
    bool FTrying = false;           // "Vyzkoušet" is waiting for the server
    pop3::TVopPOP* FTrial = nullptr; // its client, while it waits
    TAfterTrial FAfterTrial = TAfterTrial::Stay;
    bool FPortProposed = false; // sePort holds the 995 the SSL/TLS choice proposed
    bool FClearLogin = false;   // the loaded account's last login went without TLS
};

/// Opens the dialog modally on `account`; true when closed with "OK" and the record was
/// updated in place, false when it is left untouched. With `trust` the dialog offers the
/// security choice and the last refused certificate; with `keyring` the password may live there.
/// `noUidl` says under the fields that the server lists no unique ids; `added` that the record
/// is a new account (see LoadAccount).
bool EditAccount(QWidget* parent, engine::TAccount& account, engine::TServerTrust* trust = nullptr,
                 platform::IKeyring* keyring = nullptr, bool noUidl = false, bool added = false);

} // namespace ui
