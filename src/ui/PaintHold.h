#pragma once

#include "platform/UiLoop.h"

#include <QPointer>
#include <QWidget>

// A window's painting held while a lookup fills several of its fields, so they show their new
// values together once it ends; a lookup that has to wait lets the window paint at once.
class TPaintHold {
public:
    explicit TPaintHold(QWidget* widget)
        : hold_(
              [widget, this] {
                  outermost_ = widget->updatesEnabled();
                  if (outermost_) {
                      widget->setUpdatesEnabled(false);
                  }
              },
              [widget = QPointer<QWidget>(widget), this] {
                  if (outermost_ && widget) {
                      widget->setUpdatesEnabled(true);
                  }
              }) {}

private:
    bool outermost_ = false;
    UiLoop::TQuickHold hold_;
};
