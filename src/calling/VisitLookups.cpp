/*
 * Maps a queue number and day, a VN, or an HN to visit and patient fields by running parameterised
 * statements through the data module's main reads. Each lookup gathers its statements inside one
 * QueryMainReads callback that fills a local result, which is then returned by value; PatientName
 * alone uses a single QueryMainValue. Nothing is kept between calls beyond the data module
 * reference.
 */
#include "calling/VisitLookups.h"

#include "data/DSDMu.h"
#include "platform/Errors.h"

#include <QRegularExpression>

namespace {

// Shared by Patient and PatientName so both give the same name text.
const QString kPatientNameStatement =
    QStringLiteral("select concat(fname,\"  \",lname) as name  from patient where hn=?");

} // namespace

bool TVisitLookups::IsQueueNumber(const QString& text) {
    // Trimming comes first, so " 42 " passes; a sign, a tenth digit or an empty text fails.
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

TVisitLookups::TQueueVisit TVisitLookups::VisitOfQueue(qlonglong queue, const QDate& day) {
    TQueueVisit visit;
    const QString date = FormatDateText(QStringLiteral("yyyy-mm-dd"), day);
    dm_.QueryMainReads([&](TDSDM::TReads& reads) {
        visit.vn = reads
                       .Value(QStringLiteral("select vn from ovst where oqueue=? and vstdate=?"),
                              {queue, date})
                       .toString();
        // StrictText throws on a NULL, so an unknown VN leaves hnRead false and hn empty rather
        // than an empty HN being taken as read.
        try {
            visit.hn = StrictText(
                reads.Value(QStringLiteral("select hn from ovst where vn=?"), {visit.vn}));
            visit.hnRead = true;
        } catch (const std::exception&) {
            // the caller leaves its HN as it was
        }
    });
    return visit;
}

TVisitLookups::TVisitFields TVisitLookups::VisitByVn(const QString& vn) {
    TVisitFields fields;
    dm_.QueryMainReads([&](TDSDM::TReads& reads) {
        fields.count =
            reads.Value(QStringLiteral("select count(*) as cc from ovst where vn=? "), {vn})
                .toLongLong();
        // The three column reads run only when the VN exists; otherwise they stay invalid
        // QVariants.
        if (fields.count > 0) {
            fields.queue = reads.Value(
                QStringLiteral("select oqueue from ovst where vn=? order by vn desc limit 1"),
                {vn});
            fields.hn = reads.Value(
                QStringLiteral("select hn from ovst where vn=? order by vn desc limit 1"), {vn});
            fields.vn = reads.Value(
                QStringLiteral("select vn from ovst where vn=? order by vn desc limit 1"), {vn});
        }
    });
    return fields;
}

TVisitLookups::TPatient TVisitLookups::Patient(const QString& hn) {
    TPatient patient;
    dm_.QueryMainReads([&](TDSDM::TReads& reads) {
        patient.name = reads.Value(kPatientNameStatement, {hn}).toString();
        patient.cid =
            reads.Value(QStringLiteral("select cid from patient where hn=?"), {hn}).toString();
    });
    return patient;
}

QString TVisitLookups::PatientName(const QString& hn) {
    return dm_.QueryMainValue(kPatientNameStatement, {hn}).toString();
}
