#include "calling/open_call_voice_u.h"

#include "ui/Handlers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

Topen_call_voice_f::Topen_call_voice_f(TAnnouncer& announcer, const QString& spokenName,
                                       QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      announcer_(&announcer), spokenName_(spokenName) {
    setObjectName(QStringLiteral("open_call_voice_f"));
    setWindowTitle(QStringLiteral("open_call_voice_f"));
    setAttribute(Qt::WA_ShowWithoutActivating); // the desk keeps the keyboard
    ScreenAppLabel = new QLabel(QStringLiteral("เรียกคนไข้............."), this);
    ScreenAppLabel->setObjectName(QStringLiteral("ScreenAppLabel"));
    QFont font = ScreenAppLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.6);
    ScreenAppLabel->setFont(font);
    ScreenAppLabel->setStyleSheet(QStringLiteral("color: navy;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(ScreenAppLabel);
    setFixedSize(259, 46);

    Timer_close.setInterval(100);
    // A coarse timer may fire up to 5 ms early; the deferral is at least its 100 ms.
    Timer_close.setTimerType(Qt::PreciseTimer);
    connect(&Timer_close, &QTimer::timeout, this, Handler([this] { Timer_closeTimer(); }));
}

void Topen_call_voice_f::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (const QScreen* shown = screen()) {
        move(shown->geometry().center() - QPoint(width() / 2, height() / 2));
    }
    FormShow();
}

void Topen_call_voice_f::FormShow() {
    // The call's turn is its showing: a window made but never shown holds up nobody.
    if (!place_.Taken() && !finished_ && announcer_) {
        place_ = announcer_->TakePlace();
        Timer_close.start();
    }
}

void Topen_call_voice_f::Timer_closeTimer() {
    Timer_close.stop();
    if (!announcer_) {
        Finish(); // the desk that made the call has gone
        return;
    }
    TCall call;
    call.hn = fhn;
    call.vn = fvn;
    call.name = spokenName_;
    call.servicePoint = back_department_name;
    call.byName = call_api;
    call.byNumber = call_api_q;
    call.voice = cbVoices;
    preparing_ = true;
    try {
        announcer_->Announce(place_, call, this, [this] { Finish(); });
    } catch (...) {
        // A failed announcement still ends: the window has no close button of its own, and
        // the next call must not wait for it. The error goes on to be shown.
        preparing_ = false;
        place_.GiveUp();
        Finish();
        throw;
    }
    preparing_ = false;
    if (closeAsked_) {
        hide(); // the call is queued; it is spoken whether or not its window shows
    }
}

void Topen_call_voice_f::Finish() {
    finished_ = true;
    place_.GiveUp();
    hide();
    deleteLater();
}

void Topen_call_voice_f::closeEvent(QCloseEvent* event) {
    // Closing from outside while the window's own lookups run would pull the window away from
    // under them: it goes once they are done.
    if (preparing_) {
        closeAsked_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
