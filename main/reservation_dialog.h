#pragma once
// Reservation dialog 132: the next refresh's date and time, the logon password and the sleep
// choice, kept as two scheduled tasks (main/tasks/). CreateReservationDialog (app.h) opens it.
#include <windows.h>

namespace pl {

// Which parts of the dialog a system and user get.
struct ReservationLayout {
    bool password = false;      // password label and edit
    bool powerNote = false;     // note 1060
    bool passwordNote = false;  // note 1097 (and control 1098 of the XP module)
    bool caution = false;       // caution frame 1096
    bool sameUserNote = false;  // note 1059
    bool disabled = false;      // every entry disabled
    UINT noteIds[2] = {};       // strings of note 1099, joined by a carriage return; none: hidden
};
[[nodiscard]] ReservationLayout ChooseReservationLayout(bool xp, bool windows7, bool administrator, bool limited);

}  // namespace pl
