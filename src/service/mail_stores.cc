/*
 * Passes the registration on to the Exchange mail store.
 */
#include "service/mail_stores.h"

#include "exchange/mail_store_exchange.h"

namespace service {

void RegisterMailStores() { exchange::RegisterExchangeMailStore(); }

}  // namespace service
