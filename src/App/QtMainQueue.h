#pragma once

#include <chrono>

#include <QObject>
#include <QThread>

#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {

// The application's main queue: jobs run on the Qt GUI thread, delivered through its event loop.
// Create it on the GUI thread, after the QApplication; jobs still pending when the event loop
// has ended are dropped with the queue.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Job job) override;
    // Never runs early: the delay is rounded up to whole milliseconds.
    void postAfter(std::chrono::nanoseconds delay, Job job) override;
    bool isCurrent() const override;

private:
    // Lives on the GUI thread; queued calls and timers aimed at it run there.
    QObject* context_;
    QThread* guiThread_;
};

}  // namespace ulvano
