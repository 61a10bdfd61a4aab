#pragma once

#include <memory>

#include <QLockFile>
#include <QLocalServer>
#include <QObject>
#include <QString>

namespace ulvano {

// One running copy per display (the name says which): the first launch listens on a local
// socket in the runtime directory; a later launch tells it to come to the front and ends.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // `name` names the socket; the socket and its lock live in the runtime directory
    // ($XDG_RUNTIME_DIR). Call after the application object exists.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the running copy (also when the socket cannot be set up: a
    // broken runtime directory must not keep the application from starting). False when
    // another copy runs and was asked to come to the front.
    bool claim();

    const QString& socketPath() const { return socketPath_; }

signals:
    // A later launch asked this copy to show its window.
    void activationRequested();

private:
    bool askRunningCopy();

    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace ulvano
