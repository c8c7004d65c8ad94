#include "app/VarnelApplication.h"

#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/UiLoop.h"
#include "ui/EnterDeferral.h"
#include "ui/Handlers.h"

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
    UiLoop::SetActionRunner(RunHandler);
    installEventFilter(new TEnterDeferral(this));
}

bool TVarnelApplication::notify(QObject* receiver, QEvent* event) {
    // The last resort, for an error that left a handler not entered through RunHandler.
    try {
        return QApplication::notify(receiver, event);
    } catch (const UiLoop::ESuperseded&) {
    } catch (const std::exception& e) {
        ShowMessage(ErrorText(e));
    }
    return false;
}
