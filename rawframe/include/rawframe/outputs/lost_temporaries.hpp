#pragma once

// The hidden temporary files that writers of outputs lost mid-write (a
// worker killed, a machine gone) leave beside the outputs, found and removed
// once no writer of the batch is left.

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rawframe {

// A file as it was found: its device and inode.
using found_file = std::pair<dev_t, ino_t>;

// The temporary files of the outputs `names` now in `directory`, by name:
// the running user's own regular files alone, since whoever else may write
// the directory may have put anything at such a name, and it is theirs.
std::map<std::string, found_file> find_temporaries(int directory, const std::vector<std::string>& names);

// Removes those temporary files of `names` in `directory` that are not in
// `earlier` (find_temporaries before the batch began) as the same file: a
// file there before the batch is the user's, whatever its name. A name
// that changes between the look and the removal is at worst removed, never
// followed; what cannot be removed is left.
void remove_lost_temporaries(int directory, const std::vector<std::string>& names,
                             const std::map<std::string, found_file>& earlier);

}  // namespace rawframe
