/*
 * Runs the visit dialog's two reads through TDSDM, with the HN bound as a parameter beside fixed
 * text, and tests whether a visit date falls on a day. Visits fills a packet through
 * QueryMainData. PatientName takes QueryMainValue's single value as text. IsDay compares QDate
 * values directly and parses anything else as text.
 */
#include "lookup/VisitList.h"

#include "data/DSDMu.h"

const QString TVisitList::kVisitStatement = QStringLiteral(
    "select ovst.hn,ovst.vstdate,ovst.vsttime,ovst.vn,ovst.pttype,ovst.pttypeno ,pty.name as "
    "pttypename , vn_stat.remain_money,s.name as spclty_name  from ovst  left outer join "
    "vn_stat on vn_stat.vn=ovst.vn  left outer join pttype pty on pty.pttype=ovst.pttype  left "
    "outer join spclty s on s.spclty = ovst.spclty  where ovst.hn=?  order by ovst.vstdate "
    "desc,ovst.vsttime desc ");

const QString TVisitList::kNameStatement =
    QStringLiteral("select concat(pname,fname,\"  \",lname) as name from patient  where hn=?");

TDataPacket TVisitList::Visits(const QString& hn) {
    TDataPacket visits;
    dm_.QueryMainData(kVisitStatement, visits, {hn});
    return visits;
}

QString TVisitList::PatientName(const QString& hn) {
    return dm_.QueryMainValue(kNameStatement, {hn}).toString();
}

bool TVisitList::IsDay(const QVariant& vstdate, const QDate& day) {
    // A NULL date never matches, so a row without a date is never today.
    if (vstdate.isNull()) {
        return false;
    }
    if (vstdate.typeId() == QMetaType::QDate) {
        return vstdate.toDate() == day;
    }
    // A date-and-time text is cut to its first ten characters. Text that does not parse gives an
    // invalid QDate, which never equals a valid day.
    return QDate::fromString(vstdate.toString().left(10), Qt::ISODate) == day;
}
