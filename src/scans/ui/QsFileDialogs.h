#pragma once
// The open and save dialogs of the conversion panel and its dialogs. Filters
// are given in the "description|*.ext|description|*.ext|" form the panel keeps
// its filter table in. A hook can answer in place of the dialog (the widget
// tests use it; nothing else sets it).
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

struct RFileDialogRequest {
  QString Filter;
  int FilterIndex = 1; // 1-based; 0 chooses none
  bool Multi = false;
  bool Save = false;
  QString Folder;
  QString DefaultExt;      // without the dot; added to a chosen name that has no extension
  QString Title;           // the dialog's caption; empty: the system's
};

// An empty list means the dialog was cancelled.
using TFileDialogHook = std::function<QStringList(const RFileDialogRequest &aRequest)>;
void SetFileDialogHook(TFileDialogHook aHook);

QStringList RunFileDialog(QWidget *aParent, const RFileDialogRequest &aRequest);

// The folder-selection dialog; an empty text means it was cancelled. A hook
// answers in its place the same way.
using TFolderChoiceHook = std::function<QString(const QString &aCaption, const QString &aFolder)>;
void SetFolderChoiceHook(TFolderChoiceHook aHook);
QString ChooseFolder(QWidget *aParent, const QString &aCaption, const QString &aFolder);
// "Text file(*.txt)|*.txt|All(*.*)|*.*" to "Text file(*.txt) (*.txt);;All(*.*) (*)" parts.
QStringList QtFilters(const QString &aFilter);
