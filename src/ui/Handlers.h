#pragma once

#include <QString>

#include <functional>

// Shows an informational message box; a carriage return in the text breaks the line.
void ShowMessageBox(const QString& text);

// Runs an event handler of the program. An error that leaves it is shown in a message box with
// its text and the program goes on; it is caught here, where the handler is entered, rather
// than unwinding through the toolkit's own frames.
void RunHandler(const std::function<void()>& handler);

// A handler for a signal, run as RunHandler runs it.
template <typename F> auto Handler(F handler) {
    return [handler]() { RunHandler(handler); };
}
