#pragma once

#include "thai/ThaiFrontEnd.h"

#include <QString>

// The two spoken sentences of a call, and the title rule, in one place for every window that
// calls patients.

// "ขอเชิญ" + title + name + " ที่ " + service point + " ค่ะ": the title runs straight into
// the name, which holds two spaces between first and last name.
QString CallByNameSentence(const QString& title, const QString& name, const QString& servicePoint);
// Where the name stands in that sentence, for the Thai reader to read it as a name.
TThaiSpan CallByNameSentenceName(const QString& title, const QString& name);

// "ขอเชิญหมายเลข " + number + "  ที่ " + service point + " ค่ะ": two spaces after the number.
QString CallByNumberSentence(const QString& number, const QString& servicePoint);

// The patient's title by age and sex, worked out by the database server on its own date:
// "ด.ช." for a boy of at most 15 completed years, "ด.ญ." for any other child of at most 15
// (sex not recorded included), "คุณ" otherwise and when no birthday is recorded; no row for an
// unknown HN. One value: the HN.
extern const QString kTitleStatement;

// The visit's department queue number. One value: the VN.
extern const QString kDepartmentQueueStatement;
