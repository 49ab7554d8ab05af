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
}
