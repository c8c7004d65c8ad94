#pragma once

#include "data/DataPacket.h"

#include <QDate>
#include <QString>
#include <QVariant>

class TDSDM;

// The visit selection dialog's reads, without a window: every visit of one patient, newest
// first, and the patient's name. The HN is a value passed beside the fixed text.
class TVisitList {
public:
    explicit TVisitList(TDSDM& dm) : dm_(dm) {}

    // The visit statement: columns hn, vstdate, vsttime, vn, pttype, pttypeno, pttypename,
    // remain_money and spclty_name; newest date and time first; no row limit.
    static const QString kVisitStatement;
    // The title runs straight into the first name; two spaces before the last name.
    static const QString kNameStatement;

    // Every visit of the patient; throws the database's error when the statement fails.
    TDataPacket Visits(const QString& hn);
    // The patient's name; empty when the HN has no patient (or the name is NULL).
    QString PatientName(const QString& hn);

    // A vstdate value as the packet holds it ("yyyy-mm-dd" text) is that day.
    static bool IsDay(const QVariant& vstdate, const QDate& day);

private:
    TDSDM& dm_;
};
