#include "calling/CallSlot.h"

#include "data/DSDMu.h"
#include "lookup/PatientVisitChoice.h"
#include "platform/Errors.h"
#include "platform/UiLoop.h"
#include "ui/Handlers.h"
#include "ui/LineEditHelpers.h"

#include <QDate>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

namespace {

const char* const kHnNames[] = {"HNEdit1", "hnedit2", "hnedit3", "hnedit4", "hnedit5"};

} // namespace

TCallSlot::TCallSlot(int index, TDSDM& dm, QGridLayout* grid, QWidget* fieldsParent,
                     QWidget* dialogParent)
    : QObject(fieldsParent), dm_(dm), dialogParent_(dialogParent), lookups_(dm) {
    const QString n = QString::number(index + 1);
    oqueue = new QLineEdit(fieldsParent);
    oqueue->setObjectName(QStringLiteral("oqueue_") + n);
    oqueue->setFixedWidth(70);
    hn = new QLineEdit(fieldsParent);
    hn->setObjectName(QString::fromLatin1(kHnNames[index]));
    hn->setFixedWidth(110);
    ptname = new QLineEdit(fieldsParent);
    ptname->setObjectName(QStringLiteral("ptname_") + n);
    ptname->setMinimumWidth(260);
    vn = new QLineEdit(fieldsParent);
    vn->setObjectName(QStringLiteral("VNEdit") + n);
    vn->hide();
    cid = new QLineEdit(fieldsParent);
    cid->setObjectName(QStringLiteral("cid_") + n);
    cid->hide();
    search = new QPushButton(QStringLiteral("ค้นหา"), fieldsParent);
    search->setObjectName(QStringLiteral("cxButton_") + n);
    search->setAutoDefault(false);
    search->hide();
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("Timer") + n);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // half a second, not up to 5% less
    timer->setInterval(500);

    grid->addWidget(new QLabel(QStringLiteral("Q."), fieldsParent), index, 0);
    grid->addWidget(oqueue, index, 1);
    grid->addWidget(new QLabel(QStringLiteral("HN"), fieldsParent), index, 2);
    grid->addWidget(hn, index, 3);
    grid->addWidget(new QLabel(QStringLiteral("ชื่อผู้ป่วย"), fieldsParent), index, 4);
    grid->addWidget(ptname, index, 5);

    connect(hn, &QLineEdit::textChanged, this, Handler([this] { HNEditChange(); }));
    connect(oqueue, &QLineEdit::textChanged, this, [this] {
        // A queue number typed anew is not yet the slot's visit: the patient goes with the
        // number that found him, until Enter finds the new one.
        if (oqueue->isModified()) {
            ++generation_;
            SetText(vn, QString());
            SetText(hn, QString());
        }
    });
    connect(search, &QPushButton::clicked, this, Handler([this] { SearchAction(); }));
    hn->installEventFilter(this);
    oqueue->installEventFilter(this);
}

bool TCallSlot::Filled() const {
    return !hn->text().isEmpty();
}

TSlotCall TCallSlot::Values() const {
    return {hn->text(), oqueue->text(), vn->text(), ptname->text(), cid->text()};
}

void TCallSlot::Schedule(TPending pending) {
    pending_ = std::move(pending);
    timer->start();
}

std::optional<TCallSlot::TPending> TCallSlot::TakePending() {
    timer->stop();
    return std::exchange(pending_, std::nullopt);
}

bool TCallSlot::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease && (watched == hn || watched == oqueue)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool autoRepeat = key->isAutoRepeat();
        if (watched == hn) {
            RunHandler([this, code, autoRepeat] { HNEditKeyUp(code, autoRepeat); });
            if (code == Qt::Key_Space) {
                return true; // the release is the slot's
            }
        } else {
            RunHandler([this, code, autoRepeat] { OqueueKeyUp(code, autoRepeat); });
        }
    }
    return QObject::eventFilter(watched, event);
}

void TCallSlot::HNEditChange() {
    const QString text = hn->text();
    const int generation = ++generation_;
    if (!fromVisit_ && !text.isEmpty()) {
        // Another patient: the queue number and visit were the earlier one's.
        SetText(oqueue, QString());
        SetText(vn, QString());
    }
    UiLoop::TLookupScope scope;
    TVisitLookups::TPatient patient;
    try {
        if (!text.isEmpty()) {
            patient = lookups_.Patient(text);
        }
    } catch (const std::exception&) {
        // Not said, as before; the fields are emptied rather than left with the earlier
        // patient's name and citizen ID.
        patient = {};
    }
    // A newer change of the slot owns its fields now.
    if (generation != generation_) {
        return;
    }
    SetText(ptname, patient.name);
    SetText(cid, patient.cid);
}

void TCallSlot::HNEditKeyUp(int key, bool autoRepeat) {
    if (key == Qt::Key_Space && !autoRepeat) {
        search->click();
    }
}

void TCallSlot::SearchAction() {
    SetText(hn, QString());
    const TPatientVisitChoice choice = ChoosePatientAndVisit(dm_, hn, dialogParent_);
    if (!choice.patient || hn->text() != choice.hn) {
        return; // no patient, or the slot was changed meanwhile
    }
    SetText(vn, choice.vn);
    if (!choice.vn.isEmpty()) {
        const QString queue =
            dm_.QueryMainValue(QStringLiteral("select oqueue from ovst where vn=? "), {choice.vn})
                .toString();
        if (hn->text() == choice.hn && vn->text() == choice.vn) {
            SetText(oqueue, queue);
        }
    }
}

void TCallSlot::OqueueKeyUp(int key, bool autoRepeat) {
    if (!IsEnter(key) || autoRepeat || oqueue->text().isEmpty()) {
        return;
    }
    const QString q = oqueue->text().trimmed();
    if (!TVisitLookups::IsQueueNumber(q)) {
        // Nothing goes to the database for a queue number that is not one.
        throw EVarnelError(QStringLiteral("หมายเลขคิวต้องเป็นตัวเลข: \"%1\"\r"
                                          "The queue number must be a whole number.")
                               .arg(q.left(40)));
    }
    const int generation = ++generation_;
    UiLoop::TLookupScope scope;
    const TVisitLookups::TQueueVisit visit =
        lookups_.VisitOfQueue(q.toLongLong(), QDate::currentDate());
    if (generation != generation_) {
        return;
    }
    {
        // The visit's patient, or nobody when the number has no visit today (or its HN cannot
        // be read): never the slot's earlier patient beside this visit.
        const QScopedValueRollback fromVisit(fromVisit_, true);
        SetText(hn, visit.hnRead ? visit.hn : QString());
    }
    SetText(vn, visit.vn);
}
