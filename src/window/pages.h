// The pages of the setup window, drawn anew every frame from the state.
#pragma once

struct SetupApp;

// Draws the page that `app.page` names into the current ImGui window.
void draw_page(SetupApp& app);
