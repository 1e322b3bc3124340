#include "platform/Transport.h"

#include "platform/TextCodec.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = TTransportClock;

// Short waits keep the user interface responsive while the socket works.
constexpr std::chrono::milliseconds kWaitSlice{50};
// Handling user-interface events between chunks of a fast transfer costs more than it
// gives; a few milliseconds between rounds keep windows repainting.
constexpr std::chrono::milliseconds kEventInterval{10};

bool HaveApplication() {
    return QCoreApplication::instance() != nullptr;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
}

int SliceMs(Clock::time_point deadline) {
    return std::min(RemainingMs(deadline), int(kWaitSlice.count()));
}

// The system's error number closest to a socket failure that Qt reports.
int ErrnoFor(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return ENOBUFS;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SslHandshakeFailedError:
        return EPROTO;
    default:
        return EIO;
    }
}

// A name that does not resolve is told apart from a network that cannot be reached.
TTransportFailure FailureFor(QAbstractSocket::SocketError error) {
    return error == QAbstractSocket::HostNotFoundError ? TTransportFailure::NameNotFound
                                                        : TransportFailureOf(ErrnoFor(error));
}

// The system's reason in Czech: the C library speaks the process's locale, English here, and
// its words would stand inside a Czech message.
std::string SystemText(int code) {
    switch (code) {
    case ETIMEDOUT:
        return "vypršel čas";
    case ECONNREFUSED:
        return "spojení odmítnuto";
    case ECONNRESET:
    case ECONNABORTED:
        return "spojení přerušeno";
    case EPIPE:
        return "spojení uzavřeno";
    case ENOTCONN:
        return "spojení není navázáno";
    case ENETUNREACH:
    case ENETDOWN:
        return "síť není dostupná";
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return "server není dostupný";
    case EACCES:
    case EPERM:
        return "přístup odepřen";
    case EADDRINUSE:
        return "adresa se již používá";
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return "nedostatek systémových prostředků";
    default:
        return "systémová chyba č. " + std::to_string(code);
    }
}

QList<QHostAddress> LookupIpv4(const std::string& name) {
    QList<QHostAddress> out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return out;
    for (const addrinfo* a = found; a; a = a->ai_next)
        out.append(QHostAddress(a->ai_addr));
    ::freeaddrinfo(found);
    return out;
}

// The kind of each verification failure that the user is told about.
TCertificateProblem ProblemOf(const QSslError& error) {
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return TCertificateProblem::SelfSigned;
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return TCertificateProblem::Untrusted;
    case QSslError::CertificateExpired:
        return TCertificateProblem::Expired;
    case QSslError::CertificateNotYetValid:
        return TCertificateProblem::NotYetValid;
    case QSslError::HostNameMismatch:
        return TCertificateProblem::NameMismatch;
    default:
        return TCertificateProblem::Other;
    }
}

} // namespace

TTransportFailure TransportFailureOf(int code) {
    switch (code) {
    case 0:
        return TTransportFailure::None;
    case ECONNREFUSED:
        return TTransportFailure::Refused;
    case ETIMEDOUT:
        return TTransportFailure::NoAnswer;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return TTransportFailure::NetworkUnreachable;
    case EPROTO:
        return TTransportFailure::TlsFailed;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        return TTransportFailure::Closed;
    default:
        return TTransportFailure::Other;
    }
}

std::string TransportFailureText(TTransportFailure failure, const std::string& systemText) {
    switch (failure) {
    case TTransportFailure::Refused:
        return "server spojení odmítl (na tomto portu nic nenaslouchá); zkontrolujte server a port";
    case TTransportFailure::NoAnswer:
        return "server neodpověděl včas";
    case TTransportFailure::NameNotFound:
        return "server tohoto jména nebyl nalezen; zkontrolujte jméno serveru";
    case TTransportFailure::NetworkUnreachable:
        return "síť nebo server není dostupný; zkontrolujte připojení k internetu";
    case TTransportFailure::TlsFailed:
        return "šifrované spojení (TLS) se nepodařilo navázat";
    case TTransportFailure::Closed:
        return "server spojení nečekaně ukončil";
    case TTransportFailure::Aborted:
        return "spojení bylo přerušeno na vaši žádost";
    case TTransportFailure::None:
    case TTransportFailure::Other:
        break;
    }
    return systemText.empty() ? std::string("chyba spojení") : "chyba spojení (" + systemText + ")";
}

