// The visit selection dialog on the real server through Qt's offscreen platform: the list of a
// patient's visits newest first with today's dates marked, OK and Cancel with what they hand
// back, the day box, a patient without visits, an HN that is data, and a failing statement.
#include "../data/DsdmFixture.h"

#include "lookup/VNSelectU.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// This patient has four visits; the other patient's visit today must never show.
const QString kHn = QStringLiteral("650000012");

class VNSelect : public DsdmTest {
protected:
    void SetUp() override {
        DsdmTest::SetUp();
        db.Exec("insert into patient (hn, pname, fname, lname) values "
                "('650000012', 'นาย', 'สมชาย', 'ใจดี'), ('650000013', 'นาง', 'มาลี', 'ศรีสุข')");
        // These lookup tables supply the pttype and department names shown in columns 4 and 6.
        db.Exec("insert into pttype (pttype, name) values ('10', 'ชำระเงินเอง'), ('89', 'บัตรทอง')");
        db.Exec("insert into spclty (spclty, name) values ('01', 'อายุรกรรม'), ('02', 'ศัลยกรรม')");
        // Stored out of order: the list's order is the statement's.
        db.Exec("insert into ovst (vn, hn, vstdate, vsttime, pttype, pttypeno, spclty) values "
                "('V-YESTERDAY', '650000012', curdate() - interval 1 day, '09:00:00', '10', "
                "'', '02'),"
                "('V-TODAY-0800', '650000012', curdate(), '08:00:00', '89', 'UC123', '01'),"
                "('V-LASTMONTH', '650000012', curdate() - interval 30 day, '13:00:00', NULL, "
                "NULL, NULL),"
                "('V-TODAY-1030', '650000012', curdate(), '10:30:00', '89', 'UC123', '02'),"
                "('V-OTHER', '650000013', curdate(), '07:00:00', '89', '', '01')");
        // Only two visits have a row here. The 150.50 in column 7 comes from V-TODAY-0800.
        db.Exec("insert into vn_stat (vn, hn, remain_money) values ('V-TODAY-0800', "
                "'650000012', 150.50), ('V-YESTERDAY', '650000012', 0)");
    }

    // Shows the dialog modally for hn and runs action on it once its list is loaded; the
    // dialog is closed after a while if the action left it open. Returns the modal result.
    int Run(TVNSelectForm& form, const QString& hn,
            const std::function<void(TVNSelectForm&)>& action) {
        // fHN_ is set before exec because the list is loaded for the HN once the form is shown.
        form.fHN_ = hn;
        QTimer watch;
        watch.setInterval(10);
        // The timer polls every 10 ms until the form is both visible and loaded, then stops so the
        // action runs once.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (form.isVisible() && form.Loaded()) {
                watch.stop();
                action(form);
            }
        });
        watch.start();
        // If the action leaves the form open, done(-1) ends exec after 10 s with -1 instead of
        // letting the test hang. The form as context drops this timer if the form goes first.
        QTimer::singleShot(10000, &form, [&form] { form.done(-1); });
        return form.exec();
    }

    static QVariant Cell(TVNSelectForm& form, int row, int column, int role = Qt::DisplayRole) {
        const QAbstractItemModel* model = form.dxDBGrid1->model();
        return model->data(model->index(row, column), role);
    }

    static void SelectRow(TVNSelectForm& form, int row) {
        form.dxDBGrid1->setCurrentIndex(form.dxDBGrid1->model()->index(row, 0));
    }
};

