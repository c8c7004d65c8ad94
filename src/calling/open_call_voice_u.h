#pragma once

#include "calling/Announcer.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

// The announcement of one call: a small window that shows while the call is announced. When
// shown it takes the call's place in the speaking order; about 100 ms later it hands the call
// to the announcer (title and department queue number from the database, then the sentences)
// and closes itself once they have been spoken.
class Topen_call_voice_f : public QWidget {
public:
    // spokenName: the patient's name when the call was made; a lookup made meanwhile belongs
    // to the next call.
    Topen_call_voice_f(TAnnouncer& announcer, const QString& spokenName, QWidget* parent = nullptr);

    // Handed over by the caller before the window is shown.
    QString fhn;
    QString fvn;
    QString fqueue;  // carried only
    QString fptname; // carried only
    QString back_department_name;
    bool call_api = false;
    bool call_api_q = false;
    int cbVoices = -1;

    QLabel* ScreenAppLabel;
    QTimer Timer_close;

    void Timer_closeTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void Finish();

    QPointer<TAnnouncer> announcer_;
    QString spokenName_;
    TAnnouncer::TPlaceHandle place_;
    bool preparing_ = false;  // its lookups are running: the window must stay
    bool closeAsked_ = false; // closed from outside meanwhile
    bool finished_ = false;
};
