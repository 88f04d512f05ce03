/*
 * Puts Qt HTTP Server in front of PlantHandler. GuardedTcpServer watches each accepted socket and
 * answers 413, then closes, once too many bytes arrive without any reply having been written.
 * PlantServer copies each parsed request into an HttpIn and passes it to `PlantHandler::handle`.
 * It then writes the HttpOut back with a fixed set of security headers. The only state kept per
 * connection is the pair of counters captured in the socket's lambdas.
 */
#include "PlantServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

#include <chrono>

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Connected before Qt's server connects its own: this sees each piece first.
    auto unanswered = std::make_shared<qint64>(0);
    auto refused = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::bytesWritten, socket, [unanswered] { *unanswered = 0; });
    connect(socket, &QTcpSocket::readyRead, socket, [socket, unanswered, refused] {
        // Under the bound, returning early leaves the bytes on the socket for Qt's parser. Once
        // refused, everything that arrives later is drained.
        if (!*refused) {
            *unanswered += socket->bytesAvailable();
            if (*unanswered <= kMaxUnansweredBytes)
                return;
            *refused = true;
            const QByteArray text = QStringLiteral("запрос слишком велик\n").toUtf8();
            socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Connection: close\r\nContent-Length: " +
                          QByteArray::number(text.size()) + "\r\n\r\n" + text);
            socket->disconnectFromHost();
        }
        socket->readAll();  // none of it for the parser
    });
    addPendingConnection(socket);
}

PlantServer::PlantServer(PlantHandler& handler, QObject* parent) : QAbstractHttpServer(parent), handler_(handler) {}

bool PlantServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    HttpIn in;
    // The two arrays are matched by index. A method not listed stays "OTHER".
    static const char* const methods[] = {"GET", "PUT", "DELETE", "POST", "HEAD", "OPTIONS", "PATCH", "CONNECT",
                                          "TRACE"};
    using M = QHttpServerRequest::Method;
    static const M values[] = {M::Get, M::Put, M::Delete, M::Post, M::Head, M::Options, M::Patch, M::Connect, M::Trace};
    in.method = "OTHER";
    for (size_t i = 0; i < std::size(values); ++i)
        if (request.method() == values[i])
            in.method = methods[i];
    // The path is kept percent-encoded, as HttpIn expects.
    in.path = request.url().path(QUrl::FullyEncoded).toUtf8();
    in.query = request.query();
    in.authorization = request.value("authorization");
    // A body the parser took in, or one announced and not (yet) sent.
    in.bodySize = std::max<qint64>(request.body().size(), request.value("content-length").trimmed().toLongLong());
    in.client = request.remoteAddress().toString();
    // A steady clock, so the rate limiter's milliseconds never jump with changes to the wall
    // clock.
    in.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    const HttpOut out = handler_.handle(in);

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(out.status));
    responder.writeHeader("Content-Type", out.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(out.body.size()));
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                          "frame-ancestors 'none'");
    for (const auto& [key, value] : out.headers)
        responder.writeHeader(key, value);
    // For 413 and 405, the reply announces `Connection: close`, and the socket is disconnected
    // after the body, so nothing more on that connection is answered.
    const bool close = out.status == 413 || out.status == 405;
    if (close)
        responder.writeHeader("Connection", "close");
    // HEAD receives the same headers, including the Content-Length of the full body, but no body.
    responder.writeBody(request.method() == M::Head ? QByteArray() : out.body);
    if (close)
        socket->disconnectFromHost();
    return true;
}

void PlantServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // handleRequest answers every request; kept for the base class.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}
