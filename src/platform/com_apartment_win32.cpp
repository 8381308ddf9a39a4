#include "platform/com_apartment_win32.h"

#include <objbase.h>

ComApartment::ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

// S_FALSE (an apartment of the same kind was there) counts too: every
// successful call needs its own CoUninitialize. RPC_E_CHANGED_MODE (the
// thread is multithreaded) made nothing to undo.
ComApartment::~ComApartment() {
  if (initialised()) CoUninitialize();
}
