#include "support/system_powershell.h"

// The program's children inherit the test's SystemRoot and PATH, which
// FakeScene points at the stand-in.
struct SystemPowerShellStandIn::Swap {};

SystemPowerShellStandIn::SystemPowerShellStandIn() = default;
SystemPowerShellStandIn::~SystemPowerShellStandIn() = default;
