// The patient search pop-up on the real server through Qt's offscreen platform: rows listed as
// the operator types, the row moved from the search field, what OK, Enter, Escape, the buttons
// and the idle close hand back to the field, the birth date and ID line, the placement, and
// keystrokes that overtake a running search.
#include "../data/DsdmFixture.h"
#include "StatementHook.h"

#include "data/DbSession.h"
#include "lookup/PatientSearchU.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Types text a key at a time, as a keyboard with Thai letters would.
void Type(QWidget* widget, const QString& text) {
    // Each character goes out as its own key click whose key code is Key_unknown, so only the
    // event's text carries the letter. A handler that reacts per keystroke therefore runs once per
    // character: "สม" gives two events and two searches.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Runs action on the search dialog as soon as it is up: it is modal, so the test cannot wait
// for it the ordinary way.
void OnForm(std::function<void(TPatientSearchForm&)> action) {
    // The timer has no parent and must be started before the blocking modal call. Its ticks are
    // then handled inside the dialog's own event loop, and it deletes itself once the form is
    // found.
    auto* watch = new QTimer;
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, [watch, action] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* form = dynamic_cast<TPatientSearchForm*>(widget); form && form->isVisible()) {
                // Stopping before the action runs keeps a later tick from running the action a
                // second time on the same dialog while it is still open.
                watch->stop();
                watch->deleteLater();
                action(*form);
                return;
            }
        }
    });
    watch->start();
}

// Counts the Right arrow key presses a widget is sent.
class RightKeys : public QObject {
public:
    // This is public so each case can reset it to zero before opening the search again.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right) {
            ++count;
        }
        // Returning false lets the key still reach the field; the filter only counts it.
        return false;
    }
};

// This reads column 0 of every row up to RowCount, in grid order. The tests compare these values
// with patient HNs.
QStringList Codes(const TPatientSearchForm& form) {
    QStringList codes;
    for (int row = 0; row < form.RowCount(); ++row) {
        codes << form.DBGrid->model()->index(row, 0).data().toString();
    }
    return codes;
}

class PatientSearchForm : public DsdmTest {
protected:
    void SetUp() override {
        DsdmTest::SetUp();
        // Nine digits matches every HN inserted below. The short-HN lookup of "124" in the first
        // test depends on this length.
        dm.HnLength = 9;
        // Three first names start with "สม", one of those patients has no birth date, and two
        // patients share a surname.
        db.Exec("insert into patient (hn, pname, fname, lname, birthday) values "
                "('690000123', 'นาย', 'สมชาย', 'ใจดี', '2011-03-04'),"
                "('500000124', 'นาย', 'สมศักดิ์', 'รักไทย', '1980-01-02'),"
                "('490000125', 'นาง', 'สมใจ', 'ศรีสุข', NULL),"
                "('690000126', 'นาง', 'มาลี', 'ใจดี', '1975-05-06')");
        // Only the first two patients have cards. The type '01' number of 690000123 is the one the
        // birth date line shows; its second card has another type.
        db.Exec("insert into ptcardno (hn, cardtype, cardno) values "
                "('690000123', '01', '1100000000011'), ('690000123', '02', 'P12345'),"
                "('500000124', '01', '3100000000022')");
        window.resize(300, 80);
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        // "old" is the text that every way of closing without a choice must leave in the field.
        field->setText(QStringLiteral("old"));
        // The filter counts the Right key that the search sends to the field after it hands a
        // value back.
        field->installEventFilter(&rightKeys);
        window.show();
    }

    // The search opened from the field, driven by act once it is up.
    void Search(std::function<void(TPatientSearchForm&)> act) {
        // The watcher is armed first because ShowPatientSearch blocks in the modal dialog until
        // act closes it.
        OnForm(std::move(act));
        ShowPatientSearch(dm, field);
    }

    QWidget window;
    QLineEdit* field = nullptr;
    RightKeys rightKeys;
};

