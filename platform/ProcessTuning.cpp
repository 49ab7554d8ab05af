#include "platform/ProcessTuning.h"

#include <malloc.h>

#include <cstdlib>

void TuneProcess()
{
    // glibc gives each thread that allocates an arena of its own, and each
    // keeps the pages it once touched. The capture's few streaming threads
    // allocate little, and only while a buffer is passed on: two arenas
    // serve them without contention and keep the resident set small. A
    // MALLOC_ARENA_MAX set by the user is left as it is.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);

    // The level meter repaints a few columns of the window 25 times a
    // second. With shared-memory images Qt's X11 backend waits for the X
    // server to have read the last image before it paints the same place
    // again, a round trip on every tick; plain image requests need none,
    // and for a window this small they are cheap. A QT_XCB_NO_MITSHM set by
    // the user is left as it is.
    setenv("QT_XCB_NO_MITSHM", "1", 0);
}
