#pragma once
// A real POP3 server for integration tests: Dovecot started from a configuration of its own
// in a temporary folder, on free loopback ports (plain POP3 and POP3S), with a passwd-file of
// test users whose Maildir mailboxes the tests fill. Stopped and removed with the object.
//
//     testsupport::TDovecotServer dovecot;        // makes the folder and a certificate
//     dovecot.AddUser("alice", "secret");
//     dovecot.AddMessage("alice", "Subject: hi\r\n\r\nbody\r\n");
//     dovecot.Start();                            // throws with a clear text on failure
//     pop.Host = "127.0.0.1"; pop.Port = std::to_string(dovecot.Port());
//
// Users and messages may also be added after Start. Connect to 127.0.0.1, not localhost.
// Runs as root only (as CI does): Dovecot switches to the mail user (uid 10000).
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct TDovecotOptions {
    // Names the server certificate is made for (openssl subjectAltName syntax).
    std::string CertificateNames = "DNS:localhost,IP:127.0.0.1";
    // Whether the server answers LAST (Dovecot's pop3_enable_last).
    bool EnableLast = true;
    // TLS: STLS offered on Port() and implicit TLS on TlsPort(). Without it the server speaks
    // only plain POP3 on Port() (TlsPort() is then not served).
    bool Tls = false;
    // Dovecot's disable_plaintext_auth (it counts a client of the same address as secure).
    bool DisablePlaintextAuth = false;
    // Dovecot's pop3_uidl_format; empty keeps Dovecot's default. "%u" (the IMAP UID) gives
    // the same ids again to the messages of a mailbox made anew.
    std::string UidlFormat{};
};

class TDovecotServer {
public:
    explicit TDovecotServer(TDovecotOptions options = {});
    ~TDovecotServer();
    TDovecotServer(const TDovecotServer&) = delete;
    TDovecotServer& operator=(const TDovecotServer&) = delete;

    // Whether the harness can run here (root, dovecot and openssl installed); `why` says
    // what is missing.
    static bool Available(std::string* why = nullptr);

    // Adds a user with an empty Maildir.
    void AddUser(const std::string& name, const std::string& password);
    // Delivers a message (its source, CR LF or LF line ends) to the user's Maildir/new;
    // returns the file's base name.
    std::string AddMessage(const std::string& user, std::string_view source);
    // Removes the user's mailbox with everything Dovecot keeps in it and makes it anew, empty,
    // as a restore from a backup or a move to another server does.
    void RecreateMailbox(const std::string& user);
    // Base names (up to the ':' of the flags) of the messages in the user's new and cur, sorted.
    std::vector<std::string> MailboxFiles(const std::string& user) const;

    void Start();
    void Stop();

    std::uint16_t Port() const { return FPort; }
    std::uint16_t TlsPort() const { return FTlsPort; }
    // The server's self-signed certificate (PEM), to be trusted by TLS tests.
    const std::string& CertificateFile() const { return FCertFile; }
    const std::string& Folder() const { return FDir; }
    // Dovecot's log so far.
    std::string Log() const;

private:
    std::string Maildir(const std::string& user) const;
    bool StartOnce(std::string& why);

    TDovecotOptions FOptions;
    std::string FDir;
    std::string FCertFile;
    std::uint16_t FPort = 0;
    std::uint16_t FTlsPort = 0;
    pid_t FMaster = -1;
    int FSequence = 0;
};

} // namespace testsupport
