// The ring of index unit numbers (1..0xFFFFF, wrapping); the one helper set
// lives in <kestrova/unit_ring.h> and serves the desktop program as well.
#pragma once

#include <kestrova/unit_ring.h>

namespace dunmoro {

using kestrova::UnitCount;
using kestrova::UnitInRange;
using kestrova::UnitNext;
using kestrova::UnitPrev;
using kestrova::UnitValid;

}  // namespace dunmoro
