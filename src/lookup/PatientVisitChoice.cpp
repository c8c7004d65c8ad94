/*
 * Chains the patient search and the visit dialog on one HN field. Whatever text the field holds
 * once the search closes decides whether the visit list opens, so Cancel over an HN already in the
 * field still opens its visits.
 */
#include "lookup/PatientVisitChoice.h"

#include "data/TextHelpers.h"
#include "lookup/PatientSearchU.h"
#include "lookup/VNSelectU.h"

#include <QLineEdit>

TPatientVisitChoice ChoosePatientAndVisit(TDSDM& dm, QLineEdit* hnField, QWidget* dialogParent,
                                          const std::function<void(const QString& hn)>& searched) {
    ShowPatientSearch(dm, hnField);
    TPatientVisitChoice choice;
    choice.hn = hnField->text();
    if (searched) {
        searched(choice.hn);
    }
    if (!PatientExists(dm, choice.hn)) {
        return choice;
    }
    choice.patient = true;
    hnField->setFocus();
    TVNSelectForm dialog(dm, dialogParent);
    dialog.fHN_ = choice.hn;
    dialog.exec();
    choice.vn = dialog.fVN_.trimmed();
    return choice;
}
