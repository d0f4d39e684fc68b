#pragma once
// The display configuration kept on disk (keep_config: true), so that a gate
// back from a power cut shows its own theme, logo and banner before the
// controller thinks of sending them again.
#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "records/records.h"

namespace kestrova {

inline constexpr const char* kKeptConfigFileName = "display-config.json";
// A kept record is at most a request body (50 MiB) with its inlined pictures
// (32 MiB, a third more as Base64): anything larger was not written by us.
inline constexpr std::size_t kMaxKeptConfigBytes = 128u << 20;

// The folder for state that outlives the process: the one systemd made for
// the unit ($STATE_DIRECTORY, the first if it names several), else
// $XDG_STATE_HOME/kestrova-display, else the working directory (beside
// config.yaml).
std::string stateDirectory();

class KeptConfig {
 public:
  explicit KeptConfig(std::string directory);

  const std::string& path() const { return path_; }

  // The kept record, or none when nothing is kept yet. A file that cannot be
  // read or is not a valid record is renamed to path() + ".damaged" (a
  // previous one is replaced), with one log line; none then.
  std::optional<ConfigData> load() const;

  // Replaces the kept record as one step: a power cut leaves either the old
  // record or the new one, never a mix. Writes a temporary file beside it,
  // flushes it to the disk, renames it over the record and flushes the folder.
  Status save(const ConfigData& data) const;

 private:
  std::string directory_;
  std::string path_;
};

}  // namespace kestrova