struct TSocketTransport::TImpl {
    TSocketTransportOptions Options;
    // A plain connection is a QTcpSocket: a QSslSocket loads and sets up the TLS library, which
    // then stays in the memory of an idle program. StartTls hands the connection over to one.
    std::unique_ptr<QTcpSocket> Socket;
    QSslSocket* Tls = nullptr; // Socket itself when it is a QSslSocket
    TTransportTarget Target;
    bool Open = false;
    Clock::time_point LastEvents{};
    QString VerifyName;
    std::vector<QByteArray> Pins;

    // Trust as configured, and a pinned certificate accepted whatever verification says:
    // the user has looked at exactly this one and chosen to trust it for this server.
    void Configure(const TTransportTarget& target) {
        QSslSocket* socket = Tls;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        for (const std::string& file : Options.ExtraCaFiles)
            config.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(file), QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(config);
        const std::string& name = !target.VerifyName.empty()
                                      ? target.VerifyName
                                      : (!target.HostName.empty() ? target.HostName : target.Address);
        VerifyName = BytesToText(name);
        socket->setPeerVerifyName(VerifyName);
        Pins.clear();
        for (const std::string& der : target.PinnedCertificates)
            Pins.emplace_back(der.data(), qsizetype(der.size()));
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [this, socket](const QList<QSslError>&) {
            const QByteArray peer = socket->peerCertificate().toDer();
            if (!peer.isEmpty() && std::find(Pins.begin(), Pins.end(), peer) != Pins.end())
                socket->ignoreSslErrors();
        });
    }

    // QSslSocket hides these two of QAbstractSocket rather than overriding them: called on the
    // base they would miss the connection underneath.
    void Abort() {
        if (Tls) Tls->abort();
        else if (Socket) Socket->abort();
    }
    void SetLowDelay() {
        if (Tls) Tls->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        else Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // The reason of a failed handshake: the certificate's problems, or the handshake's text.
    void RecordFailure(TSocketTransport& owner, Clock::time_point deadline) {
        std::vector<TCertificateProblem> problems;
        const QList<QSslError> errors = Tls ? Tls->sslHandshakeErrors() : QList<QSslError>();
        for (const QSslError& error : errors) {
            const TCertificateProblem problem = ProblemOf(error);
            if (std::find(problems.begin(), problems.end(), problem) == problems.end())
                problems.push_back(problem);
        }
        if (!problems.empty()) {
            const QByteArray der = Tls->peerCertificate().toDer();
            owner.SetCertificateRefusal(std::move(problems), der.toStdString());
        }
        if (RemainingMs(deadline) == 0) {
            owner.SetLastError(ETIMEDOUT, SystemText(ETIMEDOUT));
        } else {
            // Qt's own words are English: the reason goes by its number.
            const int code = ErrnoFor(Socket->error());
            owner.SetLastError(code, SystemText(code), FailureFor(Socket->error()));
        }
    }

    // Waits until the socket is connected (and encrypted when asked) or the deadline passes.
    bool WaitForOpen(const ITransport& owner, bool tls, Clock::time_point deadline) {
        auto ready = [&] {
            return Socket->state() == QAbstractSocket::ConnectedState &&
                   (!tls || Tls->isEncrypted());
        };
        if (!HaveApplication()) {
            // No user interface to serve: wait in one piece, since a timed-out
            // waitForConnected abandons the attempt.
            if (!Socket->waitForConnected(std::max(1, RemainingMs(deadline)))) return false;
            while (!ready()) {
                if (RemainingMs(deadline) == 0 ||
                    Socket->state() != QAbstractSocket::ConnectedState)
                    return false;
                Tls->waitForEncrypted(std::max(1, RemainingMs(deadline)));
            }
            return true;
        }
        // With an application, an event loop drives the socket and repaints windows meanwhile.
        bool failed = false;
        QEventLoop loop;
        QObject::connect(Socket.get(), &QAbstractSocket::connected, &loop, &QEventLoop::quit);
        if (Tls) QObject::connect(Tls, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        QObject::connect(Socket.get(), &QAbstractSocket::errorOccurred, &loop, [&] {
            failed = true;
            loop.quit();
        });
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(kWaitSlice);
        while (!ready() && !failed && !owner.Aborted() && RemainingMs(deadline) > 0)
            loop.exec();
        return ready() && !owner.Aborted();
    }
};

TSocketTransport::TSocketTransport(TSocketTransportOptions options)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->Options = std::move(options);
}