TEST_F(VNSelect, ListsThePatientsVisitsNewestFirstWithTodaysDatesInBlue) {
    TVNSelectForm form(dm);
    EXPECT_EQ(S(form.windowTitle()), "Select Visit Number");
    EXPECT_FALSE(form.VisitInDayCheck->isChecked());
    QStringList captions;
    for (int column = 0; column < form.dxDBGrid1->model()->columnCount(); ++column) {
        captions << form.dxDBGrid1->model()->headerData(column, Qt::Horizontal).toString();
    }
    EXPECT_EQ(captions, (QStringList{"ลำดับ", "วันที่", "vsttime", "pttype", "pttypename", "pttypeno",
                                     "แผนก", "ค้างชำระ"}));

    // The expected order is today 10:30, today 08:00, yesterday, last month: newest date first,
    // then later time first within a day.
    const int result = Run(form, kHn, [](TVNSelectForm& shown) {
        EXPECT_EQ(shown.size(), QSize(744, 444));
        EXPECT_EQ(shown.focusWidget(), shown.dxDBGrid1);
        EXPECT_EQ(S(shown.SeSkinEdit2->text()), "650000012");
        EXPECT_EQ(S(shown.SeSkinEdit1->text()), "นายสมชาย  ใจดี");
        // The footer shows the row count, 4, since V-OTHER belongs to the other patient.
        EXPECT_EQ(S(shown.dxDBGrid1Footer->text()), "4");

        // Running number and time, top to bottom; only today's date cells are blue.
        const QAbstractItemModel* model = shown.dxDBGrid1->model();
        ASSERT_EQ(model->rowCount(), 4);
        const struct {
            const char* time;
            bool today;
        } rows[] = {
            {"10:30:00", true}, {"08:00:00", true}, {"09:00:00", false}, {"13:00:00", false}};
        for (int row = 0; row < 4; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(Cell(shown, row, 0).toInt(), row + 1);
            EXPECT_EQ(S(Cell(shown, row, 2).toString()), rows[row].time);
            const QVariant brush = Cell(shown, row, 1, Qt::BackgroundRole);
            // Only column 1 has a background, and only on today's rows; every other cell's
            // background role is invalid.
            EXPECT_EQ(brush.isValid() && brush.value<QBrush>().color() == QColor(Qt::blue),
                      rows[row].today);
            for (int other : {0, 2, 3, 4, 5, 6, 7}) {
                EXPECT_FALSE(Cell(shown, row, other, Qt::BackgroundRole).isValid());
            }
        }
        // The joined fields of one visit; a visit without them shows empty cells.
        EXPECT_EQ(S(Cell(shown, 1, 3).toString()), "89");
        EXPECT_EQ(S(Cell(shown, 1, 4).toString()), "บัตรทอง");
        EXPECT_EQ(S(Cell(shown, 1, 5).toString()), "UC123");
        EXPECT_EQ(S(Cell(shown, 1, 6).toString()), "อายุรกรรม");
        EXPECT_EQ(S(Cell(shown, 1, 7).toString()), "150.50");
        for (int column = 3; column <= 7; ++column) {
            // Row 3 is V-LASTMONTH. Its NULL fields and missing vn_stat row give invalid values,
            // not empty strings.
            EXPECT_FALSE(Cell(shown, 3, column).isValid()) << column;
        }
        const QDate lastMonth = QDate::currentDate().addDays(-30);
        // Dates read dd/MM/yyyy with 543 added to the year.
        EXPECT_EQ(S(Cell(shown, 3, 1).toString()),
                  S(QStringLiteral("%1/%2/%3")
                        .arg(lastMonth.day(), 2, 10, QLatin1Char('0'))
                        .arg(lastMonth.month(), 2, 10, QLatin1Char('0'))
                        .arg(lastMonth.year() + 543)));
        // SeSkinButton1 closes the form as Rejected.
        shown.SeSkinButton1->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(VNSelect, OkHandsBackTheCurrentRowsVnAndCancelAnEmptyOne) {
    const struct {
        const char* name;
        std::function<void(TVNSelectForm&)> action;
        int result;
        const char* vn;
    } cases[] = {
        {"OK on the first row", [](TVNSelectForm& f) { f.SeSkinButton2->click(); },
         QDialog::Accepted, "V-TODAY-1030"},
        {"OK on an earlier day",
         [](TVNSelectForm& f) {
             SelectRow(f, 2);
             f.SeSkinButton2->click();
         },
         QDialog::Accepted, "V-YESTERDAY"},
        {"Enter in the grid",
         [](TVNSelectForm& f) {
             QTest::keyClick(f.dxDBGrid1, Qt::Key_Down);
             QTest::keyClick(f.dxDBGrid1, Qt::Key_Return);
         },
         QDialog::Accepted, "V-TODAY-0800"},
        {"Cancel",
         [](TVNSelectForm& f) {
             SelectRow(f, 1);
             f.SeSkinButton1->click();
         },
         QDialog::Rejected, ""},
        {"Escape in the grid",
         [](TVNSelectForm& f) { QTest::keyClick(f.dxDBGrid1, Qt::Key_Escape); }, QDialog::Rejected,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVNSelectForm form(dm);
        form.fVN_ = QStringLiteral("stale");
        EXPECT_EQ(Run(form, kHn, c.action), c.result);
        EXPECT_EQ(S(form.fVN_), c.vn);
    }
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(VNSelect, TheDayBoxTakesOnlyTodaysVisits) {
    TVNSelectForm form(dm);
    bool stayedOpen = false;
    const int result = Run(form, kHn, [&](TVNSelectForm& shown) {
        // With the box ticked, yesterday's row is refused with one message, the form stays open
        // and fVN_ stays empty. Today's row 1 is then accepted.
        shown.VisitInDayCheck->setChecked(true);
        SelectRow(shown, 2);
        shown.SeSkinButton2->click();
        EXPECT_EQ(messages, QStringList{"Invalid vn selected"});
        stayedOpen = shown.isVisible();
        EXPECT_TRUE(shown.fVN_.isEmpty());
        SelectRow(shown, 1);
        shown.SeSkinButton2->click();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(S(form.fVN_), "V-TODAY-0800");
    EXPECT_EQ(messages.size(), 1);
}

TEST_F(VNSelect, AnHnWithoutVisitsGivesAnEmptyListAndAnEmptyVn) {
    // No patient, a patient without visits, and HNs that are data: quotes never change the
    // statement, so each finds nothing and raises no error.
    for (const QString& hn :
         {QStringLiteral("777"), QStringLiteral("650000099"),
          QStringLiteral("650000012\" or \"\"=\""), QStringLiteral("650000012' or '1'='1"),
          QStringLiteral("650000012\\' or 1=1 -- ")}) {
        SCOPED_TRACE(S(hn));
        TVNSelectForm form(dm);
        const int result = Run(form, hn, [](TVNSelectForm& shown) {
            EXPECT_EQ(shown.dxDBGrid1->model()->rowCount(), 0);
            EXPECT_EQ(S(shown.dxDBGrid1Footer->text()), "0");
            EXPECT_EQ(S(shown.SeSkinEdit1->text()), "");
            // OK on an empty list still accepts, handing back an empty VN.
            shown.SeSkinButton2->click();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(S(form.fVN_), "");
    }
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    // With the day box ticked an empty list is not today's.
    TVNSelectForm form(dm);
    // With the box ticked, OK on an empty list is refused and the form stays open, so Cancel has
    // to close it.
    const int result = Run(form, QStringLiteral("777"), [](TVNSelectForm& shown) {
        shown.VisitInDayCheck->setChecked(true);
        shown.SeSkinButton2->click();
        EXPECT_TRUE(shown.isVisible());
        shown.SeSkinButton1->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // This is the only message of the whole test; the loop above raised none.
    EXPECT_EQ(messages, QStringList{"Invalid vn selected"});
}

TEST_F(VNSelect, AFailingStatementIsReportedOnceAndLeavesNothingStale) {
    TVNSelectForm form(dm);
    // The same form is shown twice, so the first run fills every field that the second must clear.
    Run(form, kHn, [](TVNSelectForm& shown) {
        EXPECT_EQ(shown.dxDBGrid1->model()->rowCount(), 4);
        shown.SeSkinButton1->click();
    });
    ASSERT_TRUE(messages.isEmpty()) << S(messages.join('\n'));

    // Shown again once the visit statement fails: the earlier list and fields are gone.
    db.Exec("drop table vn_stat");
    const int result = Run(form, kHn, [](TVNSelectForm& shown) {
        EXPECT_EQ(shown.dxDBGrid1->model()->rowCount(), 0);
        EXPECT_EQ(S(shown.dxDBGrid1Footer->text()), "0");
        EXPECT_EQ(S(shown.SeSkinEdit1->text()), "");
        EXPECT_EQ(S(shown.SeSkinEdit2->text()), "");
        shown.SeSkinButton2->click();
    });
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("vn_stat"))) << S(messages.first());
    // OK still accepts after the failure and hands back an empty VN.
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(S(form.fVN_), "");
}

} // namespace
