/*
 * Builds the dialog that turns a list of point-catalog files, a profile, units and check options
 * into a conversion task, which is either appended to the task list or written over the active
 * task. SetNewTask must run before showing: it fills the controls from the shared settings or from
 * the active task, and TaskAdding later reads them back into a TQsCTask. ApplyProfileRules locks
 * and presets controls for the chosen profile. FUpdating marks programmatic changes, so the change
 * handlers neither write settings nor rerun those rules.
 */
#include "scans/ui/TaskFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ui/vrxDialogs.h"
#include "scans/QsCTypes.h"
#include "scans/QsConvertTypes.h"
#include "scans/QsUserProfile.h"
#include "scans/ui/QsFileDialogs.h"
#include "scans/ui/UserProfileFrm.h"

namespace {

using Fmt = TScanPointsCatalogFormat;
constexpr uint16_t kOk = 4;
// Number of entries in the profile combo; a combo index is cast straight to
// TScanPointsCatalogFormat, so index i stands for format i, and stored indexes outside 0..12 are
// replaced by 0.
constexpr int kFormatCount = 13;

} // namespace

TTaskForm::TTaskForm(TQsCInterface &aInterface, QWidget *aParent) : QDialog(aParent), FInterface(aInterface) {
  setObjectName("TaskForm");
  auto *group = new QGroupBox("Task options:", this);
  auto *g = new QGridLayout(group);
  FcmbxTaskName = new QComboBox(group);
  FcmbxTaskName->setEditable(true);
  FcmbxProfiles = new QComboBox(group);
  for (int i = 0; i < kFormatCount; ++i)
    FcmbxProfiles->addItem(QString::fromStdString(ScanPointsCatalogFormatName(Fmt(i))));
  FbtnAddProfile = new QPushButton("...", group);
  FbtnAddProfile->setToolTip("Add profile...");
  FbtnAddProfile->setMaximumWidth(30);
  FcmbxUnits = new QComboBox(group);
  FcmbxUnits->addItems({"meters", "millimeters"});
  FlstbxFiles = new QListWidget(group);
  FlstbxFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FbtnAdd = new QPushButton("Add", group);
  FbtnRPRFile = new QPushButton("File *.rpr", group);
  FbtnRPRFile->hide();
  FbtnDelete = new QPushButton("Delete", group);
  FchkbxScanPos = new QCheckBox("Check file with coordinates station", group);
  FedtReportFile = new QLineEdit(group);
  FbtnReportFile = new QPushButton("...", group);
  FbtnReportFile->setMaximumWidth(30);
  FchkbxFindMark = new QCheckBox("Find mark of given type:", group);
  FcmbxMarkType = new QComboBox(group);
  FcmbxMarkType->addItem("\"Hourglasses \"Type");

  g->addWidget(new QLabel("Task name:", group), 0, 0);
  g->addWidget(FcmbxTaskName, 0, 1, 1, 2);
  g->addWidget(new QLabel("Profile:", group), 1, 0);
  g->addWidget(FcmbxProfiles, 1, 1);
  g->addWidget(FbtnAddProfile, 1, 2);
  g->addWidget(new QLabel("Units:", group), 2, 0);
  g->addWidget(FcmbxUnits, 2, 1, 1, 2);
  g->addWidget(new QLabel("Points catalog files:", group), 3, 0, 1, 3);
  auto *files = new QHBoxLayout;
  files->addWidget(FlstbxFiles, 1);
  auto *fileButtons = new QVBoxLayout;
  fileButtons->addWidget(FbtnAdd);
  fileButtons->addWidget(FbtnRPRFile);
  fileButtons->addWidget(FbtnDelete);
  fileButtons->addStretch();
  files->addLayout(fileButtons);
  g->addLayout(files, 4, 0, 1, 3);
  g->addWidget(FchkbxScanPos, 5, 0, 1, 3);
  g->addWidget(FedtReportFile, 6, 0, 1, 2);
  g->addWidget(FbtnReportFile, 6, 2);
  g->addWidget(FchkbxFindMark, 7, 0, 1, 3);
  g->addWidget(FcmbxMarkType, 8, 0, 1, 3);

  FbtnOk = new QPushButton("Ok", this);
  FbtnCancel = new QPushButton("Cancel", this);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(FbtnOk);
  buttons->addWidget(FbtnCancel);
  auto *all = new QVBoxLayout(this);
  all->addWidget(group);
  all->addLayout(buttons);
  // With no button set to auto-default, Enter in the editable task name does not click Ok or any
  // other button.
  for (QPushButton *b : findChildren<QPushButton *>())
    b->setAutoDefault(false);
  resize(460, 480);

  // The rules run before FShownProfile is updated, so during them it still holds the profile shown
  // before the change; programmatic changes skip the rules but still update it.
  connect(FcmbxProfiles, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    if (!FUpdating)
      ApplyProfileRules(true);
    FShownProfile = aIndex;
  });
  connect(FchkbxScanPos, &QCheckBox::toggled, this, [this](bool on) {
    UpdateReportEnabled();
    if (!FUpdating && FInterface.Settings())
      FInterface.Settings()->SetCheckScanPos(on);
  });
  connect(FchkbxFindMark, &QCheckBox::toggled, this, [this](bool on) {
    if (!FUpdating && FInterface.Settings())
      FInterface.Settings()->SetFindMark(on);
  });
  connect(FcmbxUnits, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!FUpdating && FInterface.Settings())
      FInterface.Settings()->SetUnitsNumber(i);
  });
  connect(FbtnAdd, &QPushButton::clicked, this, [this] { AddFiles(); });
  connect(FbtnDelete, &QPushButton::clicked, this, [this] { DeleteFiles(); });
  connect(FbtnReportFile, &QPushButton::clicked, this, [this] { ChooseReportFile(); });
  connect(FbtnAddProfile, &QPushButton::clicked, this, [this] { AddProfileFromLayout(); });
  connect(FbtnOk, &QPushButton::clicked, this, [this] {
    if (TaskAdding())
      accept();
  });
  connect(FbtnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TTaskForm::SetProfileIndex(int aIndex) {
  FUpdating = true;
  FcmbxProfiles->setCurrentIndex(aIndex);
  FUpdating = false;
}

// In new-task mode the name counts on from the task list, so two tasks give "Task 3", and stored
// settings outside their ranges fall back to index 0; a unit number of 5, for example, shows
// meters.
void TTaskForm::SetNewTask(bool aValue) {
  FNewTask = aValue;
  TQsCSettings *s = FInterface.Settings();
  FUpdating = true;
  if (aValue) {
    setWindowTitle("Add task");
    FcmbxTaskName->setEditText(QStringLiteral("Task %1").arg(FInterface.Tasks().Count() + 1));
    const int package = s ? s->PackageNumber() : 0;
    FcmbxProfiles->setCurrentIndex(package >= 0 && package < kFormatCount ? package : 0);
    const int units = s ? s->UnitsNumber() : 0;
    FcmbxUnits->setCurrentIndex(units >= 0 && units < 2 ? units : 0);
    FchkbxScanPos->setChecked(s && s->CheckScanPos());
    FchkbxFindMark->setChecked(s && s->FindMark());
    const int mark = s ? s->MarkType() : 0;
    FcmbxMarkType->setCurrentIndex(mark >= 0 && mark < FcmbxMarkType->count() ? mark : 0);
    FlstbxFiles->clear();
    FedtReportFile->clear();
    FUpdating = false;
    // Runs with FUpdating cleared, so presets from the profile rules, such as the forced
    // scan-position check, can reach the settings through the toggle handlers; aUserChange is
    // false, so no task is saved and no profile dialog opens.
    ApplyProfileRules(false);
  } else {
    setWindowTitle("Task edit");
    const TQsCTask *t = FInterface.Tasks().ActiveTask();
    if (t) {
      FcmbxTaskName->setEditText(QString::fromStdString(t->Name));
      FcmbxProfiles->setCurrentIndex(int(t->CatalogFormat));
      // A unit factor of 1000 is shown as millimeters and any other value as meters, which is the
      // reverse of TaskAdding.
      FcmbxUnits->setCurrentIndex(t->UnitFactor == 1000 ? 1 : 0);
      FchkbxScanPos->setChecked(t->CheckScanPos);
      FedtReportFile->setText(QString::fromStdString(t->ReportFile));
      FchkbxFindMark->setChecked(t->FindMark);
      FcmbxMarkType->setCurrentIndex(t->MarkType >= 0 && t->MarkType < FcmbxMarkType->count() ? t->MarkType : 0);
      FlstbxFiles->clear();
      for (const std::string &f : t->Files)
        FlstbxFiles->addItem(QString::fromStdString(f));
      FInterface.SpecificProfile().SetTaskNumber(t->ParametersNumber);
    }
    FUpdating = false;
    // Without an active task the fields keep their previous contents; the profile rules are
    // applied except for a pcfBIN task.
    if (!t || t->CatalogFormat != Fmt::pcfBIN)
      ApplyProfileRules(false);
  }
}

void TTaskForm::showEvent(QShowEvent *aEvent) {
  QDialog::showEvent(aEvent);
  // An edited task keeps its profile.
  if (!FNewTask)
    FbtnAddProfile->setEnabled(false);
}

// The report file can be edited only while the profile allows a report and the scan-position check
// is on.
void TTaskForm::UpdateReportEnabled() {
  const bool on = FReportAllowed && FchkbxScanPos->isChecked();
  FedtReportFile->setEnabled(on);
  FbtnReportFile->setEnabled(on);
}

// Every control is enabled and the report allowed first, so locks left by the previously shown
// profile are lifted before the current profile's locks apply.
void TTaskForm::ApplyProfileRules(bool aUserChange) {
  FcmbxUnits->setEnabled(true);
  FchkbxScanPos->setEnabled(true);
  FchkbxFindMark->setEnabled(true);
  FcmbxMarkType->setEnabled(true);
  FbtnRPRFile->hide();
  FReportAllowed = true;
  auto lockUnits = [this] {
    FcmbxUnits->setCurrentIndex(0);
    FcmbxUnits->setEnabled(false);
  };
  auto lockPos = [this](bool aOn) {
    FchkbxScanPos->setChecked(aOn);
    FchkbxScanPos->setEnabled(false);
  };
  auto lockReport = [this] {
    FedtReportFile->clear();
    FReportAllowed = false;
  };
  auto lockFind = [this] {
    FchkbxFindMark->setChecked(false);
    FchkbxFindMark->setEnabled(false);
  };
  // pcfQPF locks meters, an unchecked scan-position check, no report and no mark search; pcfXYB
  // forces the check on but allows no report; pcfOBJ turns off the check and the mark search;
  // pcfC3D turns off the check and shows the RPR button.
  switch (Fmt(FcmbxProfiles->currentIndex())) {
  case Fmt::pcfQPF:
    lockUnits();
    lockPos(false);
    lockReport();
    lockFind();
    break;
  case Fmt::pcfXYB:
    lockUnits();
    lockPos(true);
    lockReport();
    break;
  case Fmt::pcfOBJ:
    lockPos(false);
    lockFind();
    break;
  case Fmt::pcfC3D:
    lockPos(false);
    FbtnRPRFile->show();
    break;
  default:
    break;
  }
  UpdateReportEnabled();
  // Only a user switch to the user profile while adding does this; FShownProfile still holds the
  // previous profile because the combo handler updates it after the rules, and the form is reset
  // before the profile dialog opens.
  if (aUserChange && FNewTask && FcmbxProfiles->currentIndex() == int(Fmt::pcfSpecific)) {
    if (FlstbxFiles->count() > 0) {
      // The listed files were chosen for the profile shown before: they make
      // a task of that profile, not of a user profile they were never meant for.
      if (!TaskAdding(FShownProfile))
        return;
      StartNextTask();
    }
    OpenProfileDialog();
  }
}

void TTaskForm::StartNextTask() {
  FcmbxTaskName->setEditText(QStringLiteral("Task %1").arg(FInterface.Tasks().Count() + 1));
  FlstbxFiles->clear();
  FbtnAddProfile->setEnabled(true);
}

// The profile form appends its own profile when shown and removes it when cancelled; after Ok its
// sample file is listed once, and an exact duplicate is skipped.
void TTaskForm::OpenProfileDialog() {
  TSpecificProfileForm dialog(FInterface.SpecificProfile(), this);
  dialog.setWindowTitle("Spesific profile");
  if (dialog.exec() != QDialog::Accepted)
    return;
  const TQsSpecificConverterDelimeters *d =
      FInterface.SpecificProfile().DelimetersContainer().GetDelimeters(dialog.ProfileNumber());
  if (!d || d->FilePath().empty())
    return;
  const QString sample = QString::fromStdString(d->FilePath());
  if (FlstbxFiles->findItems(sample, Qt::MatchExactly).isEmpty())
    FlstbxFiles->addItem(sample);
}

void TTaskForm::AddFiles() {
  const int format = FcmbxProfiles->currentIndex();
  const RQsCProfileParams *slot =
      FInterface.Settings() && format >= 0 && format < kFormatCount
          ? &FInterface.Settings()->ProfileParam(Fmt(format))
          : nullptr;
  RFileDialogRequest req;
  req.Multi = true;
  req.Folder = QDir::currentPath();
  const auto &filters = QsCFilters();
  // The filter follows the current profile's stored parameters: FilterNum 0 with an extension puts
  // a filter for it first, e.g. "pts" builds filters[0] + "pts)|*.pts|"; FilterNum 1 to 10
  // preselects that entry, FilterNum 0 without an extension preselects entry 10, and without
  // settings index 0 preselects none.
  const bool user = slot && slot->FilterNum == 0 && !slot->FilterExt.empty();
  if (user) {
    const QString ext = QString::fromStdString(slot->FilterExt);
    req.Filter = QString::fromStdString(filters[0]) + ext + ")|*." + ext + "|";
    req.FilterIndex = 1;
  } else if (slot && slot->FilterNum >= 1 && slot->FilterNum <= 10) {
    req.FilterIndex = slot->FilterNum;
  } else if (slot && slot->FilterNum == 0) {
    req.FilterIndex = 10;
  } else {
    req.FilterIndex = 0;
  }
  // Entry 0 of QsCFilters is only the description prefix for the custom filter, so the standard
  // list starts at entry 1.
  for (int i = 1; i < QsCFilterCount; ++i)
    req.Filter += QString::fromStdString(filters[size_t(i)]);
  const QStringList chosen = RunFileDialog(this, req);
  if (chosen.isEmpty())
    return;
  for (const QString &f : chosen)
    FlstbxFiles->addItem(f);
  FlstbxFiles->setCurrentRow(FlstbxFiles->count() - 1);
  // Once files are listed, a new profile cannot be added; DeleteFiles enables the button again
  // when the list empties in add mode.
  FbtnAddProfile->setEnabled(false);
}

void TTaskForm::DeleteFiles() {
  for (QListWidgetItem *it : FlstbxFiles->selectedItems())
    delete it;
  if (FNewTask && FlstbxFiles->count() == 0)
    FbtnAddProfile->setEnabled(true);
}

void TTaskForm::ChooseReportFile() {
  RFileDialogRequest req;
  req.Filter = "FARO scanner report(*.txt)|*.txt|All files(*.*)|*.*";
  req.Folder = QDir::currentPath();
  const QStringList chosen = RunFileDialog(this, req);
  if (!chosen.isEmpty())
    FedtReportFile->setText(chosen[0]);
}

void TTaskForm::AddProfileFromLayout() {
  RFileDialogRequest req;
  req.Filter = "Text file(*.txt)|*.txt|";
  req.Folder = QDir::currentPath();
  const QStringList chosen = RunFileDialog(this, req);
  if (chosen.isEmpty())
    return;
  // Files already listed were chosen for the current profile, so they are saved as its task and
  // the form is reset before the new profile takes over.
  if (FlstbxFiles->count() > 0) {
    if (!TaskAdding())
      return;
    StartNextTask();
  }
  TQsSpecificConverterProfile &profiles = FInterface.SpecificProfile();
  // The new profile is appended and made the last one, which TaskAdding uses as the parameters
  // number of a new user-profile task.
  const int32_t n = profiles.AddProfile();
  profiles.SetLastElement(n);
  if (!profiles.ReadLayout(n, chosen[0].toStdString())) {
    profiles.DeleteProfile(n);
    // On a read failure the appended profile is removed again and the last-profile index moves to
    // the last remaining one.
    profiles.SetLastElement(profiles.Count() - 1);
    ShowDlg("Parameters import error!", dkError, kOk);
    return;
  }
  SetProfileIndex(int(Fmt::pcfSpecific));
  ApplyProfileRules(false);
}

bool TTaskForm::TaskAdding() { return TaskAdding(FcmbxProfiles->currentIndex()); }

// Refuses an empty file list with a message; otherwise it copies every control into a TQsCTask
// with format aProfile, where millimeters give a unit factor of 1000 and meters give 1.
bool TTaskForm::TaskAdding(int aProfile) {
  if (FlstbxFiles->count() == 0) {
    ShowDlg("Points catalogs are not found!", dkError, kOk);
    return false;
  }
  TQsCTask t;
  t.Name = FcmbxTaskName->currentText().toStdString();
  t.CatalogFormat = Fmt(aProfile);
  t.UnitFactor = FcmbxUnits->currentIndex() == 1 ? 1000 : 1;
  for (int i = 0; i < FlstbxFiles->count(); ++i)
    t.Files.push_back(FlstbxFiles->item(i)->text().toStdString());
  t.CheckScanPos = FchkbxScanPos->isChecked();
  t.ReportFile = FedtReportFile->text().toStdString();
  t.FindMark = FchkbxFindMark->isChecked();
  t.MarkType = FcmbxMarkType->currentIndex();
  if (t.CatalogFormat == Fmt::pcfSpecific) {
    TQsSpecificConverterProfile &profiles = FInterface.SpecificProfile();
    // A new task takes the most recently made profile and an edited one takes the number recorded
    // by SetNewTask; the skip-lines count comes from that profile's delimiters, or 0 when it has
    // none.
    t.ParametersNumber = FNewTask ? profiles.LastElement() : profiles.TaskNumber();
    const TQsSpecificConverterDelimeters *d = profiles.DelimetersContainer().GetDelimeters(t.ParametersNumber);
    t.ScipLinesCount = d ? d->SkipRow() : 0;
  }
  // In add mode the task is appended; otherwise it overwrites the active slot.
  if (FNewTask)
    FInterface.Tasks().AddTask(t);
  else
    FInterface.Tasks().AssignTask(FInterface.Tasks().ActiveNumber(), t);
  return true;
}

void TTaskForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Delete && FlstbxFiles->hasFocus()) {
    for (QListWidgetItem *it : FlstbxFiles->selectedItems())
      delete it;
    return;
  }
  QDialog::keyPressEvent(aEvent);
}
