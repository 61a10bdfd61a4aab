#pragma once

#include <string>

#include "Platform/Base/Error.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

// The text shown when a device's link cannot be opened. The link's road (the device's
// platform) and the error's domain and code pick a hint the user can act on; any other failure
// is shown with the link's own description.
std::string connectionErrorText(const Error& error, const ConnectedDeviceItem& device);

// A start given up because a stop came first (the link or the hub cancelled it): nothing the
// user needs to hear about.
bool isCancellation(const Error& error);

}  // namespace ulvano
