#include "App/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 2000;
constexpr int kRequestTimeoutMs = 5000;
constexpr qint64 kMaximumRequest = 64;
const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kAcknowledge = QByteArrayLiteral("ok\n");

}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    socketPath_ = QDir(runtime).filePath(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // A caller that says nothing is not waited for.
            QTimer::singleShot(kRequestTimeoutMs, client, [client] { client->abort(); });
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // A request is one short line; anything longer or different is dropped.
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > kMaximumRequest) client->abort();
                    return;
                }
                const QByteArray line = client->readLine(kMaximumRequest);
                if (line == kActivate) {
                    client->write(kAcknowledge);
                    client->flush();
                    emit activationRequested();
                }
                client->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() {
    server_.close();
}

bool SingleInstance::claim() {
    // The lock orders two launches that start at the same moment: the later one finds the
    // earlier one listening.
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(5000)) {
        Log::error("[SingleInstance] Could not take %s; starting without the single-copy check",
                   qPrintable(lock_->fileName()));
        lock_.reset();
        return true;
    }
    const bool another = askRunningCopy();
    if (!another) {
        // Nobody answers: whatever socket file is left belongs to a copy that ended.
        QLocalServer::removeServer(socketPath_);
        if (!server_.listen(socketPath_)) {
            Log::error("[SingleInstance] Could not listen on %s: %s", qPrintable(socketPath_),
                       qPrintable(server_.errorString()));
        }
    }
    lock_->unlock();
    lock_.reset();
    return !another;
}

bool SingleInstance::askRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(kReplyTimeoutMs)) return false;
    // The answer shows the copy is alive; without one it may be hung, and a fresh copy is
    // better than none.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kReplyTimeoutMs)) return false;
    }
    return socket.readLine(kMaximumRequest) == kAcknowledge;
}

}  // namespace ulvano
