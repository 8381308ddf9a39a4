// How the installed and the remote version are named to the player: on the
// installed-game page and in the --check output alike.
#pragma once

#include <string>

struct RepoStatus;

// "v1.2.3 (2026-03-07)", "v1.2.3", or for a build without a version number
// "an earlier build (abc1234, 2026-03-07)" / "an earlier build (abc1234)".
std::string local_version_label(const RepoStatus& status);
// "v1.2.4", or the remote commit's hash when it has no version number.
std::string remote_version_label(const RepoStatus& status);
