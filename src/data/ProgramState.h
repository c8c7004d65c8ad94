#pragma once

#include "data/MophToken.h"

#include <QString>

// The program-wide values: one object for the whole run, held by the data module and handed to
// whatever needs it. (The HN length lives with the data module too, which sets it first.)
struct TProgramState {
    // The hospital's code (first row of opdconfig), read at start-up.
    QString HospitalCode;
    // First name, two spaces, last name of the patient of the calling panel's last visit
    // lookup; the name an announcement speaks.
    QString CurrentPatientName;
    // Shown in the window title and the status bar.
    int VersionNumber = 0;
    QString VersionText;
    // The MOPH login and access token: today's token row at start-up, then the sign-in.
    TMophTokenState MophToken;
};
