// A headless UI harness for page tests: a Dear ImGui context without a
// window, a fixed display size, and the program's fonts (DejaVu Sans where
// the system has it, else ImGui's own font) at every size of FONT_SIZES,
// built and registered for font_at the way the window runner does. It runs
// frames of the program's central panel and records what each frame shows:
//
// - items: every item with an id (buttons, check boxes, combo boxes, text
//   fields, child areas...), with its rectangle, its label and status flags
//   and whether it was disabled, through ImGui's test-engine hooks (the
//   tests' build of ImGui has them switched on);
// - texts: every line of text painted, read back from the frame's draw
//   lists (each glyph's quad maps back to its character), with its box,
//   colour, font size and window. Labels, notes and hover texts are no items
//   in ImGui, so this is how a test sees them.
//
// Mouse actions go through ImGui's input like a player's: the pointer is
// moved over the item's centre, the button pressed and released over
// frames, and the click acts in its frame. Keys go the same way, through a
// key map like the one a platform backend fills, and the window layer's
// keyboard focus runs around every frame as the window runner runs it. One harness at a time: the font
// registry and the points-to-pixels factor are the window layer's globals.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "window/toolkit.h"

struct SetupApp;

// Points compared and printed in test expectations (ImGui has neither).
inline bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const ImVec2& a, const ImVec2& b) { return !(a == b); }
inline std::ostream& operator<<(std::ostream& out, const ImVec2& v) {
  return out << "(" << v.x << ", " << v.y << ")";
}

struct UiItem {
  ImGuiID id = 0;
  // The visible label (the text before "##"); empty for an item that tells
  // none (a child area, a scroll bar) or that was clipped away.
  std::string label;
  // The whole label the widget was given, its "##" part included.
  std::string full_label;
  ImVec2 min;
  ImVec2 max;
  ImGuiItemStatusFlags status = 0;
  bool disabled = false;
  // The name of the window the item was added to.
  std::string window;

  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f); }
};

// One line of painted text: a run of glyphs on one baseline in one font and
// colour (a wrapped label gives one line per row; blanks between words are
// counted back from the gaps).
struct UiText {
  std::string text;
  // The line's box: from the pen position of its first glyph to the end of
  // its last one, as high as the font.
  ImVec2 min;
  ImVec2 max;
  ImU32 colour = 0;
  // The font's size in pixels.
  float size = 0.0f;
  std::string window;
};

struct UiRect {
  ImVec2 min;
  ImVec2 max;
};

class UiHarness {
 public:
  explicit UiHarness(ImVec2 display = {760, 560}, float scale = 1.0f);
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  // One frame of the program's per-frame update (update_setup_app): the
  // state's own clock, its channels, then draw_page in the central panel.
  void frame(SetupApp& app);
  // One frame of any drawing inside a panel made like the program's.
  void frame(const std::function<void()>& draw);

  // Items of the last frame, in submission order.
  const std::vector<UiItem>& items() const;
  // The last item with this visible label; null when absent.
  const UiItem* find(const std::string& label) const;
  // An item with this label, or a painted line of exactly this text.
  bool shown(const std::string& label) const;
  // An item with this label that is not disabled.
  bool enabled(const std::string& label) const;

  // Clicks the item with the label as a player would, over three frames of
  // the program's update: pointer over its centre, button down, button up.
  // A test failure when no such item is shown.
  void click(SetupApp& app, const std::string& label);
  void click(const std::function<void()>& draw, const std::string& label);
  // Rests the pointer on the item for two frames (a hover text's window is
  // measured in its first frame and shown in the next); then tooltip()
  // gives what it shows.
  void hover(SetupApp& app, const std::string& label);
  void hover(const std::function<void()>& draw, const std::string& label);
  // The pointer away from every window.
  void move_away();

  // Presses and releases a key (with Shift held when asked) over two frames
  // of the program's update: key down, key up. The key acts in the first.
  void press(SetupApp& app, ImGuiKey key, bool shift = false);
  void press(const std::function<void()>& draw, ImGuiKey key, bool shift = false);
  // The label of the item that has the keyboard focus and shows it (the
  // whole label, such as "##iso_path", for an item that shows none); empty
  // when none does.
  std::string focused() const;
  // Whether a text field is being typed into.
  bool typing() const;
  // The id of the item that has the keyboard focus and shows it; 0 when
  // none does. For items that tell no label (a combo box), compare it with
  // id_of.
  ImGuiID focused_id() const;
  // The id of the last item of the last frame placed with exactly this
  // whole label (such as "##hd_quality") outside any pushed id, in whichever
  // area it stands; 0 when none was.
  ImGuiID id_of(const std::string& full_label) const;
  // The painted lines of the hover text shown in the last frame, joined by
  // single blanks (a sentence wrapped at its blanks reads as it was
  // written); empty when none is shown.
  std::string tooltip() const;

  // Painted lines of the last frame: the page's window first, then its child
  // areas, then hover texts and popups, each window's lines in drawing order.
  const std::vector<UiText>& texts() const;
  // The first painted line of exactly this text; null when none.
  const UiText* find_text(const std::string& text) const;
  // The lines of the windows whose name holds the part (child areas are
  // named "<parent>/<id>_<hash>").
  std::vector<UiText> texts_in(const std::string& window_part) const;
  // The box around every vertex painted in exactly this colour in the
  // windows whose name holds the part; none when there is no such vertex.
  // Anti-aliased shapes put their opaque vertices half a pixel inside the
  // shape, so compare such boxes with each other rather than with sizes.
  std::optional<UiRect> painted(ImU32 colour, const std::string& window_part = "") const;
  // Where a child area (by the id given to BeginChild, such as
  // "##progress_bottom") was on the last frame; none when it was not shown.
  std::optional<UiRect> child_rect(const std::string& child_id) const;

  // What the last frame of the program's update asked of the window.
  const FrameContext& requests() const;
  ImGuiContext* context() const;

 private:
  struct State;
  void run_frame(const std::function<void()>& body);
  void press_and_release(const std::function<void()>& frame, const std::string& label);
  void rest_on(const std::function<void()>& frame, const std::string& label);
  void key_down_and_up(const std::function<void()>& frame, ImGuiKey key, bool shift);
  std::unique_ptr<State> state_;
};
