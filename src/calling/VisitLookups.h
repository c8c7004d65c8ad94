#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

class TDSDM;

// The calling desk's visit lookups: the statements that take a queue number, a VN or an HN to
// the visit's fields. Plain values in and out; the windows decide what to show. The statements
// of one lookup go to the server in one go (events are let run once before them), values passed
// apart from the statement text.
class TVisitLookups {
public:
    explicit TVisitLookups(TDSDM& dm) : dm_(dm) {}

    // A queue number as the desk takes it: one to nine digits (blanks around them allowed).
    static bool IsQueueNumber(const QString& text);

    struct TQueueVisit {
        QString vn;          // empty when no visit that day has the number
        bool hnRead = false; // the visit's HN could be read (no row, a NULL or an error: not)
        QString hn;
    };
    // The first visit the server returns with that queue number on that day, and its HN.
    TQueueVisit VisitOfQueue(qlonglong queue, const QDate& day);

    struct TVisitFields {
        qlonglong count = 0; // visits with the VN
        QVariant queue;      // the rest only when count > 0, as stored (NULL included)
        QVariant hn;
        QVariant vn;
    };
    // The visit with that VN.
    TVisitFields VisitByVn(const QString& vn);

    struct TPatient {
        QString name; // first name, two spaces, last name; empty when the HN has no patient
        QString cid;  // citizen identification number
    };
    TPatient Patient(const QString& hn);
    // The name alone.
    QString PatientName(const QString& hn);

    // The value as text where NULL (or no row) is an error, worded as the operator knows it.
    static QString StrictText(const QVariant& value);

private:
    TDSDM& dm_;
};
