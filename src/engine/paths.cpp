#include "engine/paths.h"

// Filled in by the install-paths work; the declarations above are what
// callers rely on.
