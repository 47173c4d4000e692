// The other process of the save lock's tests: takes the lock of the save named by its one
// argument, waiting while someone else holds it, and keeps it until it is killed.
#include <chrono>
#include <string>
#include <thread>

#include "cleaning/file_layer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  const std::size_t cut = path.rfind(varnholt::kFolderSeparator) + 1;  // 0 when there is none
  varnholt::Result<std::unique_ptr<varnholt::Folder>> folder =
      varnholt::PlatformFileSystem().OpenFolder(path.substr(0, cut));
  if (!folder.ok()) return 1;
  for (;;) {
    varnholt::Result<std::unique_ptr<varnholt::SaveLock>> lock =
        folder.value()->LockSave(path.substr(cut));
    if (lock.ok()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (lock.status().kind() != varnholt::ErrorKind::kTaken) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
