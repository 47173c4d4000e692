#include "ui/qt/dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include "ui/qt/encoding_qt.h"
#include "ui/unit1.h"

namespace varnholt {
namespace {

class QtDialogs final : public Dialogs {
 public:
  std::optional<QString> AskOpenFileName(QWidget* owner, const QString& initial) override {
    QFileDialog dialog(owner);
    ConfigureOpenDialog(dialog, initial);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
  }

  void ShowError(const QString& caption, const QString& text) override {
    // No parent: the box belongs to no window, so it is modal to the whole application.
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
  }
};

}  // namespace

Dialogs& RealDialogs() {
  static QtDialogs dialogs;
  return dialogs;
}

void ConfigureOpenDialog(QFileDialog& dialog, const QString& initial) {
  using S = OpenDialogSettings;
  dialog.setWindowTitle(FromCp1251(S::kTitle));
  dialog.setNameFilter(FromCp1251(S::kFilterName) + " (" + FromCp1251(S::kFilterPattern) + ")");
  dialog.setDefaultSuffix(FromCp1251(S::kDefaultSuffix));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The user may name a save that does not exist yet; the run then says it cannot open it.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt's dialog has no read-only check box to hide; ReadOnly would only forbid renaming and
  // deleting inside the dialog, which stays allowed as in the system's own dialog.
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setSizeGripEnabled(true);
  if (!initial.isEmpty()) {
    dialog.setDirectory(QFileInfo(initial).absolutePath());
    dialog.selectFile(initial);
  }
}

QTranslator* InstallQtTranslations(const QLocale& locale) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

}  // namespace varnholt
