#include "app/VarnelApplication.h"

#include "platform/Errors.h"
#include "platform/Report.h"

#include <QMessageBox>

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

TVarnelApplication::TVarnelApplication(int& argc, char** argv)
    : QApplication(WithQtEventDispatcher(argc), argv) {
    setApplicationName(QStringLiteral("Varnel"));
    SetMessageHandler(ShowMessageBox);
}

namespace {

void ReportCurrentException() {
    try {
        throw;
    } catch (const EVarnelError& e) {
        ShowMessage(e.Message());
    } catch (const std::exception& e) {
        ShowMessage(QString::fromUtf8(e.what()));
    }
}

} // namespace

bool TVarnelApplication::notify(QObject* receiver, QEvent* event) {
    // The last resort, for an error that left a handler not entered through RunHandler.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception&) {
        ReportCurrentException();
    }
    return false;
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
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