TEST_F(PatientSearchForm, TypingListsTheRowsOfEachTextAsTyped) {
    TPatientSearchForm form(dm);
    form.show();
    // The form starts with no list; only a change of the search text loads one.
    EXPECT_FALSE(form.ListLoaded()); // empty until the first change
    Type(form.SimpleSearChEdit, QStringLiteral("สม"));
    ASSERT_TRUE(form.ListLoaded());
    QStringList codes = Codes(form);
    codes.sort();
    // The codes are sorted because this test does not check row order. 690000126 is left out
    // because neither of its names starts with "สม".
    EXPECT_EQ(S(codes.join(',')), "490000125,500000124,690000123");
    EXPECT_EQ(form.DBGrid->currentIndex().row(), 0);
    Type(form.SimpleSearChEdit, QStringLiteral("ชาย"));
    EXPECT_EQ(S(Codes(form).join(',')), "690000123");
    const QAbstractItemModel* model = form.DBGrid->model();
    // The name column reads title, a space, first name, two spaces, then surname.
    EXPECT_EQ(S(model->index(0, 1).data().toString()), "นาย สมชาย  ใจดี");
    EXPECT_EQ(model->index(0, 2).data().toString(), "690000123");
    // This patient has nothing in the last two columns.
    EXPECT_TRUE(model->index(0, 3).data().toString().isEmpty());
    EXPECT_TRUE(model->index(0, 4).data().toString().isEmpty());
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column) {
        headers << model->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(headers, (QStringList{"PID", "ชื่อผู้ป่วย", "HN", "บิดา", "มารดา"}));
    // The field's own editing keys still edit: letters go straight into the text, the rest
    // reach the field. The list grows back as letters are taken away.
    form.SimpleSearChEdit->setFocus();
    // Three backspaces remove "ชาย" and leave "สม", so all three earlier rows must come back.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(form.SimpleSearChEdit, Qt::Key_Backspace);
    }
    EXPECT_EQ(form.SimpleSearChEdit->text(), QStringLiteral("สม"));
    EXPECT_EQ(form.RowCount(), 3);
    // Ctrl+A selects the whole text, so the letters typed next replace it rather than add to it.
    QTest::keyClick(form.SimpleSearChEdit, Qt::Key_A, Qt::ControlModifier);
    Type(form.SimpleSearChEdit, QStringLiteral("มา"));
    EXPECT_EQ(form.SimpleSearChEdit->text(), QStringLiteral("มา"));
    EXPECT_EQ(S(Codes(form).join(',')), "690000126");
    EXPECT_EQ(S(model->index(0, 1).data().toString()), "นาง มาลี  ใจดี");
    // An HN shorter than the hospital's is found under its year prefix.
    form.SimpleSearChEdit->setText(QStringLiteral("124"));
    EXPECT_EQ(S(Codes(form).join(',')), "500000124");
    // Any error the form shows ends up in messages, so an empty list means none was raised.
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(PatientSearchForm, TheRowLimitCapsTheList) {
    TPatientSearchForm form(dm);
    EXPECT_EQ(form.LimitEdit->value(), 20);
    form.LimitEdit->setValue(2);
    form.SimpleSearChEdit->setText(QStringLiteral("สม"));
    EXPECT_EQ(form.RowCount(), 2);
    // The two-row cap is not a limit clause in the statement text. The statement ends in the
    // ordering, trailing space included.
    EXPECT_FALSE(form.SqlText.contains(QStringLiteral("limit")));
    EXPECT_TRUE(form.SqlText.endsWith(QStringLiteral("order by fname,lname ")));
}

