#pragma once

#include <QtQml/qqml.h>

#include "App/QtAppearanceSink.h"

namespace ulvano {

// The shell's objects as QML sees them: typed, so qmllint checks every use.
struct QtAppearanceSinkForeign {
    Q_GADGET
    QML_FOREIGN(ulvano::QtAppearanceSink)
    QML_NAMED_ELEMENT(AppearanceSink)
    QML_UNCREATABLE("The application creates the appearance sink")
};

}  // namespace ulvano
