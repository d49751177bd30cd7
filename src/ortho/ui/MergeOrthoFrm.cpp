/*
 * Lists the manager's image projects as checkable rows, shows a preview picture of the clicked
 * one, and mirrors the merge settings in check boxes and text boxes. The constructor does not fill
 * those boxes; InitSettings loads them from the settings. Run writes the check states back to each
 * project and the options back to the settings, then accepts only if some image is checked.
 * Preview validates a reduction factor, marks the run as a preview and goes through Run. The
 * settings button can be used only while colour smoothing is on and a settings callback has been
 * set.
 */
#include "ortho/ui/MergeOrthoFrm.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/QsPrjImageManager.h"
#include "ortho/ui/ImageManagerFrm.h"

namespace {
constexpr uint16_t kYesNo = 3;
constexpr uint16_t kOk = 4;
} // namespace

// Trims the text, then parses it as a base-ten int. aValue changes only on success: " 12 " gives
// 12, while "1.5" or an empty text fail.
bool ParseWholeNumber(const QString &aText, int32_t &aValue) {
  bool ok = false;
  const int v = aText.trimmed().toInt(&ok);
  if (ok)
    aValue = v;
  return ok;
}

TMergeOrthoForm::TMergeOrthoForm(TQsPrjImageManager &aManager, TQsOSettingsMerge &aSettings, int32_t aOrthoWidth,
                                 int32_t aOrthoHeight, QWidget *aParent)
    : QDialog(aParent), FManager(aManager), FSettings(aSettings), FOrthoWidth(aOrthoWidth),
      FOrthoHeight(aOrthoHeight) {
  setObjectName(QStringLiteral("MergeOrthoForm"));
  setWindowTitle(QStringLiteral("Create Coloured Orthophotomap"));
  resize(633, 415);

  grpbxImageList = new QGroupBox(QStringLiteral("Images:"), this);
  grpbxImageList->setObjectName(QStringLiteral("grpbxImageList"));
  chklstbxImages = new QListWidget(grpbxImageList);
  chklstbxImages->setObjectName(QStringLiteral("chklstbxImages"));
  btnSelectAll = new QPushButton(QStringLiteral("All"), grpbxImageList);
  btnSelectAll->setObjectName(QStringLiteral("btnSelectAll"));
  btnReset = new QPushButton(QStringLiteral("Reset"), grpbxImageList);
  btnReset->setObjectName(QStringLiteral("btnReset"));
  auto *li = new QVBoxLayout(grpbxImageList);
  li->addWidget(chklstbxImages, 1);
  auto *lb = new QHBoxLayout;
  lb->addWidget(btnSelectAll);
  lb->addWidget(btnReset);
  li->addLayout(lb);

  grpbxImage = new QGroupBox(QStringLiteral("Image:"), this);
  grpbxImage->setObjectName(QStringLiteral("grpbxImage"));
  pnlImage = new QFrame(grpbxImage);
  pnlImage->setObjectName(QStringLiteral("pnlImage"));
  pnlImage->setMinimumSize(180, 140);
  imgImage = new QLabel(pnlImage);
  imgImage->setObjectName(QStringLiteral("imgImage"));
  imgImage->resize(0, 0);
  auto *lim = new QVBoxLayout(grpbxImage);
  lim->addWidget(pnlImage, 1);

  grpbxParams = new QGroupBox(QStringLiteral("Parameters:"), this);
  grpbxParams->setObjectName(QStringLiteral("grpbxParams"));
  // Makes a check box with the given object name inside the parameters group.
  auto box = [this](const char *aName, const QString &aText) {
    auto *c = new QCheckBox(aText, grpbxParams);
    c->setObjectName(QString::fromLatin1(aName));
    return c;
  };
  chkbxPhotoFromScaner = box("chkbxPhotoFromScaner", QStringLiteral("Photos Are Taken From Scanner Position"));
  chkbxStayGrayScale = box("chkbxStayGrayScale", QStringLiteral("Keep Grayscale Points"));
  chkbxUseOrthoChannel = box("chkbxUseOrthoChannel", QStringLiteral("Use Scanner Optical Density Chanel"));
  chkbxUseBorder = box("chkbxUseBorder", QStringLiteral("Use defined indent:"));
  edtBorder = new QLineEdit(grpbxParams);
  edtBorder->setObjectName(QStringLiteral("edtBorder"));
  edtBorder->setMaximumWidth(80);
  chkbxUseTransformImage = box("chkbxUseTransformImage", QStringLiteral("Use transformed image"));
  chkbxUseTransformRegion = box("chkbxUseTransformRegion", QStringLiteral("Use transform region"));
  chkbxColorCorrection = box("chkbxColorCorrection", QStringLiteral("Color Smoothing"));
  btnSettings = new QPushButton(QStringLiteral("Settings..."), grpbxParams);
  btnSettings->setObjectName(QStringLiteral("btnSettings"));
  lblPreviewFactor = new QLabel(QStringLiteral("Preview factor:"), grpbxParams);
  lblPreviewFactor->setObjectName(QStringLiteral("lblPreviewFactor"));
  edtPreviewFactor = new QLineEdit(grpbxParams);
  edtPreviewFactor->setObjectName(QStringLiteral("edtPreviewFactor"));
  edtPreviewFactor->setMaximumWidth(80);
  auto *gp = new QGridLayout(grpbxParams);
  int r = 0;
  gp->addWidget(chkbxPhotoFromScaner, r++, 0, 1, 2);
  gp->addWidget(chkbxStayGrayScale, r++, 0, 1, 2);
  gp->addWidget(chkbxUseOrthoChannel, r++, 0, 1, 2);
  gp->addWidget(chkbxUseBorder, r, 0);
  gp->addWidget(edtBorder, r++, 1);
  gp->addWidget(chkbxUseTransformImage, r++, 0, 1, 2);
  gp->addWidget(chkbxUseTransformRegion, r++, 0, 1, 2);
  gp->addWidget(chkbxColorCorrection, r, 0);
  gp->addWidget(btnSettings, r++, 1);
  gp->addWidget(lblPreviewFactor, r, 0);
  gp->addWidget(edtPreviewFactor, r++, 1);
  gp->setRowStretch(r, 1);

  btnRun = new QPushButton(QStringLiteral("Run"), this);
  btnRun->setObjectName(QStringLiteral("btnRun"));
  btnRun->setDefault(true);
  btnPreview = new QPushButton(QStringLiteral("Preview"), this);
  btnPreview->setObjectName(QStringLiteral("btnPreview"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));

  auto *top = new QHBoxLayout;
  auto *left = new QVBoxLayout;
  left->addWidget(grpbxImageList, 1);
  left->addWidget(grpbxImage, 1);
  top->addLayout(left, 1);
  top->addWidget(grpbxParams, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnRun);
  buttons->addWidget(btnPreview);
  buttons->addWidget(btnCancel);
  auto *all = new QVBoxLayout(this);
  all->setContentsMargins(4, 4, 4, 4);
  all->addLayout(top, 1);
  all->addLayout(buttons);

  // Rows are created in manager order, so row i names PrjImage(i); Run and the click handler rely
  // on that pairing. Each row starts checked when its project is in use.
  for (int32_t i = 0; i < FManager.ImgCount(); ++i) {
    auto *item = new QListWidgetItem(QString::fromStdString(FManager.PrjImage(i).Project().ProjectName()),
                                     chklstbxImages);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(FManager.PrjImage(i).UseImage() ? Qt::Checked : Qt::Unchecked);
  }

  connect(btnSelectAll, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < chklstbxImages->count(); ++i)
      chklstbxImages->item(i)->setCheckState(Qt::Checked);
  });
  connect(btnReset, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < chklstbxImages->count(); ++i)
      chklstbxImages->item(i)->setCheckState(Qt::Unchecked);
  });
  connect(chklstbxImages, &QListWidget::currentRowChanged, this, &TMergeOrthoForm::chklstbxImagesClick);
  // The indent box can be edited only while its check box is on.
  connect(chkbxUseBorder, &QCheckBox::toggled, edtBorder, &QWidget::setEnabled);
  connect(chkbxColorCorrection, &QCheckBox::toggled, this, &TMergeOrthoForm::UpdateSettingsButton);
  connect(chkbxUseTransformImage, &QCheckBox::toggled, this, &TMergeOrthoForm::UseTransformImageClick);
  connect(btnSettings, &QPushButton::clicked, this, &TMergeOrthoForm::btnSettingsClick);
  connect(btnRun, &QPushButton::clicked, this, &TMergeOrthoForm::btnRunClick);
  connect(btnPreview, &QPushButton::clicked, this, &TMergeOrthoForm::btnPreviewClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TMergeOrthoForm::InitSettings() {
  chkbxPhotoFromScaner->setChecked(FSettings.PhotoPromScaner());
  chkbxStayGrayScale->setChecked(FSettings.StayGrayScalePoints());
  chkbxUseOrthoChannel->setChecked(FSettings.UseOrthoChannel());
  chkbxUseBorder->setChecked(FSettings.UseBorder());
  chkbxUseTransformImage->setChecked(FSettings.UseTransformImage());
  chkbxUseTransformRegion->setChecked(FSettings.UseTransformRegion());
  chkbxColorCorrection->setChecked(FSettings.ColorCorrection());
  edtBorder->setText(QString::number(FSettings.BorderSize()));
  edtPreviewFactor->setText(QString::number(FSettings.PreviewFactor()));
  edtBorder->setEnabled(chkbxUseBorder->isChecked());
  // Transform region can be chosen only without transform image, matching UseTransformImageClick.
  chkbxUseTransformRegion->setEnabled(!chkbxUseTransformImage->isChecked());
  UpdateSettingsButton();
}

// Scan merging forces the scanner-position option on and colour smoothing off, and locks both.
// Passing false leaves the dialog unchanged.
void TMergeOrthoForm::SetScanMerge(bool aValue) {
  if (!aValue)
    return;
  setWindowTitle(QStringLiteral("Create Coloured Scan"));
  chkbxPhotoFromScaner->setChecked(true);
  chkbxPhotoFromScaner->setEnabled(false);
  chkbxColorCorrection->setChecked(false);
  chkbxColorCorrection->setEnabled(false);
  UpdateSettingsButton();
}

void TMergeOrthoForm::SetOnSettings(std::function<bool(TQsOSettingsMerge &)> aEvent) {
  FOnSettings = std::move(aEvent);
  UpdateSettingsButton();
}

void TMergeOrthoForm::UpdateSettingsButton() {
  btnSettings->setEnabled(chkbxColorCorrection->isChecked() && FOnSettings != nullptr);
}

// Turning transform image on also clears transform region, so the two are never set together.
// Turning it off only re-enables the region box.
void TMergeOrthoForm::UseTransformImageClick() {
  if (chkbxUseTransformImage->isChecked())
    chkbxUseTransformRegion->setChecked(false);
  chkbxUseTransformRegion->setEnabled(!chkbxUseTransformImage->isChecked());
}

void TMergeOrthoForm::btnSettingsClick() {
  if (FOnSettings)
    FOnSettings(FSettings);
}

void TMergeOrthoForm::chklstbxImagesClick(int aRow) {
  if (aRow < 0 || aRow >= FManager.ImgCount())
    return;
  // A picture that cannot be read leaves the previous one shown.
  const QImage picture = ReadPreviewPicture(FManager.PrjImage(aRow).Project().PreviewFileName());
  if (picture.isNull())
    return;
  imgImage->setPixmap(QPixmap::fromImage(picture));
  imgImage->resize(picture.size());
  // Anchors the picture to the panel's bottom-right corner: a 100x80 picture in a 180x140 panel
  // goes to (80, 60). A larger picture gets negative offsets, and its top-left part is cut off.
  imgImage->move(pnlImage->width() - picture.width(), pnlImage->height() - picture.height());
}

void TMergeOrthoForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

void TMergeOrthoForm::btnRunClick() {
  bool any = false;
  // Both counts bound the loop, so rows and projects are matched by index only as far as both
  // exist.
  for (int i = 0; i < chklstbxImages->count() && i < FManager.ImgCount(); ++i) {
    const bool use = chklstbxImages->item(i)->checkState() == Qt::Checked;
    FManager.PrjImage(i).SetUseImage(use);
    any = any || use;
  }
  // The options are written before the indent is checked, so they stay stored even when the indent
  // is rejected.
  FSettings.SetPhotoPromScaner(chkbxPhotoFromScaner->isChecked());
  FSettings.SetStayGrayScalePoints(chkbxStayGrayScale->isChecked());
  FSettings.SetUseOrthoChannel(chkbxUseOrthoChannel->isChecked());
  FSettings.SetUseBorder(chkbxUseBorder->isChecked());
  FSettings.SetUseTransformImage(chkbxUseTransformImage->isChecked());
  FSettings.SetUseTransformRegion(chkbxUseTransformRegion->isChecked());
  FSettings.SetColorCorrection(chkbxColorCorrection->isChecked());
  if (chkbxUseBorder->isChecked()) {
    int32_t border = 0;
    // A negative indent would widen the photograph beyond its pixels.
    if (!ParseWholeNumber(edtBorder->text(), border) || border < 0) {
      ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
      edtBorder->setFocus();
      // Clearing the flag keeps a failed preview from being reported by Preview().
      FPreview = false;
      return;
    }
    FSettings.SetBorderSize(border);
  }
  // With no image checked, the dialog stays open without a message, and a pending preview is
  // cancelled.
  if (any)
    accept();
  else
    FPreview = false;
}

void TMergeOrthoForm::btnPreviewClick() {
  int32_t f = 0;
  // The reduction divides the ortho's size: 0 or less cannot be one.
  if (!ParseWholeNumber(edtPreviewFactor->text(), f) || f < 1) {
    ShowDlg(QStringLiteral("Invalid value!"), dkError, kOk);
    edtPreviewFactor->setFocus();
    return;
  }
  // Integer division decides the check, and both sides must exceed 99. A width of 1000 with factor
  // 10 gives 100, which passes; factor 11 gives 90, so the user is asked whether to go on.
  if (!(FOrthoWidth / f > 99 && FOrthoHeight / f > 99) &&
      ShowDlg(QStringLiteral("Image is too small!\rContinue?"), dkConfirmation, kYesNo) != mrYes)
    return;
  FPreviewFactor = f;
  FSettings.SetPreviewFactor(f);
  // Set before btnRunClick, which clears it again on any failure, so Preview() is true only for an
  // accepted preview run.
  FPreview = true;
  btnRunClick();
}
