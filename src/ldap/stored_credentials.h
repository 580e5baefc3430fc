// The decoder of the simple bind's stored DN and password: the installation's cipher of
// the stored credentials (as quillet-dbauth --directory writes them), giving UTF-8 text.
// Made on the start-up thread; the decoder it returns is used there.
#pragma once

#include "ldap/directory_settings.h"

namespace directory {

// A decoder over the installation's cipher settings; one that always fails (with a log
// line) when they cannot be read.
CredentialDecoder StoredCredentialDecoder();

}  // namespace directory
