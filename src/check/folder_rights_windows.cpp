#include "check/folder_rights_windows.h"

#include <windows.h>

namespace velmora::check {

bool FolderGrantsWhatTheServiceDoes(std::uint32_t granted) {
  // GENERIC_WRITE on a folder (how the service opens one to flush it) maps to FILE_GENERIC_WRITE,
  // which also covers adding files and folders; FILE_TRAVERSE is the way into it.
  constexpr ACCESS_MASK kUse = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_TRAVERSE;
  const bool may_remove_files = (granted & DELETE) != 0 || (granted & FILE_DELETE_CHILD) != 0;
  return (granted & kUse) == kUse && may_remove_files;
}

}  // namespace velmora::check
