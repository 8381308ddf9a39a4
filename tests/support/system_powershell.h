// Lets the real program, started by a test as a separate process, reach the
// PowerShell stand-in (zkv-fake) that runs the repository's scripts.
//
// Natively the program's children find the stand-in through the SystemRoot
// and PATH that FakeScene gives the test process, which the program
// inherits: nothing to do. Wine gives every new process its own SystemRoot,
// so under Wine the prefix's own powershell.exe (a stub that does nothing)
// is replaced by zkv-fake for the object's life and put back afterwards. The
// replacement is atomic both ways, so a program that other tests start at
// the same time always finds a PowerShell there; one process at a time may
// hold it; and an original that a killed test left aside is put back by the
// next holder. On a real Windows nothing is replaced and the helper is not
// available. A test program that names it holds the ctest lock
// "system_powershell" (tests/CMakeLists.txt).
#pragma once

#include <memory>
#include <string>

class SystemPowerShellStandIn {
 public:
  SystemPowerShellStandIn();
  ~SystemPowerShellStandIn();
  SystemPowerShellStandIn(const SystemPowerShellStandIn&) = delete;
  SystemPowerShellStandIn& operator=(const SystemPowerShellStandIn&) = delete;

  // Whether the program's children reach zkv-fake as PowerShell now.
  bool available() const { return why_not_.empty(); }
  // Why not, for a skip or failure message.
  const std::string& why_not() const { return why_not_; }

 private:
  std::string why_not_;
  struct Swap;
  std::unique_ptr<Swap> swap_;
};
