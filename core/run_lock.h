// One run at a time per output DVI and per font folder.
//
// A run holds an advisory lock (flock) on its output DVI from before the
// file is touched until the run ends, and on each folder that receives its
// font files from the first font file on.  A second run that wants one of
// them says once that it waits and then waits for the first to end.  On a
// file system without locks the run goes on unlocked.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Locks the output DVI `path` (a plain file; it is created empty when it
// does not exist yet).  Nothing is locked for a device, nor again for the
// file the run has locked already.
void lock_output_file(const std::string& path);
// Locks the folders (paths of folders that exist), all of them together
// and in an order that every run shares, so that two runs never wait for
// each other.  A folder named twice, or already locked, is locked once.
void lock_folders(const std::vector<std::string>& folders);
// Ends every lock of the run.
void release_run_locks();

}  // namespace qv
