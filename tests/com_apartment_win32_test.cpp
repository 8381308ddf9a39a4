// The COM apartment that the pickers and the shell's open of a folder make
// around their calls: made for the call and given back, and the apartment of
// a caller that had one kept as it was.
#include "platform/com_apartment_win32.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <thread>

namespace {

// Runs the body on a new thread, so that no COM state stays with the test's
// own thread.
void on_fresh_thread(const std::function<void()>& body) { std::thread(body).join(); }

// What an attempt to make the thread multithreaded says of its apartment
// now: RPC_E_CHANGED_MODE while it is apartment-threaded, S_OK when it has
// none, S_FALSE when it is multithreaded already. Undone again at once.
HRESULT probe_multithreaded() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr;
}

TEST(ComApartment, MadeForTheCallAndGivenBack) {
  on_fresh_thread([] {
    {
      const ComApartment apartment;
      EXPECT_TRUE(apartment.initialised());
      EXPECT_EQ(apartment.result(), S_OK);
      EXPECT_EQ(probe_multithreaded(), RPC_E_CHANGED_MODE);
    }
    EXPECT_EQ(probe_multithreaded(), S_OK);
  });
}

TEST(ComApartment, AnApartmentOfTheCallerIsKept) {
  on_fresh_thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      const ComApartment apartment;
      EXPECT_EQ(apartment.result(), S_FALSE);
    }
    EXPECT_EQ(probe_multithreaded(), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_EQ(probe_multithreaded(), S_OK);
  });
}

TEST(ComApartment, AMultithreadedCallerStaysSo) {
  on_fresh_thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      const ComApartment apartment;
      EXPECT_FALSE(apartment.initialised());
      EXPECT_EQ(apartment.result(), RPC_E_CHANGED_MODE);
    }
    EXPECT_EQ(probe_multithreaded(), S_FALSE);
    CoUninitialize();
  });
}

}  // namespace