TSocketTransport::~TSocketTransport() {
    FImpl->Abort();
}

bool TSocketTransport::Open(const TTransportTarget& target) {
    Close();
    ClearAbort();
    FImpl->Tls = nullptr;
    FImpl->Socket.reset();
    SetCertificateRefusal({}, {});
    const auto deadline = Clock::now() + FImpl->Options.ConnectTimeout;

    Fire(Events.OnLookup);
    QHostAddress address;
    if (!target.Address.empty()) {
        if (!address.setAddress(QString::fromLatin1(target.Address)) ||
            address.protocol() != QAbstractSocket::IPv4Protocol) {
            SetLastError(EINVAL, "neplatná adresa serveru");
            return false;
        }
    } else if (target.HostName.empty()) {
        SetLastError(EDESTADDRREQ, "není zadán server");
        return false;
    } else {
        const QString name = BytesToText(target.HostName);
        QHostInfo info;
        QList<QHostAddress> addresses;
        if (HaveApplication()) {
            bool done = false;
            QObject context;
            const int id = QHostInfo::lookupHost(name, &context, [&](const QHostInfo& result) {
                info = result;
                done = true;
            });
            while (!done && !Aborted() && RemainingMs(deadline) > 0) {
                QEventLoop loop;
                QTimer::singleShot(kWaitSlice, &loop, &QEventLoop::quit);
                loop.exec();
            }
            if (!done) {
                QHostInfo::abortHostLookup(id);
                if (!FailIfAborted()) SetLastError(ETIMEDOUT, SystemText(ETIMEDOUT));
                return false;
            }
            addresses = info.addresses();
        } else {
            // Without an application Qt's lookup machinery has no event loop to report to.
            addresses = LookupIpv4(target.HostName);
        }
        // The first IPv4 address of the name, as the accounts have always been used.
        const auto it = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (it == addresses.end()) {
            SetLastError(EHOSTUNREACH, "server tohoto jména nebyl nalezen",
                         TTransportFailure::NameNotFound);
            return false;
        }
        address = *it;
    }

    Fire(Events.OnConnecting);
    FImpl->Target = target;
    if (target.ImplicitTls) {
        auto tls = std::make_unique<QSslSocket>();
        FImpl->Tls = tls.get();
        FImpl->Socket = std::move(tls);
        FImpl->Configure(target);
        FImpl->Tls->connectToHostEncrypted(address.toString(), target.Port, FImpl->VerifyName);
    } else {
        FImpl->Tls = nullptr;
        FImpl->Socket = std::make_unique<QTcpSocket>();
        FImpl->Socket->connectToHost(address, target.Port);
    }

    if (!FImpl->WaitForOpen(*this, target.ImplicitTls, deadline)) {
        if (!FailIfAborted()) FImpl->RecordFailure(*this, deadline);
        FImpl->Abort();
        Fire(Events.OnDisconnect);
        return false;
    }
    // Commands are single small writes answered at once: no point in Nagle's delay.
    FImpl->SetLowDelay();
    FImpl->Open = true;
    Fire(Events.OnConnect);
    return true;
}

