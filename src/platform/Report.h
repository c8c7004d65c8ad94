#pragma once

#include <QString>
#include <functional>

// The one seam through which the program shows plain informational messages.
// The window layer installs a message box; tests install a recorder.
using MessageHandler = std::function<void(const QString& text)>;

void ShowMessage(const QString& text);

// Installs a handler and returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);
