// A save on a slow disk, for a run long enough to watch the window through: every block
// read, the backup and the flush of the cleaned copy hold the run's thread, as they do on
// a slow disk, with no log line for most of the run.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cleaning/testing/memory_file_system.h"

namespace varnholt::testing {

// Puts at path a save of about a MiB with two broken spawn sections, its first line and its
// last section, and slows fs down; the run takes about a second.
inline void PutSlowSave(MemoryFileSystem& fs, const std::string& path) {
  std::string save = "[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=01\r\n\r\n";
  for (int i = 0; i < 20000; ++i) {
    save += "[WORLDCHAR c_man]\r\nSERIAL=0" + std::to_string(100000 + i) + "\r\nP=1,2,3\r\n\r\n";
  }
  save += "[WORLDITEM I_WORLDGEM_BIT]\r\nSERIAL=02\r\n\r\n[EOF]\r\n";
  fs.Put(path, std::move(save));
  fs.set_max_read(64 << 10);  // some twenty blocks
  fs.hook = [](Op op, const std::string&) {
    using std::chrono::milliseconds;
    if (op == Op::kRead) std::this_thread::sleep_for(milliseconds(15));
    if (op == Op::kBackup || op == Op::kSync) std::this_thread::sleep_for(milliseconds(300));
    return Status{};
  };
}

// The log of a run of that save, as UTF-8.
inline std::vector<std::string> SlowSaveLog() {
  return {"Удалён старый sphereworld.bak",
          "Создан sphereworld.bak",
          "Проверка... Ждите...",
          "Найден spawn в строка [1]: удалён.",
          "Найден spawn в строка [80004]: удалён.",
          "Выполнено.",
          "Всего битых: 2"};
}

// The slow save, with a previous backup beside it, read slowly enough (well over a second,
// from some 0.3 s after the start) that a stop asked for half a second after the start finds
// the run still reading. What a stop must leave: these files as they are.
inline FileMap PutStoppableSave(MemoryFileSystem& fs, const std::string& path,
                                const std::string& backup) {
  PutSlowSave(fs, path);
  fs.Put(backup, "the backup of the run before");
  fs.hook = [](Op op, const std::string&) {
    using std::chrono::milliseconds;
    if (op == Op::kRead) std::this_thread::sleep_for(milliseconds(70));
    if (op == Op::kBackup || op == Op::kSync) std::this_thread::sleep_for(milliseconds(300));
    return Status{};
  };
  return fs.Files();
}

// How the log of a stopped run of the stoppable save ends: the save as it was, and the
// previous backup back under its name.
inline std::vector<std::string> StoppedLogEnd(const std::string& save_name,
                                              const std::string& backup_name) {
  return {"Остановлено по запросу пользователя.", "Файл " + save_name + " не изменён.",
          "Прежний файл " + backup_name + " возвращён на место."};
}

// The longest gap, in milliseconds, the window's thread may leave its events unhandled.
inline constexpr long long kMaxTurnGapMs = 100;

}  // namespace varnholt::testing
