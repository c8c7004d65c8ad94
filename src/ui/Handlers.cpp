/*
 * Runs event handlers so that a thrown std::exception becomes a shown message instead of escaping,
 * and shows a modal, always-on-top information box whose carriage returns become line breaks.
 */
#include "ui/Handlers.h"

#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/UiLoop.h"

#include <QApplication>
#include <QMessageBox>

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const UiLoop::ESuperseded&) {
        // the operator has moved on; the newer lookup speaks for itself
    } catch (const std::exception& e) {
        ShowMessage(ErrorText(e));
    }
}

void ShowMessageBox(const QString& text) {
    QString shown = text;
    // CRLF is replaced first; if the lone-CR pass ran first, "a\r\nb" would gain two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Information, QStringLiteral("Varnel"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}
