// The window's two modal dialogs, behind one seam: the real window shows Qt's dialogs, and
// tests put an answering object in their place, since a modal dialog would block them.
#pragma once

#include <QLocale>
#include <QString>
#include <optional>

class QFileDialog;
class QTranslator;
class QWidget;

namespace varnholt {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // OpenDialog1 over owner, opened on initial (empty for none). The chosen path, or
  // nothing when the user cancelled.
  virtual std::optional<QString> AskOpenFileName(QWidget* owner, const QString& initial) = 0;
  // A box owned by no window with the caption and text, one OK button and no icon; returns
  // once the user has closed it.
  virtual void ShowError(const QString& caption, const QString& text) = 0;
};

// Qt's own file dialog and message box.
Dialogs& RealDialogs();

// Gives dialog the settings of OpenDialog1 and opens it on initial.
void ConfigureOpenDialog(QFileDialog& dialog, const QString& initial);

// Qt's own texts in these dialogs (the file dialog's buttons and labels, the box's OK) in
// the language of locale, from the system's translations of Qt (Debian's
// qt6-translations-l10n). Call once the application exists; it owns the translator
// returned, nullptr when none is installed for that language.
QTranslator* InstallQtTranslations(const QLocale& locale = QLocale::system());

}  // namespace varnholt
