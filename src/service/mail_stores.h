// The mail store implementations the service offers, registered with the factory at
// start-up (the factory itself knows none). Called once, while no request runs.
#pragma once

namespace service {

void RegisterMailStores();

}  // namespace service
