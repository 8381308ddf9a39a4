/*
 * Names the installed and the remote version from a RepoStatus: "v" plus the version number when
 * known, otherwise the commit hash, with the date where one is set.
 */
#include "window/version_labels.h"

#include "engine/git.h"

std::string local_version_label(const RepoStatus& status) {
  if (!status.local_version.empty()) {
    if (status.local_date.empty()) return "v" + status.local_version;
    return "v" + status.local_version + " (" + status.local_date + ")";
  }
  // With no date the parentheses hold only the hash, with no stray comma.
  const std::string date = status.local_date.empty() ? std::string() : ", " + status.local_date;
  return "an earlier build (" + status.local_hash + date + ")";
}

std::string remote_version_label(const RepoStatus& status) {
  if (!status.remote_version.empty()) return "v" + status.remote_version;
  return status.remote_hash;
}
