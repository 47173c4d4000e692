// Every text the program shows, as Windows-1251 bytes.
#pragma once

#include "cleaning/cp1251.h"

namespace varnholt::texts {

inline constexpr auto kStart = To1251("Начать");
inline constexpr auto kStop = To1251("Стоп");
inline constexpr auto kErrorCaption = To1251("Ошибка");
inline constexpr auto kCannotOpen = To1251("Файл не найден, или нет доступа.");
inline constexpr auto kDeletedOld = To1251("Удалён старый ");
inline constexpr auto kCreated = To1251("Создан ");
inline constexpr auto kChecking = To1251("Проверка... Ждите...");
inline constexpr auto kFoundSpawn = To1251("Найден spawn в строка [");
inline constexpr auto kRemoved = To1251("]: удалён.");
// A check reports a broken section without claiming to have removed it.
inline constexpr auto kFoundPost = To1251("].");
inline constexpr auto kDone = To1251("Выполнено.");
inline constexpr auto kTotalBroken = To1251("Всего битых: ");
// A run the user stopped (Ctrl+C); a failed run's line about the save follows.
inline constexpr auto kStoppedByUser = To1251("Остановлено по запросу пользователя.");

// A failed step: kFailed + what could not be done + the file + ": " + the reason + ".".
inline constexpr auto kFailed = To1251("Ошибка: не удалось ");
inline constexpr auto kStepLock = To1251("заблокировать ");
inline constexpr auto kStepDeleteTemp = To1251("удалить временный файл ");
inline constexpr auto kStepDeleteOld = To1251("удалить старый ");
inline constexpr auto kStepBackup = To1251("создать ");
inline constexpr auto kStepOpen = To1251("открыть ");
inline constexpr auto kStepCreateTemp = To1251("создать временный файл ");
inline constexpr auto kStepRead = To1251("прочитать ");
inline constexpr auto kStepWrite = To1251("записать ");
inline constexpr auto kStepSync = To1251("записать на диск ");
inline constexpr auto kStepClose = To1251("закрыть ");
inline constexpr auto kStepCheck = To1251("проверить ");
inline constexpr auto kStepReplace = To1251("заменить ");
inline constexpr auto kStepSyncFolder = To1251("записать на диск папку файла ");
// The step of a run that ran out of memory, wherever it was.
inline constexpr auto kStepClean = To1251("очистить ");
// The line after every failure, around the save's name: before the replace it is unchanged;
// after it only the folder's flush can fail, and the save already is the cleaned copy.
inline constexpr auto kFile = To1251("Файл ");
inline constexpr auto kSaveUnchangedPost = To1251(" не изменён.");
inline constexpr auto kReplacedUnsyncedMid =
    To1251(" уже заменён очищенной копией, но запись на диск не подтверждена; оригинал в ");
inline constexpr auto kReplacedUnsyncedPost = To1251(".");
// After a run that could not give the new save its old owner (only root may give a file
// away): around the save's name.
inline constexpr auto kOwnerNotKeptPost =
    To1251(" теперь принадлежит запустившему очистку: прежнего владельца сохранить нельзя.");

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
// Followed by the bound and kMiB.
inline constexpr auto kWhyTooLarge = To1251("секция spawn занимает больше ");
inline constexpr auto kMiB = To1251(" МиБ");
inline constexpr auto kWhyNoMemory = To1251("недостаточно памяти");
inline constexpr auto kWhyOther = To1251("ошибка");
inline constexpr auto kCode = To1251("код ");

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
