/*
 * Runs a real Dovecot in a temporary folder that holds its configuration, certificate, users and
 * mailboxes. The constructor makes the folder and certificate; users and messages are plain files,
 * which can be written before or after the server starts. Start picks ports, writes the
 * configuration, spawns the master process and polls until the ports accept connections, trying
 * again if the process ends early. FMaster holds the master's pid, or -1 when there is none. Ports
 * are picked afresh at each start, so a test must read Port() again after a restart.
 */
#include "tests/support/DovecotServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Dovecot refuses uid 0 for mail; no passwd entry is needed for this one.
constexpr uid_t kMailUid = 10000;
// Covers one attempt in StartOnce; running out of it throws at once and is not tried again.
constexpr auto kStartDeadline = std::chrono::seconds(15);
constexpr auto kStopDeadline = std::chrono::seconds(10);

// Searches PATH first and then the system folders, since a user's PATH may lack sbin. Returns an
// empty string when nothing is found.
std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Starts a program with its output appended to `logFile`; returns its pid. The program is
// told to end when the test process does, so that a crashed test leaves no server behind.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logFile) {
    // Filled before fork, so the child has nothing left to allocate. The pointers lead into
    // `args`, and args[0] must be a full path because execv does not search PATH.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, no death signal would come; the child then
        // sees another parent and leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The caller learns of a failure here only through exit status 127, as Spawn returns the
        // pid without waiting.
        if (in < 0 || out < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int Run(const std::vector<std::string>& args, const std::string& logFile) {
    const pid_t pid = Spawn(args, logFile);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1, so callers can treat anything but
    // 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, so bind lets the kernel choose a free one and getsockname
    // reads back which.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// A full connect is the probe: it succeeds once something listens, and the connection is closed
// with nothing sent.
bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file reads as an empty string, so Log() also works before Dovecot has written
// anything.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The iterator yields only what lies below `root`, so the root itself needs a call of its own.
void ChownTree(const fs::path& root) {
    ::chown(root.c_str(), kMailUid, kMailUid);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::chown(entry.path().c_str(), kMailUid, kMailUid);
}

} // namespace

// Stops at the first thing that is missing, so `why` names one cause; it is left untouched on
// success.
bool TDovecotServer::Available(std::string* why) {
    // Dovecot switches to the mail user; only root may do that.
    if (::geteuid() != 0) {
        if (why)
            *why = "the Dovecot harness must run as root (it starts Dovecot, which switches users)";
        return false;
    }
    for (const char* program : {"dovecot", "openssl"}) {
        if (FindProgram(program).empty()) {
            if (why)
                *why = std::string(program) +
                       " is not installed (apt-get install dovecot-core dovecot-pop3d openssl)";
            return false;
        }
    }
    return true;
}

TDovecotServer::TDovecotServer(TDovecotOptions options) : FOptions(std::move(options)) {
    std::string why;
    if (!Available(&why)) throw std::runtime_error(why);
    // mkdtemp replaces the X characters in place, so the string itself becomes the folder's name.
    std::string pattern = (fs::temp_directory_path() / "drelvan-dovecot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for Dovecot");
    FDir = pattern;
    // Dovecot's processes run under other users and must reach into the folder.
    ::chmod(FDir.c_str(), 0755);
    for (const char* sub : {"run", "state", "home", "users"})
        fs::create_directories(FDir + "/" + sub);
    FCertFile = FDir + "/cert.pem";
    // The key has no passphrase (-nodes), since Dovecot starts with nobody there to type it. The
    // certificate is made even when Tls is off, because the configuration names it either way.
    const int rc = Run({FindProgram("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=" + FOptions.CertificateNames,
                        "-keyout", FDir + "/key.pem", "-out", FCertFile},
                       FDir + "/openssl.log");
    if (rc != 0)
        throw std::runtime_error("openssl could not make a certificate: " +
                                 ReadFile(FDir + "/openssl.log"));
}

TDovecotServer::~TDovecotServer() {
    // The server must be gone before its folder is, as it writes there. The error_code form keeps
    // a failed removal from throwing out of the destructor.
    Stop();
    std::error_code ec;
    if (!FDir.empty()) fs::remove_all(FDir, ec);
}

std::string TDovecotServer::Maildir(const std::string& user) const {
    return FDir + "/home/" + user + "/Maildir";
}

// For alice with the password secret, the line written is alice:{PLAIN}secret:10000:10000::
// followed by her home folder and two colons. Neither value may hold a ':', and the name, being a
// file name too, no '/'.
void TDovecotServer::AddUser(const std::string& name, const std::string& password) {
    const std::string home = FDir + "/home/" + name;
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(home + "/Maildir/" + sub);
    ChownTree(home);
    // One passwd-file per user: Dovecot rereads a changed file at most once a second, while
    // a file it has not seen yet is read at the first login.
    WriteFile(FDir + "/users/" + name, name + ":{PLAIN}" + password + ":" +
                                           std::to_string(kMailUid) + ":" +
                                           std::to_string(kMailUid) + "::" + home + "::\n");
}

void TDovecotServer::RecreateMailbox(const std::string& user) {
    // Moved aside first: a session that has just ended may still write its index files there.
    const std::string old = Maildir(user) + ".old" + std::to_string(FSequence++);
    // Throws if the user has no mailbox, so AddUser must have come first.
    fs::rename(Maildir(user), old);
    std::error_code ec;
    // A failed removal is ignored: what is left goes with the whole folder.
    fs::remove_all(old, ec);
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(Maildir(user) + "/" + sub);
    ChownTree(FDir + "/home/" + user);
}

std::string TDovecotServer::AddMessage(const std::string& user, std::string_view source) {
    // With FSequence at 5 and pid 4242 the name is 1700000005.M5P4242.drelvan. The counter keeps
    // names distinct, and as the first number always has ten digits, sorted names follow the order
    // of delivery.
    const std::string name = std::to_string(1700000000 + FSequence) + ".M" +
                             std::to_string(FSequence) + "P" + std::to_string(::getpid()) +
                             ".drelvan";
    ++FSequence;
    // Written in tmp and moved into new, as a delivery agent does.
    const std::string tmp = Maildir(user) + "/tmp/" + name;
    WriteFile(tmp, source);
    // The rename is atomic, so Dovecot never finds half a message in new.
    fs::rename(tmp, Maildir(user) + "/new/" + name);
    return name;
}

std::vector<std::string> TDovecotServer::MailboxFiles(const std::string& user) const {
    std::vector<std::string> names;
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        // With `ec`, a folder that cannot be opened counts as empty.
        for (const auto& entry : fs::directory_iterator(Maildir(user) + "/" + sub, ec)) {
            const std::string name = entry.path().filename().string();
            // 1700000005.M5P4242.drelvan:2,S is cut to 1700000005.M5P4242.drelvan, the name
            // AddMessage returned; a name without ':' is kept whole.
            names.push_back(name.substr(0, name.find(':')));
        }
    }
    // A message read moves from new/ to cur/: only the set of names is stable.
    std::sort(names.begin(), names.end());
    return names;
}

void TDovecotServer::Start() {
    if (FMaster > 0) return;
    // A free port can be taken by another test between our look and Dovecot's bind.
    for (int attempt = 1;; ++attempt) {
        std::string why;
        if (StartOnce(why)) return;
        // Only a process that ended by itself is tried again; the third such end throws with the
        // text of the last one.
        if (attempt == 3) throw std::runtime_error("Dovecot ended at start: " + why);
    }
}

bool TDovecotServer::StartOnce(std::string& why) {
    FPort = FreePort();
    // FreePort has already released the first port, so the second look may return it again.
    do
        FTlsPort = FreePort();
    while (FTlsPort == FPort);
    std::ostringstream conf;
    // A '<' before a path makes Dovecot read the value from that file, and port 0 turns a listener
    // off: pop3s without Tls, and both IMAP ones. %u is the login name, which picks the user's own
    // passwd-file. shutdown_clients makes open sessions end with the master.
    conf << "instance_name = drelvan-test-" << FPort << "\n"
         << "base_dir = " << FDir << "/run\n"
         << "state_dir = " << FDir << "/state\n"
         << "log_path = " << FDir << "/dovecot.log\n"
         << "protocols = pop3\n"
         << "listen = 127.0.0.1\n"
         << "shutdown_clients = yes\n"
         << "default_internal_user = dovecot\n"
         << "default_login_user = dovenull\n"
         << "first_valid_uid = 1\n"
         << "disable_plaintext_auth = " << (FOptions.DisablePlaintextAuth ? "yes" : "no") << "\n"
         << "auth_mechanisms = plain login\n"
         << "auth_failure_delay = 0\n"
         << "pop3_enable_last = " << (FOptions.EnableLast ? "yes" : "no") << "\n"
         << (FOptions.UidlFormat.empty() ? std::string() : "pop3_uidl_format = " + FOptions.UidlFormat + "\n")
         << "ssl = " << (FOptions.Tls ? "yes" : "no") << "\n"
         << "ssl_cert = <" << FCertFile << "\n"
         << "ssl_key = <" << FDir << "/key.pem\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << FDir
         << "/users/%u\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << FDir
         << "/users/%u\n}\n"
         << "mail_location = maildir:~/Maildir\n"
         << "mail_fsync = never\n"
         << "service pop3-login {\n"
         << "  inet_listener pop3 {\n    port = " << FPort << "\n  }\n"
         << "  inet_listener pop3s {\n    port = " << (FOptions.Tls ? FTlsPort : 0) << "\n    ssl = yes\n  }\n"
         << "}\n"
         << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
         << "  inet_listener imaps {\n    port = 0\n  }\n}\n";
    const std::string confFile = FDir + "/dovecot.conf";
    WriteFile(confFile, conf.str());
    // -F keeps Dovecot in the foreground, so the pid from Spawn is the master's own and can be
    // waited for and signalled.
    FMaster = Spawn({FindProgram("dovecot"), "-F", "-c", confFile}, FDir + "/dovecot.out");

    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    // With Tls both ports must answer; without it FTlsPort has no listener and is not asked.
    while (!(Accepts(FPort) && (!FOptions.Tls || Accepts(FTlsPort)))) {
        int status = 0;
        if (::waitpid(FMaster, &status, WNOHANG) == FMaster) {
            // The process has been reaped and its pid may be reused, so Stop must not signal it
            // any more.
            FMaster = -1;
            why = ReadFile(FDir + "/dovecot.out") + Log();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error("Dovecot did not start listening: " + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void TDovecotServer::Stop() {
    if (FMaster <= 0) return;
    ::kill(FMaster, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    int status = 0;
    // 0 means still running; once the process has ended, this call also reaps it.
    while (::waitpid(FMaster, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(FMaster, SIGKILL);
            ::waitpid(FMaster, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FMaster = -1;
}

std::string TDovecotServer::Log() const {
    return ReadFile(FDir + "/dovecot.log");
}

} // namespace testsupport
