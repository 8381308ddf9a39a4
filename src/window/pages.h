// The pages of the setup window, drawn anew every frame from the state.
#pragma once

struct SetupApp;

// Draws the page that `app.page` names into the current ImGui window.
void draw_page(SetupApp& app);

// The setup form (page Form).
void draw_form_page(SetupApp& app);
// The installed-game page (page Installed).
void draw_installed_page(SetupApp& app);
// The progress page (pages Running, Finished and Stopped).
void draw_progress_page(SetupApp& app);
