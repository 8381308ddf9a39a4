// The system's own file and folder pickers. Each blocks the calling thread
// until the player closes it and has no owner window. Paths come back as
// UTF-8 text; what cannot be represented becomes U+FFFD.
//
// On Windows these are the system's file-open dialog. Elsewhere they are
// zenity's file selection when zenity is on PATH; without it they give none
// at once.
#pragma once

#include <optional>
#include <string>

// Asks for one disc image: a file dialog with the title and exactly one
// file-type filter, "Disc image", for *.iso. None when cancelled.
std::optional<std::string> pick_disc_image_file(const std::string& title);

// Asks for one folder. None when cancelled.
std::optional<std::string> pick_folder(const std::string& title);
