/*
 * Builds the spoken call sentences and holds the two SQL statements used by the calling windows;
 * the span from CallByNameSentenceName must stay in step with CallByNameSentence's layout.
 */
#include "calling/Sentences.h"

const QString kTitleStatement = QStringLiteral(
    "select  if(timestampdiff(year,p.birthday,curdate()) <= 15 ,  if(p.sex=1,\"ด.ช.\",\"ด.ญ.\"),"
    "\"คุณ\")as pname_new  from patient p where p.hn=? ");

const QString kDepartmentQueueStatement =
    QStringLiteral("select main_dep_queue from ovst where vn=? ");

QString CallByNameSentence(const QString& title, const QString& name, const QString& servicePoint) {
    return QStringLiteral("ขอเชิญ") + title + name + QStringLiteral(" ") + QStringLiteral("ที่ ") +
           servicePoint + QStringLiteral(" ค่ะ");
}

TThaiSpan CallByNameSentenceName(const QString& title, const QString& name) {
    // The name starts right after "ขอเชิญ" and the title, counted in QString UTF-16 units; for
    // example, title "คุณ" gives a start of 6 + 3 = 9.
    return {QStringLiteral("ขอเชิญ").size() + title.size(), name.size()};
}

QString CallByNumberSentence(const QString& number, const QString& servicePoint) {
    return QStringLiteral("ขอเชิญหมายเลข ") + number + QStringLiteral(" ") + QStringLiteral(" ที่ ") +
           servicePoint + QStringLiteral(" ค่ะ");
}
