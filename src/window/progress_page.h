// The progress page of a setup or update run (pages Running, Finished and
// Stopped): what the run is, its stages with their icons, notes and times,
// one progress bar, the failure text and the bottom bar's buttons. What the
// page shows is decided by the plain functions below, which the drawing
// uses and tests call without drawing.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "window/app.h"
#include "window/page_layout.h"

// The buttons of the bottom bar.
enum class PageButton : uint8_t { Cancel, PlayNow, Play, OpenFolder, TryAgain };

const char* page_button_label(PageButton button);

// The page title and the line under it, by page, run kind, mods and
// play_after; empty for the pages this page does not draw.
const char* progress_title(const SetupApp& app);
const char* progress_line(const SetupApp& app);

// The line that names the branch holding the player's own changes.
std::string kept_branch_line(const std::string& branch);

// A running stage's time: "59 s", "1 min 0 s", "62 min 5 s" (no hours).
std::string elapsed_label(uint64_t secs);
// Only a running stage shows its time.
bool shows_elapsed(const StageRow& row);
// White for a stage that runs or has ended, grey for one that waits or is
// skipped.
ImU32 stage_text_colour(StageState state);

// Play now: in a setup run once the HD textures stage has begun making
// textures, while that stage still runs.
bool show_play_now(const SetupApp& app);
const char* play_now_hover_text(bool hd_while_playing);

// The buttons of each bottom row, from the right edge leftwards.
std::vector<PageButton> running_buttons(const SetupApp& app);
std::vector<PageButton> finished_buttons(bool success);
// Those of the page shown; none on the form and the installed page.
std::vector<PageButton> bottom_buttons(const SetupApp& app);

// Try again: the failure text gone, every stage that is not skipped waiting
// again, no game restart and no wait for it, the update rows back in their
// update form in an update, then the run started again.
void try_again(SetupApp& app);

// The page's pieces, each drawn into the current ImGui window at the
// cursor (draw_progress_page itself is declared in pages.h).
void draw_stage_row(const StageRow& row);
void draw_stage_text(const StageRow& row);
void draw_stage_title(const StageRow& row, ImU32 colour);
void draw_stage_elapsed(const StageRow& row);
void draw_error_text(const std::string& text);
void draw_bottom_bar(SetupApp& app);
// The buttons of a bottom row, placed into the bar from its right edge.
void draw_running_buttons(SetupApp& app, BottomBar& bar);
void draw_finished_buttons(SetupApp& app, bool success, BottomBar& bar);
