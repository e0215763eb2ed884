// Whether what a data folder grants the service's account covers what the service does in it.
#pragma once

#include <cstdint>

namespace velmora::check {

// `granted` is the folder's access mask for the account. The service lists the folder, reads and
// creates files and folders in it, opens the folder itself for writing to flush it, and renames and
// deletes the files it holds: that takes delete on each file (which the files inherit from the
// folder) or delete-child on the folder. So Read and Write alone fall short; Modify is enough.
bool FolderGrantsWhatTheServiceDoes(std::uint32_t granted);

}  // namespace velmora::check
