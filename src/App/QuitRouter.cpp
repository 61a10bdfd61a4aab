#include "App/QuitRouter.h"

#include <QCoreApplication>
#include <QEvent>

namespace ulvano {

bool QuitRouter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        if (quit_) quit_();
        else QCoreApplication::exit(0);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ulvano
