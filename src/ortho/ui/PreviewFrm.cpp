/*
 * Shows an ortho in its own view. A TQsOViewer draws into the QImage owned by TQsPreviewImage, and
 * that widget only paints the image and passes mouse, wheel and resize events to the form's
 * private handlers. The picture stays disabled until the first show, which sets the fit scale and
 * the mark style, so resize redraws wait for it. A middle-button drag pans through FPan and
 * FMouseMove, other moves carry the mark clamped to the raster, and the wheel zooms about the
 * cursor. Status labels 0, 1, 3 and 4 show scale, size, raster position and geographic position.
 */
#include "ortho/ui/PreviewFrm.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxCursors.h"
#include "foundation/ui/ProcFrm.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "platform/System.h"

// The preview's picture: paints the view's image and hands the mouse on.
class TQsPreviewImage : public QWidget {
public:
  TQsPreviewImage(TPreviewForm *aForm, QWidget *aParent) : QWidget(aParent), FForm(aForm) {
    setObjectName(QStringLiteral("imgImage"));
    // Mouse tracking delivers moves with no button pressed, so the mark follows the mouse.
    setMouseTracking(true);
  }
  QImage &SharedImage() { return FImage; }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(128, 128, 128));
    // Grey fills whatever the image, placed at the viewer's ImagePos, does not cover.
    p.drawImage(FForm->FViewer->ImagePos(), FImage);
  }
  void mousePressEvent(QMouseEvent *e) override { FForm->MouseDown(e->button(), e->position().toPoint()); }
  void mouseMoveEvent(QMouseEvent *e) override { FForm->MouseMove(e->position().toPoint()); }
  void mouseReleaseEvent(QMouseEvent *e) override { FForm->MouseUp(e->button()); }
  void wheelEvent(QWheelEvent *e) override { FForm->Wheel(e->position().toPoint(), e->angleDelta().y()); }
  void resizeEvent(QResizeEvent *) override {
    // The widget is disabled until the form's first show, so no drawing happens before the viewer
    // has its scale.
    if (isEnabled())
      FForm->DrawView();
  }

private:
  TPreviewForm *FForm;
  QImage FImage;
};

