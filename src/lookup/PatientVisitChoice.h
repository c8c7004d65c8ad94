#pragma once

#include <QString>

#include <functional>

class QLineEdit;
class QWidget;
class TDSDM;

// What the operator chose through an HN field's Space: the patient, then one of his visits.
struct TPatientVisitChoice {
    QString hn;           // the HN field's text after the search
    bool patient = false; // the HN is a patient's: the visit list was shown
    QString vn;           // the visit chosen, blanks removed; empty when none was
};

// The patient search under hnField (it writes the chosen HN there), then, when the HN field
// holds a patient's HN, the patient's visit list, modal over dialogParent. searched is called
// with the HN field's text as soon as the search has closed, before anything else is read.
TPatientVisitChoice
ChoosePatientAndVisit(TDSDM& dm, QLineEdit* hnField, QWidget* dialogParent,
                      const std::function<void(const QString& hn)>& searched = {});
