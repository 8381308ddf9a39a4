// How the program ends: on purpose, with its exit code, once its work is
// done. Its threads are brought to rest first (threads.h); whatever they
// were doing ends with the process, and no static object is destroyed under
// a thread that is still at work.
#pragma once

[[noreturn]] void end_process(int exit_code);
