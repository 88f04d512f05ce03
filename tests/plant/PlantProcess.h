/*
 * Starts the stendzorva-plant program under QProcess and talks HTTP/1.1 to it through raw
 * QTcpSocket connections, so a test can send any bytes it likes, including malformed requests.
 * HttpRequest writes the request exactly as given, from a chosen local address, and reads until
 * the reply is whole. HttpGet wraps it for a GET that closes the connection. PlantProcess asks for
 * port 0, reads the real port from the program's standard output, and stops the process when it is
 * destroyed; tests must check port() before sending anything. RunChromium runs headless Chromium
 * with a HOME and a profile inside a temporary directory.
 */
#pragma once
// stendzorva-plant as a process on a free port, and plain HTTP requests to
// it or to another server of the test's own.
#include "record/RecordTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

namespace plant_test {

using record_test::NowMs;
using record_test::WaitUntil;

struct HttpReply {
    int status = 0;  // 0: no answer
    // head holds the status line and headers without the blank line that ends them; body is cut to
    // Content-Length or rebuilt from its chunks.
    QByteArray head, body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request on a connection of its own, as sent, from the given local
// address; read to its Content-Length, its last chunk or the server's close.
inline HttpReply HttpRequest(quint16 port, const QByteArray& request, const QString& from = QStringLiteral("127.0.0.1"))
{
    QTcpSocket s;
    // Binding to another loopback address makes the server see a different client, which is how
    // tests keep their per-client traffic apart.
    s.bind(QHostAddress(from));
    s.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    HttpReply r;
    // If nothing connects within 5 s, status stays 0.
    if (!s.waitForConnected(5000))
        return r;
    s.write(request);
    QByteArray data;
    qsizetype headEnd = -1;
    qint64 length = -1;
    bool chunked = false;
    // Parses the head only once, the first time "\r\n\r\n" shows up, because headEnd then stays
    // set. Example: with a 100-byte head and Content-Length 5, the reply is complete at 100 + 4 +
    // 5 = 109 bytes.
    auto complete = [&] {
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            const QString head = QString::fromLatin1(data.left(headEnd));
            static const QRegularExpression contentLength(QStringLiteral("(?i)\r\ncontent-length:\\s*(\\d+)"));
            static const QRegularExpression encoding(QStringLiteral("(?i)\r\ntransfer-encoding:\\s*chunked"));
            const auto m = contentLength.match(head);
            length = m.hasMatch() ? m.captured(1).toLongLong() : -1;
            chunked = encoding.match(head).hasMatch();
        }
        if (headEnd < 0)
            return false;
        if (length >= 0)
            return data.size() >= headEnd + 4 + length;
        // With neither a length nor chunking, the reply never counts as complete, so only the
        // server's close or the 20 s deadline ends the loop.
        return chunked && data.endsWith("\r\n0\r\n\r\n");
    };
    const long long end = NowMs() + 20000;
    // The loop keeps going after the peer disconnects as long as bytes are still buffered, so data
    // that arrived before the close is not lost.
    while (NowMs() < end && !complete() && (s.state() == QAbstractSocket::ConnectedState || s.bytesAvailable())) {
        if (s.waitForReadyRead(200) || s.bytesAvailable())
            data += s.readAll();
    }
    // A reply that is not HTTP/1.x or has no complete head is reported as status 0.
    if (!data.startsWith("HTTP/1.") || headEnd < 0)
        return r;
    // "HTTP/1.1 200 OK" has its code at bytes 9 to 11, giving 200.
    r.status = data.mid(9, 3).toInt();
    r.head = data.left(headEnd);
    r.body = data.mid(headEnd + 4);
    if (length >= 0) {
        r.body.truncate(length);
    } else if (chunked) {
        // Go's server (Prometheus) may answer in chunks: joined again.
        QByteArray joined;
        qsizetype at = 0;
        while (at < r.body.size()) {
            const qsizetype eol = r.body.indexOf("\r\n", at);
            if (eol < 0)
                break;
            bool ok = false;
            // Each chunk begins with its size in hex: "1a\r\n" means 26 bytes, and the next size
            // line starts at eol + 2 + 26 + 2, past the chunk's own CRLF. A size of 0, the last
            // chunk, ends the loop.
            const qsizetype n = r.body.mid(at, eol - at).trimmed().toLongLong(&ok, 16);
            if (!ok || n <= 0)
                break;
            joined += r.body.mid(eol + 2, n);
            at = eol + 2 + n + 2;
        }
        r.body = joined;
    }
    return r;
}

inline HttpReply HttpGet(quint16 port, const QByteArray& target, const QByteArray& extraHeaders = {},
                         const QString& from = QStringLiteral("127.0.0.1"))
{
    // Each line in extraHeaders must end in "\r\n", because only the final blank line follows
    // them.
    return HttpRequest(port,
                       "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n",
                       from);
}

// Headless Chromium with a profile and a home of its own (the machine's are
// never touched), the given arguments after its usual ones; its standard
// output, "" when it did not end within 90 s.
inline QString RunChromium(const QStringList& args)
{
    // Both HOME and --user-data-dir point inside this directory.
    TempDir profile;
    QProcess c;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(profile.path()));
    c.setProcessEnvironment(env);
    c.start(QStringLiteral("chromium"),
            QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"), QStringLiteral("--disable-crash-reporter"),
                        QStringLiteral("--user-data-dir=") + QString::fromStdString(profile.file("chromium"))} +
                args);
    // On a 90 s timeout the process is killed and an empty string returned, so a test sees an
    // empty DOM rather than hanging.
    if (!c.waitForFinished(90000)) {
        c.kill();
        c.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(c.readAllStandardOutput());
}

// stendzorva-plant on a free port of 127.0.0.1.
class PlantProcess {
public:
    explicit PlantProcess(const QStringList& args)
    {
        p_.setProcessChannelMode(QProcess::SeparateChannels);
        // Port 0 lets the system choose a free port, which the program then reports on its
        // standard output.
        p_.start(QStringLiteral(STENDZORVA_PLANT_PATH),
                 QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + args);
        EXPECT_TRUE(p_.waitForStarted(10000));
        // Standard output is gathered into out_, because each read consumes it. Polling stops once
        // the "listening on" line gives a port, or the process has exited.
        const bool up = WaitUntil(
            [&] {
                out_ += p_.readAllStandardOutput();
                static const QRegularExpression listening(QStringLiteral("listening on http://127.0.0.1:(\\d+)/"));
                const auto m = listening.match(QString::fromUtf8(out_));
                port_ = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
                return port_ != 0 || p_.state() == QProcess::NotRunning;
            },
            20000);
        // This uses EXPECT so the constructor still returns; on failure port() stays 0, and tests
        // ASSERT on it.
        EXPECT_TRUE(up && port_) << p_.readAllStandardError().toStdString();
    }
    ~PlantProcess()
    {
        // Asks the process to stop first and kills it only if it has not exited within 10 s.
        p_.terminate();
        if (!p_.waitForFinished(10000))
            p_.kill();
    }
    quint16 port() const { return port_; }
    bool running() const { return p_.state() == QProcess::Running; }

private:
    QProcess p_;
    QByteArray out_;
    quint16 port_ = 0;
};

}  // namespace plant_test
