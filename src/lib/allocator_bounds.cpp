#include "lib/allocator_bounds.h"

#include <malloc.h>

namespace tarnwick::app {

// Each thread that allocates gets an arena of its own, up to eight a core, and a status of a
// large tree spreads its work over dozens of them. The command pool's trim hands back the
// free pages inside an arena but not its free top, which goes back only past the trim
// threshold, and glibc raises that threshold to twice the largest mapped block freed. A few
// arenas and both thresholds fixed keep a long-running window from holding what its largest
// read once needed, for a few page faults more on large writes.
void bound_the_allocator() {
  ::mallopt(M_ARENA_MAX, 4);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace tarnwick::app