std::int64_t TSocketTransport::Send(const char* data, std::size_t size) {
    if (FailIfAborted()) return -1;
    if (!FImpl->Open || FImpl->Socket->state() != QAbstractSocket::ConnectedState) return 0;
    QTcpSocket& socket = *FImpl->Socket;
    QSslSocket* tls = FImpl->Tls;
    if (socket.write(data, qint64(size)) != qint64(size)) {
        const int code = ErrnoFor(socket.error());
        SetLastError(code, SystemText(code));
        return -1;
    }
    // A command line usually leaves at once; the wait below is for a full send buffer.
    socket.flush();
    auto pending = [&] { return socket.bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    auto deadline = Clock::now() + FImpl->Options.IdleTimeout;
    qint64 left = pending();
    while (left > 0) {
        if (RemainingMs(deadline) == 0) {
            SetLastError(ETIMEDOUT, SystemText(ETIMEDOUT));
            return -1;
        }
        if (!socket.waitForBytesWritten(SliceMs(deadline)) &&
            socket.error() != QAbstractSocket::SocketTimeoutError) {
            // A server that has left is seen by the next receive, which then gets nothing.
            if (socket.error() == QAbstractSocket::RemoteHostClosedError) return 0;
            const int code = ErrnoFor(socket.error());
            SetLastError(code, SystemText(code));
            return -1;
        }
        const qint64 now = pending();
        if (now < left) deadline = Clock::now() + FImpl->Options.IdleTimeout;
        left = now;
        if (left > 0) ProcessEvents();
        if (FailIfAborted()) return -1;
    }
    return std::int64_t(size);
}

std::int64_t TSocketTransport::Receive(char* buffer, std::size_t max) {
    if (FailIfAborted()) return -1;
    if (!FImpl->Open || max == 0) return 0;
    QTcpSocket& socket = *FImpl->Socket;
    const auto deadline = std::min(Clock::now() + FImpl->Options.IdleTimeout, ReceiveDeadline());
    for (;;) {
        // Bytes that arrived before a close are still handed out.
        if (socket.bytesAvailable() > 0) return socket.read(buffer, qint64(max));
        if (socket.state() != QAbstractSocket::ConnectedState) return 0;
        if (RemainingMs(deadline) == 0) {
            SetLastError(ETIMEDOUT, SystemText(ETIMEDOUT));
            return -1;
        }
        if (!socket.waitForReadyRead(SliceMs(deadline))) {
            const auto error = socket.error();
            if (error == QAbstractSocket::RemoteHostClosedError ||
                socket.state() != QAbstractSocket::ConnectedState) {
                if (socket.bytesAvailable() > 0) continue;
                if (error != QAbstractSocket::RemoteHostClosedError &&
                    error != QAbstractSocket::SocketTimeoutError &&
                    error != QAbstractSocket::UnknownSocketError) {
                    const int code = ErrnoFor(error);
                    SetLastError(code, SystemText(code));
                    return -1;
                }
                return 0;
            }
            if (error != QAbstractSocket::SocketTimeoutError &&
                error != QAbstractSocket::UnknownSocketError) {
                const int code = ErrnoFor(error);
                SetLastError(code, SystemText(code));
                return -1;
            }
            ProcessEvents();
            if (FailIfAborted()) return -1;
        }
    }
}

void TSocketTransport::Close() {
    if (!FImpl->Open) return;
    FImpl->Open = false;
    FImpl->Abort();
    Fire(Events.OnDisconnect);
}

bool TSocketTransport::StartTls() {
    SetCertificateRefusal({}, {});
    if (FailIfAborted()) {
        Close();
        return false;
    }
    if (!FImpl->Open || FImpl->Socket->state() != QAbstractSocket::ConnectedState) {
        SetLastError(ENOTCONN, SystemText(ENOTCONN));
        return false;
    }
    // What came before the handshake was not protected by it: a man in the middle may have
    // put it there to be read as if it came over TLS.
    FImpl->Socket->readAll();
    if (!FImpl->Tls) {
        // The connection goes over to a QSslSocket: it takes a copy of the descriptor, and
        // the plain socket lets go of its own.
        const int descriptor = ::dup(int(FImpl->Socket->socketDescriptor()));
        auto tls = std::make_unique<QSslSocket>();
        if (descriptor < 0 || !tls->setSocketDescriptor(descriptor)) {
            const int code = descriptor < 0 ? errno : ErrnoFor(tls->error());
            if (descriptor >= 0) ::close(descriptor);
            SetLastError(code, SystemText(code));
            Close();
            return false;
        }
        FImpl->Socket->abort();
        FImpl->Tls = tls.get();
        FImpl->Socket = std::move(tls);
        FImpl->Configure(FImpl->Target);
        FImpl->SetLowDelay();
    }
    QSslSocket& socket = *FImpl->Tls;
    const auto deadline = Clock::now() + FImpl->Options.ConnectTimeout;
    socket.startClientEncryption();
    if (FImpl->WaitForOpen(*this, true, deadline)) return true;
    if (!FailIfAborted()) FImpl->RecordFailure(*this, deadline);
    FImpl->Open = false;
    FImpl->Abort();
    Fire(Events.OnDisconnect);
    return false;
}

bool TSocketTransport::IsOpen() const {
    return FImpl->Open;
}

void TSocketTransport::ProcessEvents() {
    if (!HaveApplication()) return;
    const auto now = Clock::now();
    if (now - FImpl->LastEvents < kEventInterval) return;
    FImpl->LastEvents = now;
    ProcessPendingEvents();
}

void ProcessPendingEvents() {
    if (HaveApplication()) QCoreApplication::processEvents();
}

} // namespace platform
