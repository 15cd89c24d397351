// Stand-ins until the reservation and charge-mode screens land with their own files; that work
// replaces this file as a whole.
#include "main/app.h"
#include "main/reservation_query.h"

namespace pl {

HWND CreateReservationDialog(MainApp&) { return nullptr; }
HWND CreateChargeModeDialog(MainApp&) { return nullptr; }
HRESULT QueryReservedStart(SYSTEMTIME*) { return E_FAIL; }

}  // namespace pl
