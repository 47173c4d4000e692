// Every text the program shows, as Windows-1251 bytes. A message with values in it is one
// whole text with a slot for each (slot_text.h), never pieces glued around them.
#pragma once

#include "cleaning/cp1251.h"
#include "cleaning/slot_text.h"

namespace varnholt::texts {

inline constexpr auto kStart = To1251("Начать");
inline constexpr auto kStop = To1251("Стоп");
inline constexpr auto kErrorCaption = To1251("Ошибка");
inline constexpr auto kCannotOpen = To1251("Файл не найден, или нет доступа.");
// The run's lines, each "%s" a slot for a file's name or a number.
inline constexpr auto kDeletedOld = Slotted<1>("Удалён старый %s");
inline constexpr auto kCreated = Slotted<1>("Создан %s");
inline constexpr auto kChecking = To1251("Проверка... Ждите...");
// A broken section, at its header's line number: removed, or for a check only found.
inline constexpr auto kFoundRemoved = Slotted<1>("Найден spawn в строка [%s]: удалён.");
inline constexpr auto kFoundChecked = Slotted<1>("Найден spawn в строка [%s].");
inline constexpr auto kDone = To1251("Выполнено.");
inline constexpr auto kTotalBroken = Slotted<1>("Всего битых: %s");
// A run the user stopped (Ctrl+C); a failed run's line about the save follows.
inline constexpr auto kStoppedByUser = To1251("Остановлено по запросу пользователя.");
// A run a signal stopped (the slot: its name, SIGTERM), not the user.
inline constexpr auto kStoppedBySignal = Slotted<1>("Остановлено сигналом %s.");

// A failed step: what could not be done (one of the steps below), to which file, and why.
inline constexpr auto kFailed = Slotted<3>("Ошибка: не удалось %s %s: %s.");
inline constexpr auto kStepLock = To1251("заблокировать");
// A lock file that could not be made beside the save (the slot: the folder, as the user gave
// it), for any failure but another run's hold, which kStepLock tells: the folder's rights or
// its disk are the user's to put right.
inline constexpr auto kStepCreateInFolder = To1251("создать файл в папке");
inline constexpr auto kStepDeleteTemp = To1251("удалить временный файл");
inline constexpr auto kStepDeleteOld = To1251("удалить старый");
inline constexpr auto kStepBackup = To1251("создать");
inline constexpr auto kStepCreateTemp = To1251("создать временный файл");
inline constexpr auto kStepRead = To1251("прочитать");
inline constexpr auto kStepWrite = To1251("записать");
inline constexpr auto kStepSync = To1251("записать на диск");
inline constexpr auto kStepClose = To1251("закрыть");
inline constexpr auto kStepCheck = To1251("проверить");
inline constexpr auto kStepReplace = To1251("заменить");
inline constexpr auto kStepSyncFolder = To1251("записать на диск папку файла");
// The step of a run that ran out of memory, wherever it was.
inline constexpr auto kStepClean = To1251("очистить");
// The line after every failure, about the save: before the replace it is unchanged; after
// it only the folder's flush can fail, and the save already is the cleaned copy (the second
// slot: the backup).
inline constexpr auto kSaveUnchanged = Slotted<1>("Файл %s не изменён.");
inline constexpr auto kReplacedUnsynced = Slotted<2>(
    "Файл %s уже заменён очищенной копией, но запись на диск не подтверждена; оригинал в %s.");
// After the line about the save of a run that failed or was stopped before the replace: what
// became of the backups the log said it changed. The backup it made is gone again, where
// there was none before; the previous backup is back under its name (the first slot, both
// times); or it could not be put back (the second slot: the name it waits at).
inline constexpr auto kOwnBackupRemoved = Slotted<1>("Созданный файл %s удалён.");
inline constexpr auto kPreviousBackupBack = Slotted<1>("Прежний файл %s возвращён на место.");
inline constexpr auto kPreviousBackupAside =
    Slotted<2>("Прежний файл %s не удалось вернуть: он остался как %s.");
// After a run that could not give the new save its old owner (only root may give a file
// away).
inline constexpr auto kOwnerNotKept = Slotted<1>(
    "Файл %s теперь принадлежит запустившему очистку: прежнего владельца сохранить нельзя.");

// What a cleaned copy could not take over from the save (the second slot: one of the
// things below, the third: why).
inline constexpr auto kNotCarried = Slotted<3>("Файл %s: не удалось сохранить %s: %s.");
inline constexpr auto kCarriedGroup = To1251("группу");
inline constexpr auto kCarriedAcl = To1251("список доступа (ACL)");
// Each with its name, or its letters, after it.
inline constexpr auto kCarriedAttribute = To1251("расширенный атрибут ");
inline constexpr auto kCarriedFlags = To1251("флаги ");
inline constexpr auto kCarriedSecurity = To1251("права доступа");
// A stream with its name after it; all of them, where they could not be listed.
inline constexpr auto kCarriedStream = To1251("поток ");
inline constexpr auto kCarriedStreams = To1251("потоки данных");
// A save with more names than one (hard links), before anything changes: a clean replaces
// only the name it was given, the others keep the original (the second slot: how many).
inline constexpr auto kOtherNames = Slotted<2>(
    "У файла %s есть другие имена (%s): очистка заменит только это имя, другие сохранят "
    "прежнее содержимое.");

// The reasons, by kind of failure.
inline constexpr auto kWhyNotFound = To1251("файл или папка не найдены");
inline constexpr auto kWhyAccess = To1251("нет доступа");
inline constexpr auto kWhyNoSpace = To1251("нет места на диске");
inline constexpr auto kWhyIo = To1251("ошибка ввода-вывода");
inline constexpr auto kWhyExists = To1251("файл уже существует");
inline constexpr auto kWhyBusy = To1251("файл занят другой программой");
inline constexpr auto kWhyReadOnlyFs = To1251("диск только для чтения");
inline constexpr auto kWhyNotRegular = To1251("это не обычный файл");
inline constexpr auto kWhyNameTooLong = To1251("слишком длинное имя");
inline constexpr auto kWhyShortWrite = To1251("записано меньше, чем нужно");
inline constexpr auto kWhyChanged = To1251("файл изменён другой программой во время проверки");
inline constexpr auto kWhyTaken = To1251("сохранение обрабатывает другой запуск");
inline constexpr auto kWhyForeign = To1251("чужой файл или ссылка");
// With the run's bound on a held section, in MiB.
inline constexpr auto kWhyTooLarge = Slotted<1>("секция spawn занимает больше %s МиБ");
inline constexpr auto kWhyNoMemory = To1251("недостаточно памяти");
inline constexpr auto kWhyOther = To1251("ошибка");
// A reason with the OS's code for the failure: "нет места на диске (код 28)".
inline constexpr auto kWithCode = Slotted<2>("%s (код %s)");

// The window's captions, and those of its menu and dialog; StartB's are kStart and kStop.
inline constexpr auto kWindowTitle = To1251("Varnholt");
inline constexpr auto kBrowse = To1251("Обзор...");
inline constexpr auto kQuit = To1251("Выход");
inline constexpr auto kFileNameLabel = To1251("Файл \"sphereworld.scp\":");
inline constexpr auto kStatusLabel = To1251("Статус поиска:");
inline constexpr auto kCredit = To1251("Varnholt: чистка сохранения мира");
inline constexpr auto kCopy = To1251("Копировать");
inline constexpr auto kSelectAll = To1251("Выделить всё");
inline constexpr auto kOpenDialogTitle = To1251("Select a sphereworld.scp");
inline constexpr auto kOpenDialogFilter = To1251("sphereworld.scp");

}  // namespace varnholt::texts
