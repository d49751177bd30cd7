/*
 * Shows the open, save and folder dialogs through QFileDialog or, when a hook has been set,
 * returns the hook's answer without showing anything. RunFileDialog turns the pipe-separated
 * filter string into Qt name filters with QtFilters and preselects the 1-based filter index. The
 * hooks live in file-scope globals that every later call sees.
 */
#include "scans/ui/QsFileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {
TFileDialogHook gHook;
TFolderChoiceHook gFolderHook;

// Appends '.' plus DefaultExt to each non-empty name whose suffix is empty, e.g. "scan" with
// DefaultExt "txt" becomes "scan.txt"; names that already have an extension are left alone.
QStringList WithDefaultExt(QStringList aFiles, const RFileDialogRequest &aRequest) {
  if (aRequest.DefaultExt.isEmpty())
    return aFiles;
  for (QString &f : aFiles)
    if (!f.isEmpty() && QFileInfo(f).suffix().isEmpty())
      f += QLatin1Char('.') + aRequest.DefaultExt;
  return aFiles;
}
} // namespace

void SetFileDialogHook(TFileDialogHook aHook) { gHook = std::move(aHook); }

QStringList QtFilters(const QString &aFilter) {
  const QStringList parts = aFilter.split(QLatin1Char('|'));
  QStringList out;
  // Reads description and mask in pairs; an unpaired trailing part, such as the empty one after a
  // final '|', is dropped, so "Text file(*.txt)|*.txt|" yields one filter.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString masks = parts[i + 1];
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    // "*.*" means every file, also those without a dot.
    masks.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    out << parts[i] + QStringLiteral(" (") + masks + QLatin1Char(')');
  }
  return out;
}

QStringList RunFileDialog(QWidget *aParent, const RFileDialogRequest &aRequest) {
  if (gHook)
    return WithDefaultExt(gHook(aRequest), aRequest);
  const QStringList filters = QtFilters(aRequest.Filter);
  QFileDialog dialog(aParent);
  dialog.setNameFilters(filters);
  if (aRequest.FilterIndex >= 1 && aRequest.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[aRequest.FilterIndex - 1]);
  dialog.setDirectory(aRequest.Folder);
  if (!aRequest.Title.isEmpty())
    dialog.setWindowTitle(aRequest.Title);
  if (!aRequest.DefaultExt.isEmpty())
    dialog.setDefaultSuffix(aRequest.DefaultExt);
  if (aRequest.Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(aRequest.Multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted)
    return {};
  return WithDefaultExt(dialog.selectedFiles(), aRequest);
}

void SetFolderChoiceHook(TFolderChoiceHook aHook) { gFolderHook = std::move(aHook); }

QString ChooseFolder(QWidget *aParent, const QString &aCaption, const QString &aFolder) {
  if (gFolderHook)
    return gFolderHook(aCaption, aFolder);
  return QFileDialog::getExistingDirectory(aParent, aCaption, aFolder);
}
