// The new account file checked before it replaces anything: read back from
// its work files by the engine's verifier, which knows the formats on its
// own, and its record count matched against the records converted.
#pragma once

#include "convert/conversion.h"

// After the account files are closed (finish_accounts): verifies the new ZVACTFIL under
// its work name and checks that its primary index, its data file and its
// secondary index each account for exactly the records converted. When not,
// shows "the new ZV ACTFILE did not verify" and a line with the first
// problem, and returns false (the former files are then kept).
bool new_accounts_sound(const Conversion& c);
