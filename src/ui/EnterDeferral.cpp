/*
 * Watches every Enter key event in the application. It drops stamped repeat presses, and drops
 * releases whose press was in another window. While a lookup runs with no modal box up, it
 * swallows the key and replays a copy to the focused widget once the loop is idle.
 */
#include "ui/EnterDeferral.h"

#include "platform/UiLoop.h"
#include "ui/LineEditHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

bool TEnterDeferral::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
        !watched->isWidgetType()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!IsEnter(key->key())) {
        return false;
    }
    // Events stamped 0 skip the repeat test. A press stamped like the release before it, say 5000
    // and 5000, is swallowed.
    if (key->timestamp() != 0) {
        if (key->type() == QEvent::KeyRelease) {
            lastRelease_ = key->timestamp();
        } else if (key->isAutoRepeat() || key->timestamp() == lastRelease_) {
            return true;
        }
    }
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (key->type() == QEvent::KeyPress) {
        pressSeen_ = true;
        pressWindow_ = window;
    } else if (!key->isAutoRepeat() && std::exchange(pressSeen_, false) && pressWindow_ != window) {
        return true;
    }
    if (UiLoop::LookupDepth() == 0 || QApplication::activeModalWidget()) {
        return false;
    }
    // The event no longer exists when the idle callback runs, so its parts are copied by value for
    // the replay.
    const QEvent::Type type = key->type();
    const int code = key->key();
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    const QString text = key->text();
    const bool autoRepeat = key->isAutoRepeat();
    UiLoop::WhenIdle([type, code, modifiers, text, autoRepeat] {
        // Never into a message box that came up meanwhile: it was not meant for it.
        if (QApplication::activeModalWidget()) {
            return;
        }
        if (QWidget* focus = QApplication::focusWidget()) {
            QKeyEvent replay(type, code, modifiers, text, autoRepeat);
            QCoreApplication::sendEvent(focus, &replay);
        }
    });
    return true;
}
