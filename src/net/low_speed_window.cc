// Nothing else may be defined here: a test build links its own copy of this
// file in place of the library's (see low_speed.h).
#include "net/low_speed.h"

#ifndef VORLETS_LOW_SPEED_SECONDS
#define VORLETS_LOW_SPEED_SECONDS 60
#endif

namespace vorlets {

long LowSpeedSeconds() { return VORLETS_LOW_SPEED_SECONDS; }

}  // namespace vorlets
