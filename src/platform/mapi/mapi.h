// The entry points of the MAPI layer: COM and MAPI start-up, logon through a profile,
// profile administration, and the helper routines callers use on tables and properties.
// Including this header brings in the types, constants, interfaces and memory calls.
//
// All functions are thread-safe. CoInitializeEx/CoUninitialize and MAPIInitialize/
// MAPIUninitialize only count (there is no COM here); a logon needs MAPI initialised.
#pragma once

#include "platform/mapi/interfaces.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_constants.h"
#include "platform/mapi/mapi_types.h"
#include "platform/mapi/unknown.h"

namespace mapi {

HRESULT CoInitializeEx(void* reserved, ULONG model);
void CoUninitialize();

// Version 0 only (MAPI_E_VERSION otherwise); flags MAPI_NO_COINIT and
// MAPI_MULTITHREAD_NOTIFICATIONS are accepted. A null argument counts as version 0.
HRESULT MAPIInitialize(const MAPIINIT_0* init);
void MAPIUninitialize();
bool MAPIIsInitialized();

// Logs on through a profile (an 8-bit name, see profiles.h); MAPI_EXPLICIT_PROFILE and
// MAPI_EXTENDED are expected, MAPI_LOGON_UI and MAPI_PASSWORD_UI are refused with
// MAPI_E_LOGON_FAILED (no dialogs here).
HRESULT MAPILogonEx(ULONG_PTR ui_param, const char* profile_name, const char* password, ULONG flags,
                    IMAPISession** session);
HRESULT MAPIAdminProfiles(ULONG flags, IProfAdmin** admin);

// Sets the columns, restriction and sort order and reads every row. With `max_rows`
// not 0, a table with more rows answers MAPI_E_TABLE_TOO_BIG.
HRESULT HrQueryAllRows(IMAPITable* table, LPSPropTagArray columns, LPSRestriction restriction, LPSSortOrderSet sort,
                       LONG max_rows, LPSRowSet* rows);
// One property; a missing one answers its error (MAPI_E_NOT_FOUND) and no value.
HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, LPSPropValue* value);
// One property; a problem with it answers the problem's code.
HRESULT HrSetOneProp(IMAPIProp* object, LPSPropValue value);

}  // namespace mapi
