#pragma once

#include "board/BoardSettings.h"
#include "board/CallFeed.h"

#include <QString>

#include <chrono>
#include <cstdint>

// A row of the call log as the board reads it.
struct TCallRow {
    std::uint64_t id = 0;
    QString calledAt; // "2026-12-13 09:15:02.123"
    QString point, said, queueNumber, vn, hn;
    qint64 ageMs = 0; // the row's age on the database server's clock
    bool kept = true; // called at or after the cut the screens keep (see TBoardDay)
    std::chrono::steady_clock::time_point readAt;
};

// What the board read of a patient called by name: nothing when the rows were not there.
struct TCallPatient {
    QString firstName, lastName;
    QString title; // the desk's title rule, read only when the board speaks names
};

// A call by name needs its patient's name and the visit's queue number.
bool CalledByName(const TCallRow& row);

// The call as the board shows and says it: no more of the name than names allows, aloud as on
// the screen, and with no name shown, the number. patient and visitQueue count for calls by
// name only.
TBoardCall DescribeCall(const TCallRow& row, const TCallPatient& patient, const QString& visitQueue,
                        TNameMode names);
