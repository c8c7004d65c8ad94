#pragma once

#include "lookup/VNSelectU.h"

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>

// Acts on the first modal dialog of the given class as soon as it is up (and ready, when it
// says so): the tests' way of answering the search and visit dialogs a key opens.
template <typename Dialog> class ModalWatch {
public:
    explicit ModalWatch(std::function<void(Dialog&)> action) : action_(std::move(action)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* modal = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
            if (modal && modal->isVisible() && Ready(*modal)) {
                timer_.stop();
                done = true;
                action_(*modal);
            }
        });
        timer_.start(20);
    }
    bool done = false;

private:
    static bool Ready(TVNSelectForm& dialog) { return dialog.Loaded(); }
    static bool Ready(QWidget&) { return true; }
    std::function<void(Dialog&)> action_;
    QTimer timer_;
};
