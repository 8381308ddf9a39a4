// A COM apartment for the system calls that want one on the calling thread
// (the file pickers, the shell's open of a folder).
#pragma once

#include <windows.h>

// The calling thread's COM apartment for one call: apartment-threaded when
// the thread has none yet. Every successful initialisation is paired with
// one uninitialisation, so a thread that had an apartment before keeps it
// and one that had none has none again afterwards. A thread that is already
// multithreaded stays so (the call then runs in that apartment).
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // True when this object's initialisation succeeded and will be undone.
  bool initialised() const { return SUCCEEDED(result_); }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};
