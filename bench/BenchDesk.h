#pragma once

#include "app/start_u.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdexcept>

// Shows the desk and lets it start up; throws when it is not ready within 30 seconds.
inline void ShowReadyDesk(Tstart_f& desk) {
    desk.show();
    QElapsedTimer wait;
    wait.start();
    while (!desk.IsReady() && wait.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!desk.IsReady()) {
        throw std::runtime_error("the desk did not become ready");
    }
}
