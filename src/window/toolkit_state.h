// What the runners set for the portable side of the toolkit.
#pragma once

#include <iterator>

#include "window/toolkit.h"

struct ToolkitFonts {
  // One per entry of FONT_SIZES, in that order; null where none was loaded
  // (ImGui's own font is used then).
  ImFont* fonts[std::size(FONT_SIZES)] = {};
};

void set_toolkit_fonts(const ToolkitFonts& fonts);
void set_ui_scale(float scale);
