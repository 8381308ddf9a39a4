#include "window/pages.h"

#include "window/app.h"

// The pages come with their own files.
void draw_page(SetupApp&) {}
