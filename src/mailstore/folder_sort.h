// Ordering of folder lists whose builders number the folders in document order but
// gather them in another order. Stateless; usable from any thread on lists it does not
// share.
#pragma once

#include "mailstore/mail_folder.h"

namespace mailstore {

// Puts the folders in ascending order of the sequence number in their ids (the number
// after the first "-"). Lists numbered 1 to N come out in exactly that order. Whatever
// the ids hold, no folder is lost or duplicated: folders with equal numbers keep their
// relative order, and folders whose id has no sequence number go last in list order.
void SortFoldersBySequence(MailFolderList& folders);

}  // namespace mailstore
