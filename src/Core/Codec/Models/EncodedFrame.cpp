/*
 * Host timestamps come straight from the platform clock, in nanoseconds.
 */
#include "Core/Codec/Models/EncodedFrame.h"

#include "Platform/Clock/Clock.h"

namespace ulvano {

std::uint64_t EncodedFrame::mach_absolute_time_to_nanoseconds() { return hostTimeNs(); }

}  // namespace ulvano