TPreviewForm::TPreviewForm(TQsOrthoInterface &aInterface, const QStringList &aImageNames, QWidget *aParent)
    : QDialog(aParent), FInterface(aInterface), FImageNames(aImageNames), FViewer(std::make_unique<TQsOViewer>()) {
  setObjectName(QStringLiteral("PreviewForm"));
  setWindowTitle(QStringLiteral("Preview"));
  resize(895, 655);
  setMinimumSize(800, 600);

  auto *menu = new QMenuBar(this);
  QMenu *file = menu->addMenu(QStringLiteral("File"));
  mnuExportImage = file->addAction(QStringLiteral("Export Image"));
  file->addSeparator();
  mnuExit = file->addAction(QStringLiteral("Exit"));
  QMenu *actions = menu->addMenu(QStringLiteral("Actions"));
  mnuHighlightImage = actions->addAction(QStringLiteral("Highlight image"));

  pnlParent = new QFrame(this);
  pnlParent->setObjectName(QStringLiteral("pnlParent"));
  pnlParent->setFrameShape(QFrame::Panel);
  pnlParent->setFrameShadow(QFrame::Sunken);
  imgImage = new TQsPreviewImage(this, pnlParent);
  // The picture is enabled in the first showEvent, and both resize handlers test this before
  // drawing.
  imgImage->setEnabled(false);
  chklstbxSelect = new QWidget(pnlParent);
  chklstbxSelect->setObjectName(QStringLiteral("chklstbxSelect"));
  chklstbxSelect->setFocusPolicy(Qt::StrongFocus);
  // This zero-height widget can take the focus, and MouseDown gives it the focus on every press on
  // the picture.
  chklstbxSelect->setFixedHeight(0);
  auto *pl = new QVBoxLayout(pnlParent);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->addWidget(imgImage, 1);
  pl->addWidget(chklstbxSelect);

  pnlControls = new QWidget(this);
  pnlControls->setObjectName(QStringLiteral("pnlControls"));
  lblImageList = new QLabel(QStringLiteral("Image list:"), pnlControls);
  spdbtnCloseImageList = new QToolButton(pnlControls);
  spdbtnCloseImageList->setObjectName(QStringLiteral("spdbtnCloseImageList"));
  spdbtnCloseImageList->setText(QStringLiteral("✕"));
  spdbtnCloseImageList->setAutoRaise(true);
  lstbxImages = new QListWidget(pnlControls);
  lstbxImages->setObjectName(QStringLiteral("lstbxImages"));
  auto *cl = new QVBoxLayout(pnlControls);
  auto *head = new QHBoxLayout;
  head->addWidget(lblImageList, 1);
  head->addWidget(spdbtnCloseImageList);
  cl->addLayout(head);
  cl->addWidget(lstbxImages, 1);
  pnlControls->setFixedWidth(180);
  pnlControls->hide();

  auto *status = new QStatusBar(this);
  const int widths[5] = {50, 120, 120, 150, 200};
  for (int i = 0; i < 5; ++i) {
    stsbrInfo[i] = new QLabel(status);
    stsbrInfo[i]->setMinimumWidth(widths[i]);
    if (i == 1)
      stsbrInfo[i]->setAlignment(Qt::AlignCenter);
    status->addWidget(stsbrInfo[i], i == 2 ? 1 : 0);
  }
  auto *middle = new QHBoxLayout;
  middle->addWidget(pnlParent, 1);
  middle->addWidget(pnlControls);
  auto *all = new QVBoxLayout(this);
  all->setContentsMargins(4, 4, 4, 4);
  all->setMenuBar(menu);
  all->addLayout(middle, 1);
  all->addWidget(status);

  // The viewer draws into the image that the picture widget owns and paints.
  FViewer->SetImage(&imgImage->SharedImage());
  FViewer->SetPanel(imgImage);
  FViewer->SetOnChangeScale([this](int32_t, int32_t) { ViewerChangeScale(); });
  FViewer->Mark().SetOnChangePos([this](double x, double y) { MarkPosChange(x, y); });
  FViewer->SetOnError([this](int32_t c) { FInterface.DoError(c); });

  connect(mnuExit, &QAction::triggered, this, &QDialog::accept);
  connect(mnuExportImage, &QAction::triggered, this, &TPreviewForm::mnuExportImageClick);
  connect(mnuHighlightImage, &QAction::triggered, this, &TPreviewForm::HighlightImage);
  connect(lstbxImages, &QListWidget::currentRowChanged, this, &TPreviewForm::SelectHighlight);
  connect(spdbtnCloseImageList, &QToolButton::clicked, this, &TPreviewForm::CloseImageList);
}

TPreviewForm::~TPreviewForm() {
  // The scale and mark callbacks capture this, so they are cleared before the members, FViewer
  // among them, are destroyed.
  FViewer->Mark().SetOnChangePos(nullptr);
  FViewer->SetOnChangeScale(nullptr);
}

void TPreviewForm::DrawView() {
  // There is nothing to draw until the viewer has an ortho. After that it prepares, draws into the
  // image, puts the mark on top and schedules a repaint.
  if (!FViewer->Ortho())
    return;
  FViewer->PrepareToDraw();
  FViewer->Draw();
  FViewer->Mark().ShowMarkCenter();
  imgImage->update();
}

void TPreviewForm::showEvent(QShowEvent *aEvent) {
  QDialog::showEvent(aEvent);
  // The setup runs on the first show only; later shows just pass through.
  if (FShown)
    return;
  FShown = true;
  imgImage->setEnabled(true);
  FViewer->Mark().SetEnabled(true);
  FViewer->SetStandartScale(TStandardScaleCode::sscFit);
  FViewer->Mark().SetStyle(TViewerMarkStyle::vmsLinesCircle);
  // The system cursor is hidden over the picture, where the lines-and-circle mark shows the
  // position instead.
  imgImage->setCursor(Qt::BlankCursor);
  DrawView();
  OrthoChangeRange();
  ViewerChangeScale();
}

