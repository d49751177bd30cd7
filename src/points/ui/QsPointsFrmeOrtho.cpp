// The points page's commands that hand data to other modules: an
// orthophoto of the active view, an unrolled cylinder, and applying and
// resetting the registration of scans.
#include "points/ui/QsPointsFrme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include <algorithm>
#include <filesystem>

#include "foundation/QsPSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "platform/MessagePump.h"
#include "platform/System.h"
#include "points/QsHistory.h"
#include "points/QsInterface.h"
#include "points/QsMarkCatalog.h"
#include "points/QsObjectsTypes.h"
#include "points/QsOrthoRollCreator.h"
#include "points/QsScanPointsProcessorTypes.h"
#include "points/QsTools.h"
#include "points/QsToolsTypes.h"
#include "points/ui/ProjectionFrm.h"
#include "points/ui/ProjectionRollFrm.h"
#include "points/ui/SelectProjectionFrm.h"
#include "points/view/QsViewer.h"
#include "scans/QsOrtho.h"
#include "scans/QsOrthoFile.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kYesNo = 3;
constexpr uint16_t kOk = 4;

// What the projection dialogs read of the module.
RProjectionSource ProjectionSource(TQsInterface &aRoot, TQsViewer *aViewer) {
  RProjectionSource s;
  TScanPointsCatalogKeeper &k = *aRoot.PointsCatalogs();
  const int32_t view = aRoot.Settings()->ViewScan();
  s.ScanRange = view >= 0 && view < k.Count() ? k.Catalog(view)->Range() : k.Range();
  TQsLimitBox *box = aRoot.Objects()->LimitBox();
  s.LimitBoxVisible = box->Visible();
  s.LimitBoxRange = box->Range();
  if (aViewer) {
    const TQsViewerParams &p = *aViewer->ViewerParams();
    s.Angles = RPoint3DDbl{p.AX(), p.AY(), p.AZ()};
    s.GeoTransform = [aViewer](double x, double y, double z) { return aViewer->GeoTransform(x, y, z); };
  }
  s.TempDir = aRoot.Settings()->TempDir();
  s.LevellingAllowed = k.Count() > 1 && view == -1;
  // The creator's cell steps: the finest of the scans it considers.
  for (int32_t i = 0; i < k.Count(); ++i)
    if ((view == -1 || i == view) && k.Catalog(i)->Visible())
      s.FileAccuracy = std::max(s.FileAccuracy, k.Catalog(i)->FileAccuracy());
  return s;
}

// The limit box set to a command's range while it runs, restored after.
class TLimitBoxScope {
public:
  TLimitBoxScope(TQsLimitBox &aBox, const RBox3DDbl &aRange)
      : FBox(aBox), FRange(aBox.Range()), FVisible(aBox.Visible()) {
    // The creator and the point visitor read the range of a shown box only.
    FBox.Lend(aRange);
  }
  ~TLimitBoxScope() { FBox.Restore(FRange, FVisible); }

private:
  TQsLimitBox &FBox;
  RBox3DDbl FRange;
  bool FVisible;
};

// Orthos opened in a new window live beside the instance folders, where
// neither this program's exit nor the start-up clean-up of another removes
// them while the second program shows them.
fs::path NewWindowOrthoFolder(const fs::path &aInstanceFolder) {
  fs::path p = aInstanceFolder;
  if (p.filename().empty())
    p = p.parent_path();
  return p.parent_path() / "Orthos";
}

// Gives the creator the open scans and the module's new ortho (named
// "Noname"); the ortho is null when the module offers none.
template <class TCreator> TQsOrtho *NewOrthoFor(TQsInterface &aRoot, TCreator &aCreator) {
  aCreator.SetPointsCatalogs(aRoot.PointsCatalogs());
  TQsOrtho *ortho = nullptr;
  if (aRoot.GetOrthoMethod())
    aRoot.GetOrthoMethod()(ortho);
  aCreator.SetOrtho(ortho);
  if (ortho)
    ortho->SetName("Noname");
  return ortho;
}

} // namespace

