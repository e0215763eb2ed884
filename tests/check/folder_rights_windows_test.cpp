// The rights a data folder must grant the service's account, as the Windows permission sets of
// the folder dialog grant them (icacls's letters in brackets).
#include "check/folder_rights_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace velmora::check {
namespace {

TEST(FolderRights, ModifyIsEnoughAndWriteWithoutModifyIsNot) {
  constexpr ACCESS_MASK kReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;  // (RX)
  constexpr ACCESS_MASK kModify = kReadAndExecute | FILE_GENERIC_WRITE | DELETE;     // (M)
  const struct Case {
    const char* name;
    ACCESS_MASK granted;
    bool enough;
  } cases[] = {
      {"full control (F)", FILE_ALL_ACCESS, true},
      {"modify (M)", kModify, true},
      {"read, execute, write and delete-child",
       kReadAndExecute | FILE_GENERIC_WRITE | FILE_DELETE_CHILD, true},
      {"read, execute and write (RX,W): no file can be moved or deleted",
       kReadAndExecute | FILE_GENERIC_WRITE, false},
      {"modify without write attributes: the folder cannot be opened to flush it",
       kModify & ~FILE_WRITE_ATTRIBUTES, false},
      {"modify without traverse", kModify & ~FILE_TRAVERSE, false},
      {"read and execute (RX)", kReadAndExecute, false},
      {"nothing", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderGrantsWhatTheServiceDoes(c.granted), c.enough) << c.name;
  }
}

}  // namespace
}  // namespace velmora::check
