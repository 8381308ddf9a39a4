// The setup form: the disc image judged by its size, the optional prototype
// disc, the install folder, the HD texture choices and the gentler mode,
// with Install at the bottom right. The page edits the window state in
// place and keeps nothing of its own.
#include <imgui.h>

#include <limits>
#include <string>

#include "platform/pickers.h"
#include "window/actions.h"
#include "window/app.h"
#include "window/form_rules.h"
#include "window/hd_preset_combo.h"
#include "window/look.h"
#include "window/page_layout.h"
#include "window/pages.h"

namespace {

constexpr const char* DISC_IMAGE_HINT = "USA SLUS-29314 or Europe SLES-57061, .iso";
constexpr const char* PROTOTYPE_HINT = "Nov 2003 prototype (PS2 ALPHA 5170C), for the jet bike";

// Opens the system's file dialog; a cancelled dialog leaves the text alone.
void pick_disc_image(std::string& text, const char* title) {
  if (std::optional<std::string> picked = pick_disc_image_file(title)) text = std::move(*picked);
}

void pick_folder_into(std::string& text, const char* title) {
  if (std::optional<std::string> picked = pick_folder(title)) text = std::move(*picked);
}

void draw_disc_image_row(std::string& text, const char* hint) {
  const FieldRow row;
  path_field("##iso_path", text, hint, TEXT_FIELD_ROW_RESERVE);
  ImGui::SameLine();
  if (button("Browse\u2026##iso_path", px(SMALL_BUTTON_SIZE))) pick_disc_image(text, "Zendrovar disc image");
}

void draw_prototype_row(std::string& prototype_path) {
  const FieldRow row;
  path_field("##prototype_path", prototype_path, PROTOTYPE_HINT, TEXT_FIELD_ROW_RESERVE_TWO_BUTTONS);
  ImGui::SameLine();
  if (button("Browse\u2026##prototype_path", px(SMALL_BUTTON_SIZE))) {
    pick_disc_image(prototype_path, "Prototype disc image");
  }
  ImGui::SameLine();
  if (button("Folder\u2026##prototype_path", px(SMALL_BUTTON_SIZE))) {
    pick_folder_into(prototype_path, "Prototype files folder");
  }
  hover_text("The small copy made by make_prototype_extract.py");
}

void draw_install_folder_row(std::string& text, const char* hint) {
  const FieldRow row;
  path_field("##install_dir", text, hint, TEXT_FIELD_ROW_RESERVE);
  ImGui::SameLine();
  if (button("Browse\u2026##install_dir", px(SMALL_BUTTON_SIZE))) pick_folder_into(text, "Install folder");
}

// The line under the disc row, worked out anew every frame; nothing (and no
// space) while no path is typed.
void draw_disc_check(const DiscCheck& check) {
  if (check.line.empty()) return;
  label(check.line, BODY_TEXT_SIZE, check.colour);
  add_space(8);
}

void draw_installed_here_row(SetupApp& app) {
  ImGui::AlignTextToFramePadding();
  row_label("The game is installed in this folder.", BODY_TEXT_SIZE, OK_GREEN);
  ImGui::SameLine();
  if (button("Its version and updates")) {
    app.page = SetupPage::Installed;
    start_update_check(app);
  }
}

// One control under both labels: a box that dims keeps the focus it had.
void draw_hd_checkbox(SetupApp& app) {
  if (app.integrated_gpu) {
    ImGui::BeginDisabled();
    checkbox("HD textures###hd_textures", app.make_hd);
    ImGui::EndDisabled();
    small_label("Your graphics are built-in, so HD textures are off to keep the game smooth.", TEXT_GREY);
    return;
  }
  checkbox("HD textures (recommended; made on your graphics card, you can play meanwhile)###hd_textures", app.make_hd);
}

void draw_form_preset_choices(HdPreset& hd_preset, const std::optional<GpuInfo>& gpu) {
  draw_hd_preset_choices(hd_preset, gpu);
}

void draw_texture_preset_row(HdPreset& hd_preset, const std::optional<GpuInfo>& gpu) {
  ImGui::AlignTextToFramePadding();
  row_label("Texture preset");
  ImGui::SameLine();
  if (begin_hd_preset_combo("hd_quality", hd_preset, gpu)) {
    draw_form_preset_choices(hd_preset, gpu);
    ImGui::EndCombo();
  }
}

void draw_preset_suggestion(const GpuInfo& gpu) { small_label(hd_preset_suggestion_text(gpu), TEXT_GREY); }

void draw_while_playing_checkbox(bool& hd_while_playing) {
  checkbox("Keep making HD textures while I play", hd_while_playing);
  hover_text(
      "Off: they wait while the game runs and carry on when you close it. On: they carry on, and the game runs a "
      "little slower meanwhile.");
}

void draw_hd_options(SetupApp& app) {
  ImGui::Indent(px(INDENT));
  draw_texture_preset_row(app.hd_preset, app.gpu);
  if (app.gpu) draw_preset_suggestion(*app.gpu);
  draw_while_playing_checkbox(app.hd_while_playing);
  ImGui::Unindent(px(INDENT));
}

void draw_gentle_checkbox(bool& hd_gentle) {
  checkbox("Go easy on my PC (slower)", hd_gentle);
  hover_text(
      "For a PC that restarts, freezes or overheats while it is set up or updated: the build uses half the processor "
      "at a lower priority, and the HD textures are made in short bursts with rests, never at full power for "
      "minutes. Takes about twice as long.");
}

void draw_install_button(bool enabled, SetupApp& app) {
  ImGui::BeginDisabled(!enabled);
  if (accent_button("Install")) start_setup_run(app);
  ImGui::EndDisabled();
}

// The button has a disabled scope of its own, so that a disabled Install
// disables nothing else.
void draw_install_button_row(bool enabled, SetupApp& app) {
  BottomBar bar("##form_bottom", bottom_bar_row_height());
  bar.place(px(BIG_BUTTON_SIZE));
  draw_install_button(enabled, app);
}

// The fields, from the disc image to the tools note, fill the column above
// the Install button. With everything the form can show (mods, a disc line,
// an install in the folder, every HD row) they are taller than the smallest
// window leaves them: then they scroll, and the button stays whole.
void draw_form_fields(SetupApp& app, const DiscCheck& disc) {
  const ScrollArea fields("##form_fields",
                          growing_area_height(std::numeric_limits<float>::max(), 0.0f, 0.0f, px(TEXT_FIELD_HEIGHT)));
  strong_label("Zendrovar disc image");
  draw_disc_image_row(app.iso_path, DISC_IMAGE_HINT);
  add_space(10);
  draw_disc_check(disc);

  if (app.mods) {
    strong_label("Prototype disc image (optional)");
    draw_prototype_row(app.prototype_path);
  }

  add_space(10);
  strong_label("Install folder");
  draw_install_folder_row(app.install_dir, "");
  add_space(10);

  if (is_installed(app)) {
    draw_installed_here_row(app);
    add_space(6);
  }

  draw_hd_checkbox(app);
  if (app.make_hd) draw_hd_options(app);

  draw_gentle_checkbox(app.hd_gentle);
  add_space(6);
  small_label(
      "Missing tools (Git, Python, Visual Studio Build Tools) are installed with winget; Windows may ask for "
      "permission.",
      TEXT_GREY);
}

}  // namespace

void draw_form_page(SetupApp& app) {
  label("Zendrovar Kelvast - PC version", TITLE_TEXT_SIZE, WHITE);
  add_space(4);
  label("Built on your PC from your own disc: nothing of the game is downloaded.", BODY_TEXT_SIZE, TEXT_GREY);
  add_space(20);

  const DiscCheck disc = check_disc_image(app.iso_path);
  draw_form_fields(app, disc);
  draw_install_button_row(install_enabled(disc.passed, app.install_dir), app);
}
