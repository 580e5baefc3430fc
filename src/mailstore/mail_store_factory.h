// The mail store factory and the process-wide mail system session.
//
// CreateMailStore makes a fresh mail store object of the kind the configuration
// database names (ServerConfig.MailStoreType), for every request and every refresh run.
// The kind is looked up until it is known once, then kept for the life of the process.
// The mail system implementations register their makers at start-up (the factory does
// not know them itself). MailStore::InitializeSession (mail_store.h) opens the session
// that all objects share and UninitializeSession closes it.
//
// Any thread may call CreateMailStore; makers are registered, and the session opened and
// closed, while no request runs.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "mailstore/mail_store_environment.h"
#include "mailstore/mail_store_handle.h"

namespace mailstore {

class MailStore;

enum class MailStoreType : int { kUnknown = -1, kExchange = 0, kNotes = 1, kGroupwise = 2 };

// "Exchange", "Notes" and "Groupwise" without regard to case; kUnknown otherwise.
MailStoreType MailStoreTypeOf(std::u16string_view text);

using MailStoreMaker = std::function<std::unique_ptr<MailStore>(const MailStoreEnvironment&)>;
// The maker of one kind (an empty maker removes it).
void RegisterMailStoreMaker(MailStoreType type, MailStoreMaker maker);

// A new object with count 1; empty for "Notes" and "Groupwise" (no implementation) and
// for an unknown type ("Unknown mail store type" at kLogLevelInfo).
MailStoreHandle CreateMailStore();

// The cached type (kUnknown until one is known); forgetting it makes the next
// CreateMailStore look it up again.
MailStoreType CachedMailStoreType();
void ForgetMailStoreType();

// The session mail store that MailStore::InitializeSession made (empty before and after).
MailStoreHandle SessionMailStore();
// Uninitializes the session mail store (true when there is none), releases it and turns
// the insert throttle off.
bool UninitializeSession();

}  // namespace mailstore
