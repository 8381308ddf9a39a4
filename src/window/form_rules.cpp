/*
 * Judges the disc image at a path by its metadata alone, then turns the verdict into the form's
 * status line, colour and pass flag. install_enabled joins that pass flag with the install folder
 * text; nothing is cached between calls.
 */
#include "window/form_rules.h"

#include <filesystem>
#include <system_error>

#include "platform/os.h"
#include "platform/text.h"
#include "window/look.h"

namespace fs = std::filesystem;

DiscVerdict judge_disc_image(const std::string& iso_path) {
  std::error_code ec;
  const fs::file_status status = fs::status(text_path(iso_path), ec);
  // An empty path becomes NoPath only through this failed or missing status, so a blank field
  // shows no line instead of "file not found".
  if (ec || !fs::exists(status)) return iso_path.empty() ? DiscVerdict::NoPath : DiscVerdict::NotFound;
  // A folder at the path, or anything else that is not a regular file, gets the wrong-size
  // message.
  if (!fs::is_regular_file(status)) return DiscVerdict::WrongSize;
  const uintmax_t size = fs::file_size(text_path(iso_path), ec);
  if (ec) return DiscVerdict::NotFound;
  // Only the exact byte count passes: an image one byte short of either size is WrongSize.
  if (size == USA_DISC_BYTES) return DiscVerdict::Usa;
  if (size == EUROPE_DISC_BYTES) return DiscVerdict::Europe;
  return DiscVerdict::WrongSize;
}

DiscCheck disc_check_of(DiscVerdict verdict) {
  switch (verdict) {
    case DiscVerdict::NoPath:
      return {verdict, "", 0, false};
    case DiscVerdict::NotFound:
      return {verdict, "file not found", ERROR_RED, false};
    case DiscVerdict::Usa:
      return {verdict, "the USA release (its checksum is checked by the setup)", OK_GREEN, true};
    case DiscVerdict::Europe:
      return {verdict, "the European release (SLES-57061): experimental, the game is made for the USA disc", OK_GREEN,
              true};
    case DiscVerdict::WrongSize:
      break;
  }
  return {DiscVerdict::WrongSize,
          "not the size of the USA release (SLUS-29314) or the European one (SLES-57061): only those discs work",
          ERROR_RED, false};
}

bool install_enabled(bool disc_passed, const std::string& install_dir) {
  return disc_passed && !trim_unicode(lossy_utf8(install_dir)).empty();
}