TEST_F(PatientSearchForm, UpAndDownMoveTheRowWhileTheFocusStaysInTheSearchField) {
    TPatientSearchForm form(dm);
    form.show();
    form.activateWindow();
    // The window must be active so that key clicks pass through normal focus handling.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.SimpleSearChEdit->setFocus();
    Type(form.SimpleSearChEdit, QStringLiteral("สม"));
    // The cursor starts at 0, yet after every step it is expected at 2, the end of "สม".
    form.SimpleSearChEdit->setCursorPosition(0);
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}};
    for (const auto& step : steps) {
        QTest::keyClick(form.SimpleSearChEdit, step.key);
        EXPECT_EQ(form.DBGrid->currentIndex().row(), step.row);
        EXPECT_TRUE(form.SimpleSearChEdit->hasFocus());
        EXPECT_EQ(form.SimpleSearChEdit->cursorPosition(), 2);
        EXPECT_EQ(form.SimpleSearChEdit->text(), QStringLiteral("สม"));
    }
}

TEST_F(PatientSearchForm, EnterHandsTheCurrentRowsHnToTheFieldAndItsRightKeyRuns) {
    QStringList changes;
    QObject::connect(field, &QLineEdit::textChanged,
                     [&changes](const QString& text) { changes << text; });
    QString chosen;
    // act runs inside the modal loop. chosen is read by reference before Return closes the dialog.
    Search([&chosen](TPatientSearchForm& form) {
        Type(form.SimpleSearChEdit, QStringLiteral("สม"));
        // Moving to row 1 shows that the handed-back HN is the current row's, not simply the first
        // row's.
        QTest::keyClick(form.SimpleSearChEdit, Qt::Key_Down);
        chosen = form.CurrentCode();
        QTest::keyClick(form.SimpleSearChEdit, Qt::Key_Return);
    });
    ASSERT_FALSE(chosen.isEmpty());
    EXPECT_EQ(field->text(), chosen);
    // Exactly one change with the HN means the field is not cleared or set twice on the way.
    EXPECT_EQ(changes, QStringList{chosen}); // the field's change handling ran
    EXPECT_EQ(field->cursorPosition(), chosen.size());
    // The Right key is sent exactly once after the value is handed back.
    EXPECT_EQ(rightKeys.count, 1);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(PatientSearchForm, WhatEachWayOfClosingHandsBack) {
    const struct {
        const char* how;
        std::function<void(TPatientSearchForm&)> act;
        const char* field;
    } cases[] = {
        {"OK on an empty list: the typed text",
         [](TPatientSearchForm& form) {
             // This text matches no patient, so OK hands the typed text back unchanged.
             Type(form.SimpleSearChEdit, QStringLiteral("ไม่มีใคร"));
             form.Office97Button1->click();
         },
         "ไม่มีใคร"},
        {"OK on a row",
         [](TPatientSearchForm& form) {
             Type(form.SimpleSearChEdit, QStringLiteral("มา"));
             // Only 690000126 has a name starting with "มา".
             form.Office97Button1->click();
         },
         "690000126"},
        {"OK before any search", [](TPatientSearchForm& form) { form.Office97Button1->click(); },
         "old"},
        {"OK on blanks",
         [](TPatientSearchForm& form) {
             Type(form.SimpleSearChEdit, QStringLiteral("  "));
             form.Office97Button1->click();
         },
         "old"},
        {"Escape",
         [](TPatientSearchForm& form) {
             Type(form.SimpleSearChEdit, QStringLiteral("มา"));
             QTest::keyClick(form.SimpleSearChEdit, Qt::Key_Escape);
         },
         "old"},
        {"the close button",
         [](TPatientSearchForm& form) {
             Type(form.SimpleSearChEdit, QStringLiteral("มา"));
             form.Office97Button2->click();
         },
         "old"},
        {"idle for a minute",
         [](TPatientSearchForm& form) {
             Type(form.SimpleSearChEdit, QStringLiteral("มา"));
             // Calling the tick handler kIdleSeconds times stands in for that many one-second
             // ticks without waiting for real time.
             for (int tick = 0; tick < TPatientSearchForm::kIdleSeconds; ++tick) {
                 form.CloseTimerTimer();
             }
         },
         "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The field text and the counter are reset for each case, because the previous case may
        // have changed both.
        field->setText(QStringLiteral("old"));
        rightKeys.count = 0;
        Search(c.act);
        EXPECT_EQ(S(field->text()), c.field);
        // A Right key follows only a hand-back: one when the field changed, none when it kept
        // "old".
        EXPECT_EQ(rightKeys.count, field->text() == QStringLiteral("old") ? 0 : 1);
    }
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(PatientSearchForm, TheCurrentRowsBirthDateAndCitizenIdShowOnKeyRelease) {
    TPatientSearchForm form(dm);
    form.show();
    Type(form.SimpleSearChEdit, QStringLiteral("สมชาย"));
    // The birth date is shown as day-month-year with 543 added to the year, so 2011 becomes 2554.
    // It is followed by the type '01' card number.
    EXPECT_EQ(S(form.CIDLabel->text()), "04-03-2554 : 1100000000011");
    // A key press clears it; a patient without a birth date leaves it empty.
    QTest::keyPress(form.SimpleSearChEdit, Qt::Key_Backspace);
    EXPECT_TRUE(form.CIDLabel->text().isEmpty());
    QTest::keyRelease(form.SimpleSearChEdit, Qt::Key_Backspace);
    form.SimpleSearChEdit->setText(QStringLiteral("สมใจ"));
    // The End click supplies a key release for "สมใจ". That patient has no birth date, so the line
    // stays empty.
    QTest::keyClick(form.SimpleSearChEdit, Qt::Key_End);
    EXPECT_TRUE(form.CIDLabel->text().isEmpty());
    // No row: nothing to show.
    Type(form.SimpleSearChEdit, QStringLiteral("x"));
    EXPECT_TRUE(form.CIDLabel->text().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(PatientSearchForm, AMinuteWithoutActivityClosesAndAnyActivityStartsItAgain) {
    TPatientSearchForm form(dm);
    // The timer ticks every 1000 ms and is already running once the form is constructed, before
    // show.
    EXPECT_EQ(form.CloseTimer->interval(), 1000);
    EXPECT_TRUE(form.CloseTimer->isActive());
    form.show();
    Type(form.SimpleSearChEdit, QStringLiteral("สม"));
    // Each of these must reset the idle count: a bare Shift, a row move by key, a row set in code,
    // a mouse move over the form, and typing.
    const std::function<void()> activities[] = {
        [&] { QTest::keyClick(form.SimpleSearChEdit, Qt::Key_Shift); },
        [&] { QTest::keyClick(form.SimpleSearChEdit, Qt::Key_Down); },
        [&] { form.DBGrid->setCurrentIndex(form.DBGrid->model()->index(0, 0)); },
        [&] { QTest::mouseMove(&form, QPoint(5, 290)); },
        [&] { Type(form.SimpleSearChEdit, QStringLiteral("ช")); },
    };
    int which = 0;
    for (const auto& activity : activities) {
        SCOPED_TRACE(which++);
        // kIdleSeconds - 1 ticks leave the form open; one more tick would close it.
        for (int tick = 0; tick < TPatientSearchForm::kIdleSeconds - 1; ++tick) {
            form.CloseTimerTimer();
        }
        ASSERT_TRUE(form.isVisible());
        activity();
        EXPECT_EQ(form.FCloseSec, 0);
    }
    // With no activity after the last reset, a full kIdleSeconds of ticks closes the form as
    // Rejected.
    for (int tick = 0; tick < TPatientSearchForm::kIdleSeconds; ++tick) {
        form.CloseTimerTimer();
    }
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST(PatientSearchPlacement, UnderTheFieldAboveItNearTheBottomLeftOfItNearTheRightEdge) {
    const QSize dialog(493, 332);
    const QRect screen(0, 0, 1280, 800);
    // The form goes under the anchor, 2 pixels below its bottom. If that overflows the screen, it
    // goes above, ending 2 pixels over the anchor top. If the form is too wide to the right, it
    // aligns its left edge to anchor.left - width. A result below the screen's edge becomes 10.
    // For example, a 600 top gives 624+2+332 > 800, so y = 600-334 = 266. A 1000 left gives
    // 1000+493 > 1280, so x = 1000-493 = 507. On a 500-high screen, 200-334 < 0, so y = 10.
    const struct {
        const char* where;
        QRect anchor;
        QRect screen;
        QPoint at;
    } cases[] = {
        {"under", QRect(100, 200, 120, 24), screen, QPoint(100, 226)},
        {"above near the bottom", QRect(100, 600, 120, 24), screen, QPoint(100, 266)},
        {"left near the right edge", QRect(1000, 200, 120, 24), screen, QPoint(507, 226)},
        {"above and left in the corner", QRect(1000, 700, 120, 24), screen, QPoint(507, 366)},
        {"10 in when above passes the top", QRect(100, 200, 120, 24), QRect(0, 0, 1280, 500),
         QPoint(100, 10)},
        {"10 in when left passes the edge", QRect(300, 200, 120, 24), QRect(0, 0, 700, 800),
         QPoint(10, 226)},
        {"on a second screen", QRect(1400, 600, 120, 24), QRect(1280, 0, 1920, 1080),
         QPoint(1400, 626)},
        {"second screen, near its bottom", QRect(1400, 1000, 120, 24), QRect(1280, 0, 1920, 1080),
         QPoint(1400, 666)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(SearchDialogPosition(c.anchor, dialog, c.screen), c.at);
    }
}

TEST_F(PatientSearchForm, OpensUnderItsFieldFramelessAndOnTop) {
    QPoint at;
    Qt::WindowFlags flags;
    Search([&](TPatientSearchForm& form) {
        at = form.pos();
        flags = form.windowFlags();
        form.Office97Button2->click();
    });
    // The form opens at the field's global bottom-left plus 2 pixels down, the same rule as the
    // "under" case.
    EXPECT_EQ(at, field->mapToGlobal(QPoint(0, field->height() + 2)));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The window type, masked out of the flags, must be exactly Tool.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
}

TEST_F(PatientSearchForm, AKeystrokeThatOvertakesARunningSearchGetsOnlyItsOwnRows) {
    TPatientSearchForm form(dm);
    form.show();
    std::atomic<bool> typed{false};
    {
        // The search for "สม" is held on the worker thread while "ช" is typed.
        StatementHook hook([&form, &typed](const QString& statement) {
            // Only the first "สม" statement is held; the later "สมช" search passes straight
            // through.
            if (!typed && statement.contains(QStringLiteral("'สม%'"))) {
                typed = true;
                QMetaObject::invokeMethod(
                    &form, [&form] { Type(form.SimpleSearChEdit, QStringLiteral("ช")); },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        // The enclosing block ends the hook's life before anything is checked.
        Type(form.SimpleSearChEdit, QStringLiteral("สม"));
    }
    ASSERT_TRUE(typed);
    EXPECT_EQ(form.SimpleSearChEdit->text(), QStringLiteral("สมช"));
    // Only 690000123 matches "สมช", so none of the three rows of the held search may be shown.
    EXPECT_EQ(S(Codes(form).join(',')), "690000123");
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(PatientSearchForm, AFailingSearchShowsItsErrorOnceAndLeavesAnEmptyList) {
    TPatientSearchForm form(dm);
    form.show();
    Type(form.SimpleSearChEdit, QStringLiteral("สม"));
    ASSERT_EQ(form.RowCount(), 3);
    // Renaming the table makes the next search fail; the last line puts the table back.
    db.Exec("rename table patient to patient_away");
    Type(form.SimpleSearChEdit, QStringLiteral("ช"));
    EXPECT_EQ(form.RowCount(), 0);
    EXPECT_FALSE(form.ListLoaded());
    EXPECT_TRUE(form.ChosenHn().isEmpty());
    // One failure must give exactly one message.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("patient"))) << S(messages[0]);
    db.Exec("rename table patient_away to patient");
}

} // namespace