void TQsPointsFrame::ActionCreateOrtho() {
  TQsInterface &root = *QsInterface;
  TQsViewer *v = ActiveViewer();
  if (!v || root.PointsCatalogs()->Count() == 0)
    return;
  TQsViewerParams &params = *v->ViewerParams();
  const double scale = params.Scale();
  params.SetScale(1);
  params.InitParams();
  {
    RProjectionSource source = ProjectionSource(root, v);
    source.NewWindowAvailable = FHooks.CanOpenOrthoInNewWindow && FHooks.CanOpenOrthoInNewWindow();
    TProjectionForm form(source, CommandOwner());
    if (form.exec() == QDialog::Accepted) {
      platform::ProcessMessages();
      TQsOrthoCreator &c = root.Tools()->OrthoCreator();
      TQsOrtho *ortho = nullptr;
      {
        TLimitBoxScope box(*root.Objects()->LimitBox(), form.Range());
        ShowProcessorProgress();
        if (ProcForm)
          ProcForm->SetProcName(QStringLiteral("Points Mapping..."));
        TQsViewerTransformMatrix m;
        v->GetTransformMatrix(m);
        c.SetViewerTransformMatrix(m);
        ortho = NewOrthoFor(root, c);
        c.SetUseActualScale(form.chkbxUseActualSize->isChecked());
        c.SetActualScale(form.ActualScale());
        // The dialog's own rules, not its window: the progress window
        // disables the main window and with it the dialog's controls.
        c.SetIntensiveCorrection(source.LevellingAllowed && form.chckbxIntensiveCorrection->isChecked());
        c.SetByScanPos(form.chkbxByScanPos->isChecked());
        c.SetIntensiveCorrectionPolinomDegree(form.udbtnPolinomDegree->value());
        c.CreateOrtho(form.Scale(), root.Settings()->ViewScan());
      }
      if (!ortho || c.ErrorCode() != 0 || root.ScanPointsProcessor()->ErrorCode() != 0) {
        Fire(root.DeleteOrthoMethod());
      } else if (source.NewWindowAvailable && form.chkbxOpenInNewWindow->isChecked()) {
        if (ProcForm)
          ProcForm->SetProcName(QStringLiteral("Saving... "));
        const fs::path folder = NewWindowOrthoFolder(root.Settings()->TempDir());
        std::error_code ec;
        fs::create_directories(folder, ec);
        TQsOrthoHandler &h = root.Tools()->OrthoHandler();
        h.SetFileName(folder / (UniqueTempStamp() + ".qpo"));
        h.SetOrtho(ortho);
        h.WriteOrtho();
        h.SetOrtho(nullptr);
        if (h.ErrorCode() == 0) {
          const bool started = FHooks.OpenOrthoInNewWindow
                                   ? FHooks.OpenOrthoInNewWindow(h.FileName())
                                   : platform::StartProgram(platform::SelfExecutablePath(), {h.FileName().string()});
          if (!started)
            ShowDlg(QStringLiteral("The program could not be started; the orthophoto is kept in ") +
                        QString::fromStdString(h.FileName().string()),
                    dkError, kOk);
        }
        Fire(root.DeleteOrthoMethod());
      } else {
        Fire(root.ApplyOrthoMethod());
      }
      c.SetOrtho(nullptr);
      CloseProgress();
    }
  }
  params.SetScale(scale);
  params.InitParams();
  UpdateActiveView();
}

