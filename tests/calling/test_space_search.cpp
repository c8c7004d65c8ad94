// Space in the calling panel's HN field: the patient search, then the visit selection, then
// the panel filled from the chosen visit; driven through the real dialogs on the offscreen
// platform.
#include "CallingFixture.h"

#include "ModalWatch.h"
#include "lookup/PatientSearchU.h"
#include "lookup/VNSelectU.h"

#include <QPushButton>

namespace {

class SpaceSearch : public Calling {
protected:
    // Space in the HN field; the search takes the typed name and Enter; the visit list is
    // answered by its OK or its Cancel.
    void Search(Tstart_f& desk, const QString& name, bool chooseVisit) {
        ModalWatch<TPatientSearchForm> search([name](TPatientSearchForm& dialog) {
            dialog.SimpleSearChEdit->setText(name); // Thai text cannot be typed through QTest
            QTest::keyClick(dialog.SimpleSearChEdit, Qt::Key_Return);
        });
        ModalWatch<TVNSelectForm> visits([chooseVisit](TVNSelectForm& dialog) {
            (chooseVisit ? dialog.SeSkinButton2 : dialog.SeSkinButton1)->click();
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
