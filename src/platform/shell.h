// The desktop shell and the keyboard, as the window and the start-up use
// them.
#pragma once

#include <string>

// Opens the folder in the system's file manager (Explorer: ShellExecuteW
// "open", no owner window, shown normally, inside an apartment-threaded COM
// apartment of the calling thread). The outcome is not reported.
void open_folder(const std::string& folder);

// Whether a Shift key is held down now (GetAsyncKeyState). Always false
// where there is no such query.
bool shift_held();