void TPreviewForm::resizeEvent(QResizeEvent *aEvent) {
  QDialog::resizeEvent(aEvent);
  if (imgImage->isEnabled())
    DrawView();
}

void TPreviewForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    // Esc during a pan only ends the pan; otherwise it closes the dialog as rejected.
    if (FMouseMove) {
      StopPan();
      return;
    }
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

bool TPreviewForm::ToRaster(const QPoint &aPos, double &aX, double &aY) const {
  // A scale that is zero, negative or NaN is refused. For example, scale 2, ImagePos (10, 10), a
  // view rect with left 100 and top 50, and mouse (30, 20) give q (20, 10) and raster (110, 55).
  if (!(FViewer->Scale() > 0))
    return false;
  const QPoint q = aPos - FViewer->ImagePos();
  const RRectDbl r = FViewer->Rect();
  aX = q.x() / FViewer->Scale() + r.Left;
  aY = q.y() / FViewer->Scale() + r.Top;
  return true;
}

void TPreviewForm::MouseDown(Qt::MouseButton aButton, const QPoint &aPos) {
  // Any button moves the focus off the other controls, but only the middle button starts a pan.
  chklstbxSelect->setFocus();
  if (aButton != Qt::MiddleButton)
    return;
  FMouseMove = true;
  FPan = true;
  FMousePoint = aPos;
  imgImage->setCursor(ResourceCursor(TResourceCursor::crHandGrab));
  const QPoint q = aPos - FViewer->ImagePos();
  FViewer->SetStartMovePoint(q.x(), q.y());
}

void TPreviewForm::MouseMove(const QPoint &aPos) {
  double x = 0, y = 0;
  if (!FViewer->Ortho() || !ToRaster(aPos, x, y))
    return;
  if (FPan) {
    // While panning, each move goes to MoveScreenToXY in image coordinates, and the mark takes the
    // unclamped raster point.
    if (FMouseMove) {
      const QPoint q = aPos - FViewer->ImagePos();
      FViewer->MoveScreenToXY(q.x(), q.y());
      FViewer->Mark().SetPosition(RPointDbl{x, y});
      imgImage->update();
    }
    return;
  }
  // Outside a pan the mark is kept on the raster. With a width of 1000, x = -3 becomes 0 and x =
  // 1200 becomes 999.
  x = std::clamp(x, 0.0, double(FViewer->Ortho()->Width() - 1));
  y = std::clamp(y, 0.0, double(FViewer->Ortho()->Height() - 1));
  FViewer->Mark().HideMarkCenter();
  FViewer->Mark().SetPosition(RPointDbl{x, y});
  FViewer->Mark().ShowMarkCenter();
  imgImage->update();
}

void TPreviewForm::MouseUp(Qt::MouseButton aButton) {
  if (aButton == Qt::MiddleButton && FPan)
    StopPan();
}

void TPreviewForm::StopPan() {
  FMouseMove = false;
  FPan = false;
  imgImage->setCursor(Qt::BlankCursor);
  // The full redraw comes when the pan ends, with the cursor hidden again.
  DrawView();
}

void TPreviewForm::Wheel(const QPoint &aPos, int aDelta) {
  if (!FViewer->Ortho() || aDelta == 0)
    return;
  const QPoint q = aPos - FViewer->ImagePos();
  // Only the sign of the wheel delta counts, so each event zooms by 1.3 or 1/1.3 about the cursor.
  // MouseMove then puts the mark under the cursor at the new scale.
  FViewer->Zoom(q.x(), q.y(), aDelta < 0 ? 1 / 1.3 : 1.3);
  FViewer->FlushZoom();
  MouseMove(aPos);
  imgImage->update();
}

