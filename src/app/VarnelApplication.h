#pragma once

#include <QApplication>

// The application object. An exception that leaves an event handler ends here and is shown
// in a message box with its text; the program goes on. Plain messages of the program are
// shown in message boxes too.
class TVarnelApplication : public QApplication {
public:
    TVarnelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
