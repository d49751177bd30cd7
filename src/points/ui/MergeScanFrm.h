#pragma once
// The scan colouring dialog: the list of image projects that colour the scan
// (each a project folder, "=" and its photograph's file name) with the
// colouring options.
#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TQsPSettings;

class TMergeScanForm : public QDialog {
  Q_OBJECT
public:
  // aImageList is the colour tool's project list, edited in place; the
  // settings give and keep the last folder projects were added from.
  TMergeScanForm(std::vector<std::string> &aImageList, TQsPSettings &aSettings, QWidget *aParent = nullptr);

  // Takes each folder that is a complete image project, in order; returns
  // how many were taken. aFrom becomes the last folder projects came from.
  int32_t AddProjects(const std::filesystem::path &aFrom, const std::vector<std::filesystem::path> &aFolders);
  // The "Add..." button: the project chooser, then AddProjects.
  void Add();
  // The chooser the "Add..." button opens; tests put their own answer here.
  using TChooseProjects = std::function<bool(const std::filesystem::path &aStart, std::filesystem::path &aFrom,
                                             std::vector<std::filesystem::path> &aFolders)>;
  void SetChooseProjects(TChooseProjects aChoose) { FChooseProjects = std::move(aChoose); }

  bool KeepGrayScale() const;
  bool UseScanChannel() const;
  bool UseBorder() const;
  // The indent; valid after Run accepted with "Use defined indent:" checked.
  int32_t Border() const { return FBorder; }

  QTableWidget *Grid() const { return FsgImages; }
  QPushButton *AddButton() const { return FbtnAdd; }
  QPushButton *ClearButton() const { return FbtnClear; }
  QPushButton *RunButton() const { return FbtnRun; }
  QPushButton *CancelButton() const { return FbtnCancel; }
  QCheckBox *KeepGrayBox() const { return FchkbxStayGray; }
  QCheckBox *ScanChannelBox() const { return FchkbxScanChannel; }
  QCheckBox *UseBorderBox() const { return FchkbxUseBorder; }
  QLineEdit *BorderEdit() const { return FedtBorder; }

protected:
  bool eventFilter(QObject *aWatched, QEvent *aEvent) override;

private:
  void FillGrid();
  void Clear();
  void DeleteCurrent();
  void Run();

  std::vector<std::string> &FImageList;
  TQsPSettings &FSettings;
  TChooseProjects FChooseProjects;
  int32_t FBorder = 0;
  QTableWidget *FsgImages = nullptr;
  QPushButton *FbtnAdd = nullptr;
  QPushButton *FbtnClear = nullptr;
  QCheckBox *FchkbxStayGray = nullptr;
  QCheckBox *FchkbxScanChannel = nullptr;
  QCheckBox *FchkbxUseBorder = nullptr;
  QLineEdit *FedtBorder = nullptr;
  QPushButton *FbtnRun = nullptr;
  QPushButton *FbtnCancel = nullptr;
};
