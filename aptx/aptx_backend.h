// The decoder library: libfreeaptx, or libopenaptx, which has the same API under another header.
// Neither header declares C linkage itself.
#pragma once

extern "C" {
#if defined(APTX_USE_OPENAPTX)
#include <openaptx.h>
#else
#include <freeaptx.h>
#endif
}
