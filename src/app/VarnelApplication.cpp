#include "app/VarnelApplication.h"

#include "app/FieldKeys.h"

#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/UiLoop.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>

namespace {

// Qt's own event dispatcher rather than GLib's: the desk lets events run before every
// statement, and GLib's pass over its sources costs several times more. Set before the
// application object exists; a value the user set stands.
int& WithQtEventDispatcher(int& argc) {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    return argc;
}

} // namespace

// The desk's Enter key.
// - A held-down Enter repeats as release and press pairs with one time stamp; the toolkit
//   now and then takes such a pair for two real key strokes. A press stamped with the time of
//   the release before it is a repeat, and a repeated Enter presses nothing.
// - Enter and Return typed while a lookup runs are held back and then given, in order, to
//   whatever has the focus once it has ended: the lookup moves the focus on (to the call
//   button), and the next Enter belongs there. A message box that is up takes its keys at once.
class TKeyHold : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
            !watched->isWidgetType()) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!IsEnter(key->key())) {
            return false;
        }
        if (key->timestamp() != 0) {
            if (key->type() == QEvent::KeyRelease) {
                lastRelease_ = key->timestamp();
            } else if (key->isAutoRepeat() || key->timestamp() == lastRelease_) {
                return true;
            }
        }
        if (UiLoop::LookupDepth() == 0 || QApplication::activeModalWidget()) {
            return false;
        }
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

private:
    quint64 lastRelease_ = 0;
};

TVarnelApplication::TVarnelApplication(int& argc, char** argv)
    : QApplication(WithQtEventDispatcher(argc), argv) {
    setApplicationName(QStringLiteral("Varnel"));
    SetMessageHandler(ShowMessageBox);
    UiLoop::SetActionRunner(RunHandler);
    installEventFilter(new TKeyHold(this));
}

namespace {

void ReportCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowMessage(ErrorText(e));
    }
}

} // namespace

bool TVarnelApplication::notify(QObject* receiver, QEvent* event) {
    // The last resort, for an error that left a handler not entered through RunHandler.
    try {
        return QApplication::notify(receiver, event);
    } catch (const UiLoop::ESuperseded&) {
    } catch (const std::exception&) {
        ReportCurrentException();
    }
    return false;
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const UiLoop::ESuperseded&) {
        // the operator has moved on; the newer lookup speaks for itself
    } catch (const std::exception&) {
        ReportCurrentException();
    }
}

void ShowMessageBox(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Information, QStringLiteral("Varnel"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
