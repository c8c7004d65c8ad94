#pragma once

#include <QString>

// The MOPH sign-in state of the run, one object shared by the windows that sign in and send:
// start-up fills it from today's token row, the sign-in window writes it, the queue alert and
// the summary read it.
struct TMophTokenState {
    QString fuser_moph;     // the MOPH account's login
    QString fpassword_moph; // the password as typed, in memory only
    QString ftoken_moph;    // the access token; empty when none is held

    bool Held() const { return !ftoken_moph.isEmpty(); }
    // A token the services take: 100 characters or more.
    bool Usable() const { return ftoken_moph.size() >= 100; }
};