void TQsPointsFrame::ActionUnRoll() {
  TQsInterface &root = *QsInterface;
  TQsMarkCatalog *marks = root.ViewMarkCatalog();
  if (!marks || marks->Count() < 4) {
    ShowDlg(QStringLiteral("Not enough marks (minimum 4)!"), dkError, kOk);
    return;
  }
  TSelectProjectionForm choice(CommandOwner());
  if (choice.exec() != QDialog::Accepted || choice.cmbxProjection->currentIndex() != 0)
    return;
  TQsOrthoRollCreatorExt &c = root.Tools()->OrthoRollCreator();
  c.SetMarkCatalog(marks);
  c.AnalizePoints();
  c.CalculatePreParams();
  {
    TProjectionRollForm form(ProjectionSource(root, ActiveViewer()), &c, marks, CommandOwner());
    if (form.exec() == QDialog::Accepted) {
      platform::ProcessMessages();
      TQsOrtho *ortho = nullptr;
      {
        TLimitBoxScope box(*root.Objects()->LimitBox(), form.Range());
        ShowProcessorProgress();
        if (ProcForm)
          ProcForm->SetProcName(QStringLiteral("Points Mapping..."));
        ortho = NewOrthoFor(root, c);
        c.SetIntensiveCorrection(false);
        c.SetUseActualScale(form.chkbxUseActualSize->isChecked());
        c.SetActualScale(form.ActualScale());
        c.SetByScanPos(false);
        c.CreateOrtho(form.Scale(), root.Settings()->ViewScan());
      }
      // Only a whole unrolled image is shown; a failed or stopped one is
      // dropped (its error has been reported through the module).
      if (ortho && c.ErrorCode() == 0 && root.ScanPointsProcessor()->ErrorCode() == 0)
        Fire(root.ApplyOrthoMethod());
      else
        Fire(root.DeleteOrthoMethod());
      c.SetOrtho(nullptr);
      CloseProgress();
    }
  }
  UpdateActiveView();
}

void TQsPointsFrame::ActionRegister() {
  if (!FHooks.RegistrationDialog)
    return;
  TQsInterface &root = *QsInterface;
  TTransformMatrix t;
  int32_t work = -1;
  if (!FHooks.RegistrationDialog(t, work))
    return;
  // A result without its last element is no transform: nothing changes.
  if (t[15] == 0.0)
    return;
  TScanPointsCatalogKeeper &k = *root.PointsCatalogs();
  int32_t first = work, last = work;
  if (work == -1) {
    first = 0;
    last = k.Count() - 1;
  }
  bool done = false;
  try {
    root.History()->AddAction(TQsHistoryActionCode::hasRegisteration);
    for (int32_t i = first; i <= last; ++i) {
      TScanPointsCatalog *scan = k.GetCatalog(i);
      root.HistoryAddScan(i);
      const bool buffer = !scan->FileOnDisk();
      if (buffer) {
        ShowPlainProgress(QStringLiteral("Scan registration..."));
        if (ProcForm)
          ProcForm->SetDisableStatus();
      }
      // T after the scan's own transform R: T x R.
      scan->ApplyMatrix(t);
      scan->SetMatrixChanged(true);
      if (buffer)
        CloseProgress();
    }
    root.HistoryActionEnd();
    done = true;
  } catch (const std::exception &) {
    CloseProgress();
  }
  if (!done)
    return;
  ShowPlainProgress(QStringLiteral("Generating main view..."));
  if (ProcForm)
    ProcForm->SetDisableStatus();
  k.GenerateUpLayer();
  ViewScanChanged();
  CloseProgress();
  TQsLimitBox &box = *root.Objects()->LimitBox();
  box.SetVisible(false);
  box.SetRange(k.Range());
  UpdateViewForce();
}

void TQsPointsFrame::ActionUnRegister() {
  TQsInterface &root = *QsInterface;
  TScanPointsCatalogKeeper &k = *root.PointsCatalogs();
  const int32_t view = root.Settings()->ViewScan();
  const QString question = view == -1 ? QStringLiteral("Delete register info from all scans?")
                                      : QStringLiteral("Reset scan registration ") +
                                            QString::fromStdString(view < k.Count() ? k.Catalog(view)->Name() : "") +
                                            QStringLiteral("?");
  if (ShowDlg(question, dkConfirmation, kYesNo) != mrYes)
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  root.History()->AddAction(TQsHistoryActionCode::hasUnRegisteration);
  root.UnRegisterScan(view);
  QApplication::restoreOverrideCursor();
  ShowPlainProgress(QStringLiteral("Scan registration..."));
  if (ProcForm)
    ProcForm->SetDisableStatus();
  k.GenerateUpLayer();
  CloseProgress();
  UpdateViewForce();
}
