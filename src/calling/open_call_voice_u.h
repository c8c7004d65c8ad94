#pragma once

#include "calling/AnnouncementQueue.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class TDSDM;

// The announcement of one call: a small window that, about 100 ms after it is shown, reads the
// patient's title and the visit's department queue number, speaks the call and closes itself.
// Announcements of several calls speak one after another in the order the calls were made,
// while every window keeps painting.
class Topen_call_voice_f : public QWidget {
public:
    explicit Topen_call_voice_f(TDSDM& dm, QWidget* parent = nullptr);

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

private:
    void FormShow();
    void Announce();

    TDSDM& dm_;
    // The patient's name as it stood when the call was made: a lookup made meanwhile belongs
    // to the next call.
    QString spokenName_;
    TAnnouncementTicket ticket_;
};
