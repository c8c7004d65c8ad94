#pragma once

#include <QDate>
#include <QString>
#include <QVariant>

class TDSDM;

// The calling desk's visit lookups: the statements that take a queue number, a VN or an HN to
// the visit's fields. Plain values in and out; the windows decide what to show. Every call
// reaches the server through the data module, values passed apart from the statement text.
class TVisitLookups {
public:
    explicit TVisitLookups(TDSDM& dm) : dm_(dm) {}

    // A queue number as the desk takes it: one to nine digits (blanks around them allowed).
    static bool IsQueueNumber(const QString& text);

    // The VN of the first visit the server returns with that queue number on that day; empty
    // when there is none.
    QString VnOfQueue(qlonglong queue, const QDate& day);
    // The HN of a visit. Strict: no row or a NULL is an error.
    QString HnOfVisit(const QString& vn);
    // How many visits have that VN.
    qlonglong VisitCount(const QString& vn);
    // The visit's queue number, HN and VN as stored. Strict.
    QString QueueOfVisitStrict(const QString& vn);
    QString HnOfVisitStrict(const QString& vn);
    QString VnOfVisitStrict(const QString& vn);

    // First name, two spaces, last name; empty when the HN has no patient.
    QString PatientName(const QString& hn);
    // The patient's citizen identification number; empty when none.
    QString PatientCid(const QString& hn);

    // The value as text where NULL (or no row) is an error, worded as the operator knows it.
    static QString StrictText(const QVariant& value);

private:
    TDSDM& dm_;
};
