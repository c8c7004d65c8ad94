#include "calling/VisitLookups.h"

#include "data/DSDMu.h"
#include "platform/Errors.h"

#include <QRegularExpression>

namespace {

const QString kPatientNameStatement =
    QStringLiteral("select concat(fname,\"  \",lname) as name  from patient where hn=?");

} // namespace

bool TVisitLookups::IsQueueNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    return digits.match(text.trimmed()).hasMatch();
}

QString TVisitLookups::StrictText(const QVariant& value) {
    if (value.isNull()) {
        throw EVarnelError(
            QStringLiteral("Could not convert variant of type (Null) into type (UnicodeString)"));
    }
    return value.toString();
}

QString TVisitLookups::VnOfQueue(qlonglong queue, const QDate& day) {
    return dm_
        .QueryMainValue(QStringLiteral("select vn from ovst where oqueue=? and vstdate=?"),
                        {queue, FormatDateText(QStringLiteral("yyyy-mm-dd"), day)})
        .toString();
}

QString TVisitLookups::HnOfVisit(const QString& vn) {
    return StrictText(dm_.QueryMainValue(QStringLiteral("select hn from ovst where vn=?"), {vn}));
}

qlonglong TVisitLookups::VisitCount(const QString& vn) {
    return dm_.QueryMainValue(QStringLiteral("select count(*) as cc from ovst where vn=? "), {vn})
        .toLongLong();
}

QString TVisitLookups::QueueOfVisitStrict(const QString& vn) {
    return StrictText(dm_.QueryMainValue(
        QStringLiteral("select oqueue from ovst where vn=? order by vn desc limit 1"), {vn}));
}

QString TVisitLookups::HnOfVisitStrict(const QString& vn) {
    return StrictText(dm_.QueryMainValue(
        QStringLiteral("select hn from ovst where vn=? order by vn desc limit 1"), {vn}));
}

QString TVisitLookups::VnOfVisitStrict(const QString& vn) {
    return StrictText(dm_.QueryMainValue(
        QStringLiteral("select vn from ovst where vn=? order by vn desc limit 1"), {vn}));
}

QString TVisitLookups::PatientName(const QString& hn) {
    return dm_.QueryMainValue(kPatientNameStatement, {hn}).toString();
}

QString TVisitLookups::PatientCid(const QString& hn) {
    return dm_.QueryMainValue(QStringLiteral("select cid from patient where hn=?"), {hn})
        .toString();
}
