// How the pages place things, in the look's layout words: labels of a size
// and a colour (wrapping in the column, not in a row), spaces, hover texts,
// path fields and the bottom bar. Sizes are points; px() turns them into
// pixels.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "window/look.h"

// A label in the page column: it wraps at the available width. No colour:
// the theme's text colour.
void label(std::string_view text, float size = BODY_TEXT_SIZE, std::optional<ImU32> colour = std::nullopt);
// The same inside a row, where a label does not wrap.
void row_label(std::string_view text, float size = BODY_TEXT_SIZE, std::optional<ImU32> colour = std::nullopt);
// A field caption: the toolkit's strong text (brighter than body text).
void strong_label(std::string_view text);
// The small text style.
void small_label(std::string_view text, ImU32 colour);

// Empty vertical space in the column on top of the ordinary spacing.
void add_space(float points);

// The hover text of the widget placed last, wrapped to a readable width.
void hover_text(std::string_view text);

// The frame padding of a path field's row for as long as it lives: a text
// field is then TEXT_FIELD_HEIGHT high, and the row's buttons share its
// text baseline, so the row is no higher than its widgets.
class FieldRow {
 public:
  FieldRow();
  ~FieldRow();
  FieldRow(const FieldRow&) = delete;
  FieldRow& operator=(const FieldRow&) = delete;
};

// A single-line text field bound to the text, showing the hint while it is
// empty, as wide as the row's available width less `reserve` points (the
// room for the row's small buttons). Placed inside a FieldRow.
void path_field(const char* id, std::string& text, const char* hint, float reserve);

// What a button of the toolkit's default size for this label measures
// (pixels).
ImVec2 default_button_size(const char* label);

// How high a label comes out when it wraps at the width (pixels).
float wrapped_text_height(std::string_view text, float size, float width);

// What a page's column keeps free at its bottom for the bottom bar: the
// bar's row, one big button high (pixels).
float bottom_bar_row_height();

// The height a part of the column that grows with its content may take
// (pixels), so that the bottom bar below it stays whole: its content's
// height, at most `most` (its own greatest height; 0: none of its own) and
// at most what the column has left above the bottom bar's row once `below`
// is placed, but never less than `least` (one line or one row of it).
// `below` is the height of everything the column still places between the
// area and the bar, each with its ordinary spacing; the spacing under the
// area itself is counted here.
float growing_area_height(float content, float most, float below, float least);

// A scroll area of the given height (pixels) at the column's place, as wide
// as the column, scrolling vertically only; the column goes on below it.
class ScrollArea {
 public:
  ScrollArea(const char* id, float height);
  ~ScrollArea();
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;
};

// The page's bottom bar: a child area over the rest of the column (at least
// one row high). A row placed in it sits at the bottom right and runs right
// to left: call place() before each widget with that widget's size (pixels);
// the first widget is at the right edge, each further one left of the one
// before, all centred on the row's height.
class BottomBar {
 public:
  BottomBar(const char* id, float row_height);
  ~BottomBar();
  BottomBar(const BottomBar&) = delete;
  BottomBar& operator=(const BottomBar&) = delete;

  void place(ImVec2 size);

 private:
  float right_ = 0.0f;
  float row_top_ = 0.0f;
  float row_height_ = 0.0f;
};
