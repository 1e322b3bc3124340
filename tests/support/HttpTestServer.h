#pragma once
// A small HTTP server for tests on 127.0.0.1 (port 0): fixed answers by path, one request per
// connection, and a body that can stop halfway until the test lets it go on.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <map>
#include <utility>

namespace testsupport {

/// Serves fixed answers on the loopback address; lives on the test's thread, so it answers
/// while the code under test runs a local event loop.
class THttpTestServer {
public:
    /// The answer to one path.
    struct TAnswer {
        QByteArray Body;
        int Status = 200;
        bool SendLength = true;       ///< send a Content-Length header
        qsizetype PauseAfter = -1;    ///< send this many body bytes first, then wait
        std::function<bool()> Resume; ///< polled while paused; true sends the rest
        bool CloseAtPause = false;    ///< end the connection at the pause instead of waiting
    };

    /// `body` whole, with its length announced.
    static TAnswer Plain(QByteArray body, int status = 200) {
        TAnswer a;
        a.Body = std::move(body);
        a.Status = status;
        return a;
    }
    /// `body` whole, its length not announced (the end of the connection ends it).
    static TAnswer Unsized(QByteArray body) {
        TAnswer a = Plain(std::move(body));
        a.SendLength = false;
        return a;
    }
    /// The first `after` bytes of `body`, the rest once `resume` says so (at once when null).
    static TAnswer Paused(QByteArray body, qsizetype after, std::function<bool()> resume) {
        TAnswer a = Plain(std::move(body));
        a.PauseAfter = after;
        a.Resume = std::move(resume);
        return a;
    }
    /// The first `after` bytes of `body`, then the connection ends.
    static TAnswer CutOff(QByteArray body, qsizetype after) {
        TAnswer a = Paused(std::move(body), after, nullptr);
        a.CloseAtPause = true;
        return a;
    }

    THttpTestServer() {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] { Accept(); });
    }

    /// Answers requests for `path` (e.g. "/info.xml") with `answer`.
    void Set(const QByteArray& path, TAnswer answer) { FAnswers[path] = std::move(answer); }

    /// "http://127.0.0.1:<port>".
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()); }

    /// Paths requested so far, oldest first.
    QList<QByteArray> Requests;

private:
    void Accept() {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            auto* received = new QByteArray;
            QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                if (received->contains("\r\n\r\n")) return; // answered already
                *received += socket->readAll();
                if (received->contains("\r\n\r\n")) Answer(*socket, *received);
            });
        }
    }

    void Answer(QTcpSocket& socket, const QByteArray& request) {
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QByteArray path = words.size() > 1 ? words[1] : QByteArray();
        Requests.push_back(path);
        const auto it = FAnswers.find(path);
        const TAnswer answer = it != FAnswers.end() ? it->second : Plain("not found", 404);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + " X\r\n";
        if (answer.SendLength)
            head += "Content-Length: " + QByteArray::number(answer.Body.size()) + "\r\n";
        head += "Connection: close\r\nContent-Type: application/octet-stream\r\n\r\n";
        socket.write(head);
        if (answer.PauseAfter < 0) {
            socket.write(answer.Body);
            socket.disconnectFromHost();
            return;
        }
        socket.write(answer.Body.left(answer.PauseAfter));
        socket.flush();
        if (answer.CloseAtPause) {
            socket.disconnectFromHost();
            return;
        }
        // Polled in short slices: the condition is what the test waits for, not a time.
        auto* poll = new QTimer(&socket);
        QObject::connect(poll, &QTimer::timeout, &socket, [poll, &socket, answer] {
            if (answer.Resume && !answer.Resume()) return;
            poll->stop();
            socket.write(answer.Body.mid(answer.PauseAfter));
            socket.disconnectFromHost();
        });
        poll->start(5);
    }

    QTcpServer FServer;
    std::map<QByteArray, TAnswer> FAnswers;
};

} // namespace testsupport
