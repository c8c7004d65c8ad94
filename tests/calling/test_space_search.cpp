// Space in the calling panel's HN field: the patient search, then the visit selection, then
// the panel filled from the chosen visit; driven through the real dialogs on the offscreen
// platform.
#include "CallingFixture.h"

#include <QPushButton>
#include <QSpinBox>

namespace {

// Acts on the first modal dialog of the given object name as soon as it is up.
class ModalWatch {
public:
    ModalWatch(const char* name, std::function<void(QWidget&)> action)
        : name_(QString::fromLatin1(name)), action_(std::move(action)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == name_ && modal->isVisible()) {
                timer_.stop();
                done = true;
                action_(*modal);
            }
        });
        timer_.start(20);
    }
    bool done = false;

private:
    QString name_;
    std::function<void(QWidget&)> action_;
    QTimer timer_;
};

class SpaceSearch : public Calling {
protected:
    // Space in the HN field; the search takes the typed name and Enter; the visit list is
    // answered by its OK or its Cancel.
    void Search(Tstart_f& desk, const QString& name, bool chooseVisit) {
        ModalWatch search("PatientSearchForm", [name](QWidget& dialog) {
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("SimpleSearChEdit"));
            ASSERT_NE(edit, nullptr);
            QTest::keyClicks(edit, name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        ModalWatch visits("VNSelectForm", [chooseVisit](QWidget& dialog) {
            auto* button = dialog.findChild<QPushButton*>(
                chooseVisit ? QStringLiteral("SeSkinButton2") : QStringLiteral("SeSkinButton1"));
            ASSERT_NE(button, nullptr);
            button->click();
        });
        desk.panel->HNEdit->setFocus();
        QTest::keyClick(desk.panel->HNEdit, Qt::Key_Space);
        EXPECT_TRUE(search.done);
        EXPECT_TRUE(visits.done);
    }
};

TEST_F(SpaceSearch, ANameAndAVisitChosenFillThePanelAndMoveToTheCallButton) {
    Tstart_f& desk = Desk();
    Search(desk, QStringLiteral("สมชาย"), true);
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "650000012");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "691212000012");
    EXPECT_EQ(S(desk.panel->QEdit->text()), "12");
    EXPECT_EQ(S(desk.panel->dxEdit3->text()), "สมชาย  ใจดี");
    EXPECT_EQ(S(desk.State().CurrentPatientName), "สมชาย  ใจดี");
    EXPECT_EQ(desk.focusWidget(), desk.panel->cxButton_call);
    EXPECT_TRUE(messages.isEmpty()) << S(messages.join('\n'));
}

TEST_F(SpaceSearch, AVisitListCancelledLeavesTheVnEmptyAndTheFocusInTheHnField) {
    Tstart_f& desk = Desk();
    Search(desk, QStringLiteral("มาลี"), false);
    EXPECT_EQ(S(desk.panel->HNEdit->text()), "650000010");
    EXPECT_EQ(S(desk.panel->VNEdit->text()), "");
    EXPECT_EQ(desk.focusWidget(), desk.panel->HNEdit);
    // A call now is about the patient chosen, whole.
    EXPECT_EQ(S(desk.State().CurrentPatientName), "มาลี  ศรีสุข");
    EXPECT_EQ(S(desk.panel->fcid), "1100000000033");
}

} // namespace
