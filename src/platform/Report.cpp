/*
 * Routes each informational message to one replaceable handler, first logging a copy without
 * patient data when diagnostics are on.
 */
#include "platform/Report.h"

#include "platform/Diagnostics.h"

#include <cstdio>

namespace {

void WriteToStandardError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

MessageHandler& CurrentHandler() {
    static MessageHandler handler = WriteToStandardError;
    return handler;
}

} // namespace

void ShowMessage(const QString& text) {
    if (Diagnostics::On()) {
        Diagnostics::Info("ui.message", {{"text", Diagnostics::WithoutPatientData(text)}});
    }
    if (CurrentHandler()) {
        CurrentHandler()(text);
    }
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    MessageHandler previous = std::move(CurrentHandler());
    // An empty handler puts standard-error output back, so after any call here a handler is always
    // installed.
    CurrentHandler() = handler ? std::move(handler) : MessageHandler(WriteToStandardError);
    return previous;
}
