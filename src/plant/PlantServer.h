#pragma once
// The HTTP side of stendzorva-plant: Qt HTTP Server's parser and sockets, and
// PlantHandler for every decision.
#include "PlantHandler.h"

#include <QAbstractHttpServer>
#include <QTcpServer>

// Sockets whose request grows past a bound are answered 413 and closed before
// Qt's parser keeps any more of them: the parser would hold a whole body in
// memory first.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnansweredBytes = 16 * 1024;
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

class PlantServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit PlantServer(PlantHandler& handler, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    PlantHandler& handler_;
};
