/*
 * Builds the TBoardCall the feed publishes from a log row: times cut from the row's text
 * timestamp, a steady-clock call time, and for calls by name the shown name and spoken parts
 * matched to the name mode.
 */
#include "board/CallDescription.h"

#include "board/NameMask.h"

#include <algorithm>

bool CalledByName(const TCallRow& row) {
    return row.said == QLatin1String("name");
}

TBoardCall DescribeCall(const TCallRow& row, const TCallPatient& patient, const QString& visitQueue,
                        TNameMode names) {
    TBoardCall call;
    call.id = row.id;
    // "2026-12-13 09:15:02.123" gives at "2026-12-13 09:15:02" and time "09:15:02"; the
    // milliseconds are dropped.
    call.at = row.calledAt.left(10) + QLatin1Char(' ') + row.calledAt.mid(11, 8);
    call.time = row.calledAt.mid(11, 8);
    call.point = row.point;
    call.byName = CalledByName(row);
    // A negative age counts as zero, so a call never lands after the moment its row was read.
    call.calledAt = row.readAt - std::chrono::milliseconds(std::max<qint64>(row.ageMs, 0));
    TSpokenCall& spoken = call.spoken;
    spoken.point = row.point;
    if (!call.byName) {
        // A blank queue number becomes a null string, sent as JSON null and leaving the spoken
        // call empty.
        call.number = row.queueNumber.trimmed().isEmpty() ? QString() : row.queueNumber.trimmed();
        spoken.number = call.number;
        return call;
    }
    call.number = visitQueue.isEmpty() ? QString() : visitQueue;
    call.name = BoardName(patient.firstName, patient.lastName, names);
    // Aloud, no more of the name than the screen shows; with no name shown, the number.
    switch (names) {
    case TNameMode::None:
        spoken.number = call.number;
        break;
    case TNameMode::Masked:
        spoken.byName = true;
        spoken.title = patient.title;
        spoken.name = patient.firstName.trimmed();
        break;
    case TNameMode::Full:
        spoken.byName = true;
        spoken.title = patient.title;
        // First and last name are joined by two spaces; a blank last name leaves the first name
        // alone.
        spoken.name =
            patient.lastName.trimmed().isEmpty()
                ? patient.firstName.trimmed()
                : patient.firstName.trimmed() + QStringLiteral("  ") + patient.lastName.trimmed();
        break;
    }
    return call;
}
