#include "App/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <utility>

namespace ulvano {

QtMainQueue::QtMainQueue() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        throw std::logic_error("QtMainQueue must be created on the GUI thread of a running application");
    }
    context_ = new QObject;
    guiThread_ = app->thread();
}

QtMainQueue::~QtMainQueue() {
    // Deleting the context drops every job and timer still aimed at it. The last owner may be
    // another thread, which must not delete a GUI-thread object itself.
    if (QThread::currentThread() == guiThread_) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

void QtMainQueue::post(Job job) {
    // Queued even on the GUI thread: a post never runs inline.
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(std::chrono::nanoseconds delay, Job job) {
    using std::chrono::milliseconds;
    const auto wait = std::min(std::chrono::ceil<milliseconds>(std::max(delay, std::chrono::nanoseconds(0))),
                               milliseconds(INT_MAX));
    // A timer belongs to the thread that starts it and only fires there if that thread runs a Qt
    // event loop; callers on plain threads have none, so the timer is always started on the GUI
    // thread.
    auto start = [context = context_, wait, job = std::move(job)]() mutable {
        QTimer::singleShot(wait, Qt::PreciseTimer, context, std::move(job));
    };
    if (isCurrent()) {
        start();
    } else {
        post(std::move(start));
    }
}

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == guiThread_; }

}  // namespace ulvano