void TPreviewForm::ViewerChangeScale() { stsbrInfo[0]->setText(OrthoScaleText(FViewer->Scale())); }

void TPreviewForm::MarkPosChange(double aX, double aY) {
  // Raster coordinates are shown with four decimals. When the viewer gives no geographic
  // coordinate, dashes are shown in label 4.
  stsbrInfo[3]->setText(QStringLiteral("x:") + QString::number(aX, 'f', 4) + QStringLiteral(" y:") +
                        QString::number(aY, 'f', 4));
  RPoint3DDbl g;
  if (FViewer->GetGeoCoordinate(aX, aY, g))
    stsbrInfo[4]->setText(QStringLiteral("X:") + QString::number(g.X, 'f', 4) + QStringLiteral(" Y:") +
                          QString::number(g.Y, 'f', 4) + QStringLiteral(" Z:") + QString::number(g.Z, 'f', 4));
  else
    stsbrInfo[4]->setText(QStringLiteral("X: -.---  Y: -.---  Z: -.---"));
}

void TPreviewForm::OrthoChangeRange() {
  if (const TQsOrtho *o = FViewer->Ortho())
    stsbrInfo[1]->setText(QStringLiteral("%1x%2x64bit").arg(o->Width()).arg(o->Height()));
}

void TPreviewForm::HighlightImage() {
  lstbxImages->clear();
  lstbxImages->addItems(FImageNames);
  pnlControls->show();
  // setCurrentRow emits currentRowChanged, so SelectHighlight already highlights row 0 and draws
  // before the lines below run.
  if (lstbxImages->count() > 0)
    lstbxImages->setCurrentRow(0);
  FViewer->SetHighlightImage(0);
  DrawView();
}

void TPreviewForm::SelectHighlight(int aRow) {
  // Row -1, meaning no current row, is ignored and the highlight is kept.
  if (aRow < 0)
    return;
  FViewer->SetHighlightImage(aRow);
  DrawView();
}

void TPreviewForm::CloseImageList() {
  pnlControls->hide();
  FViewer->SetHighlightImage(-1);
  DrawView();
}

void TPreviewForm::mnuExportImageClick() {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("SD"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("JPEG files(*.jpg) (*.jpg)"), QStringLiteral("TIFF files(*.tif) (*.tif)"),
                         QStringLiteral("BitMap files(*.bmp) (*.bmp)"), QStringLiteral("All files (*.*) (*)")});
  // The suffix is added when the chosen name has none.
  dialog.setDefaultSuffix(QStringLiteral("jpg"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;
  ExportImage(dialog.selectedFiles().first().toStdString());
}

void TPreviewForm::ExportImage(const std::filesystem::path &aFileName) {
  TQsOrthoExporter &e = FInterface.OrthoExporter();
  ShowProcForm(this, 1, TProcButtons{TProcButton::pbtnOk, TProcButton::pbtnCancel, TProcButton::pbtnAdvanced},
               nullptr, TProcButtons{TProcButton::pbtnOk}, TProcButton::pbtnCancel, QStringLiteral("Pause"), false);
  if (ProcForm)
    ProcForm->SetProcName(QStringLiteral("Preparing to export..."));
  e.SetOrtho(FViewer->Ortho());
  // Only this export goes without grid and logo; the page's choices stay.
  e.SetGridSave(false);
  e.SetPlaceLogo(false);
  // When settings are present, the export's background is the viewer's background colour; without
  // them the exporter keeps its own.
  if (TQsOSettings *s = FInterface.Settings())
    e.SetBackGroundColor(TColor(s->SettingsViewer()->BackgroundColor()));
  e.ExportToImage(aFileName);
  if (ProcForm) {
    ProcForm->SetWaitStatus(false);
    ProcForm->SetProcName(QStringLiteral("Done!"));
    // The form stops waiting, shows Done! and waits for the user's answer before it is closed.
    WaitForProcAnswer();
  }
  if (ProcForm)
    CloseProcForm(this);
  DrawView();
}
