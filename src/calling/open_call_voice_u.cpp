#include "calling/open_call_voice_u.h"

#include "app/VarnelApplication.h"
#include "calling/Sentences.h"
#include "data/DSDMu.h"
#include "platform/OffUiThread.h"
#include "platform/Speech.h"

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

Topen_call_voice_f::Topen_call_voice_f(TDSDM& dm, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      dm_(dm), spokenName_(CurrentPatientName) {
    setObjectName(QStringLiteral("open_call_voice_f"));
    setWindowTitle(QStringLiteral("open_call_voice_f"));
    setAttribute(Qt::WA_DeleteOnClose);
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
    Timer_close.start();
}

void Topen_call_voice_f::Timer_closeTimer() {
    Timer_close.stop();
    // An earlier call is still being spoken: look again shortly. Waiting here instead would
    // nest this call's wait inside the earlier one's and hold it up.
    if (!ticket_.IsMyTurn()) {
        Timer_close.start();
        return;
    }
    try {
        Announce();
    } catch (...) {
        // A failed announcement still ends: the window has no close button of its own, and
        // the next call must not wait for it. The error goes on to be shown.
        ticket_.Finish();
        close();
        throw;
    }
    close();
}

void Topen_call_voice_f::Announce() {
    std::unique_ptr<TSpeechVoice> SpVoice1 =
        CreateSpeechVoice(SpeechOptionsFromSettings(dm_.brenk_ini_file));
    SpVoice1->SetVoice(cbVoices);

    const QString title = dm_.QueryMainValue(kTitleStatement, {fhn}).toString();
    const QString number = dm_.QueryMainValue(kDepartmentQueueStatement, {fvn}).toString();

    QStringList sentences;
    if (!fhn.isEmpty()) {
        if (call_api) {
            sentences << CallByNameSentence(title, spokenName_, back_department_name);
        }
        if (call_api_q) {
            sentences << CallByNumberSentence(number, back_department_name);
        }
    }
    if (sentences.isEmpty()) {
        return;
    }
    TSpeechVoice& voice = *SpVoice1;
    RunOffUiThread([&] {
        ticket_.WaitForTurn();
        // The turn passes on from here: a later call may be waiting in an event loop nested
        // inside this one's, so this call cannot wait to return before the next may speak.
        struct PassTurn {
            TAnnouncementTicket& ticket;
            ~PassTurn() { ticket.Finish(); }
        } passTurn{ticket_};
        for (const QString& sentence : sentences) {
            voice.Speak(sentence);
        }
    });
}
