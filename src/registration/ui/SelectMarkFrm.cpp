/*
 * Runs the select-mark dialog over a mark fitter. SetMarkCreator points the viewer at the fitter's
 * plane image, draws the fitted boundaries (or cross) as line segments and sets up the centre
 * mark. ShowCenter then redraws the image with the centre and fills in its 3D coordinates. Mouse
 * presses and releases on the picture, and arrow keys while the zero-height list box has the
 * focus, all go through MoveCenterTo, which hands a new plane position to the fitter and redraws.
 * OK closes the dialog only when the mark ID passes the check.
 */
#include "registration/ui/SelectMarkFrm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/QsOSettings.h"
#include "foundation/ui/vrxDialogs.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "registration/QsMarkCreatorByOrtho.h"
#include "scans/ScanPointsCatalog.h"
#include "scans/ScanPointsCatalogKeeper.h"
#include "registration/ui/QsRegUiText.h"

namespace {

constexpr TColor kLime = 0x00FF00;
constexpr TColor kRed = 0x0000FF;
constexpr int32_t kCentreSize = 15;

// The picture of the dialog's viewer; presses and releases move the centre.
class TMarkImage : public QWidget {
public:
  TMarkImage(TSelectMarkForm *aForm, QWidget *aParent) : QWidget(aParent), FForm(aForm) {
    setFixedSize(300, 300);
  }
  // The raster the viewer draws into; the form hands its address to SetImage, and paintEvent only
  // copies it to the screen at the viewer's image position.
  QImage Image;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(FForm->MarkViewer().ImagePos(), Image);
  }
  void mousePressEvent(QMouseEvent *e) override { Move(e); }
  void mouseReleaseEvent(QMouseEvent *e) override { Move(e); }

private:
  // Gives the focus back to the hidden list box, so arrow keys keep moving the centre after a
  // click, and makes the click relative to the image's top-left corner.
  void Move(QMouseEvent *e) {
    FForm->chklstbxActive->setFocus();
    const QPoint q = e->position().toPoint() - FForm->MarkViewer().ImagePos();
    FForm->MoveCenterTo(q.x(), q.y());
  }
  TSelectMarkForm *FForm;
};

QString Fixed5(double v) { return QString::number(v, 'f', 5); }

} // namespace

TSelectMarkForm::TSelectMarkForm(QWidget *aOwner)
    : QDialog(aOwner), FSettingsGrid(std::make_unique<TQsOSettingsGrid>()),
      FSettingsViewer(std::make_unique<TQsOSettingsViewer>()), FMarkViewer(std::make_unique<TQsOViewer>()) {
  setWindowTitle(QStringLiteral("Select Mark"));
  setObjectName(QStringLiteral("SelectMarkForm"));
  FSettingsGrid->SetGridShow(false);
  grpbxMarkInfo = new QGroupBox(QStringLiteral("Mark information"), this);
  lblScan = new QLabel(QStringLiteral("Scan:"));
  edtScan = new QLineEdit;
  edtScan->setReadOnly(true);
  lblMarkID = new QLabel(QStringLiteral("Mark ID:"));
  edtMarkID = new QLineEdit;
  edtMarkID->setObjectName(QStringLiteral("edtMarkID"));
  lblPos = new QLabel(QStringLiteral("Position:"));
  edtX = new QLineEdit;
  edtY = new QLineEdit;
  edtZ = new QLineEdit;
  for (QLineEdit *e : {edtX, edtY, edtZ})
    e->setReadOnly(true);
  lblInfo = new QLabel;
  lblInfo->setStyleSheet(QStringLiteral("color: red"));
  lblInfo->hide();
  lblMark = new QLabel(QStringLiteral("Mark:"));
  pnlMark = new QWidget;
  auto *image = new TMarkImage(this, pnlMark);
  imgMark = image;
  chklstbxActive = new QListWidget(pnlMark);
  // Zero height, so it shows nothing; it only holds the focus, which keyPressEvent checks before
  // treating arrows as centre moves.
  chklstbxActive->setFixedHeight(0);
  chklstbxActive->setFocusPolicy(Qt::StrongFocus);
  auto *pl = new QVBoxLayout(pnlMark);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->addWidget(imgMark);
  pl->addWidget(chklstbxActive);

  auto *g = new QGridLayout(grpbxMarkInfo);
  g->addWidget(lblScan, 0, 0);
  g->addWidget(edtScan, 0, 1, 1, 3);
  g->addWidget(lblMarkID, 1, 0);
  g->addWidget(edtMarkID, 1, 1, 1, 3);
  g->addWidget(lblPos, 2, 0);
  const char *axes[] = {"X:", "Y:", "Z:"};
  QLineEdit *edits[] = {edtX, edtY, edtZ};
  for (int i = 0; i < 3; ++i) {
    g->addWidget(new QLabel(QString::fromLatin1(axes[i])), 3 + i, 0);
    g->addWidget(edits[i], 3 + i, 1, 1, 3);
  }
  g->addWidget(lblInfo, 6, 0, 1, 4);
  g->addWidget(lblMark, 7, 0);
  g->addWidget(pnlMark, 8, 0, 1, 4);

  btnOk = new QPushButton(QStringLiteral("OK"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"));
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  LayOutDialog(this, {grpbxMarkInfo}, {btnOk, btnCancel});
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  FMarkViewer->SetSettingsGrid(FSettingsGrid.get());
  FMarkViewer->SetSettingsViewer(FSettingsViewer.get());
  FMarkViewer->SetImage(&image->Image);
  FMarkViewer->SetPanel(imgMark);
}

// Defined here, where the viewer and settings types are complete, so the unique_ptr members can be
// destroyed.
TSelectMarkForm::~TSelectMarkForm() = default;

// A null fitter is stored and leaves the view as it was; otherwise the old lines are deleted and
// new ones built before the centre is drawn.
void TSelectMarkForm::SetMarkCreator(TQsMarkCreatorByOrtho *aValue) {
  FMarkCreator = aValue;
  if (!FMarkCreator)
    return;
  TQsMarkCreatorByOrtho &f = *FMarkCreator;
  FMarkViewer->SetOrtho(&f.Ortho());
  TQsOViewerLines &lines = FMarkViewer->ViewerLines();
  lines.DeleteLines();
  const int32_t h = f.Ortho().Height();
  // Plane position (x', z') to the raster position of the plane image.
  auto cell = [&](double x, double z) {
    // Plane units are scaled by 1000 / ScaleFactor and shifted by the raster's left and bottom;
    // the row is flipped because z' grows upward while rows grow down. With h = 300 and a shifted
    // z' of 0, the row is 299.
    return RPointDbl{x * 1000 / f.ScaleFactor() - f.Rt().Left, h - 1 - (z * 1000 / f.ScaleFactor() - f.Rt().Bottom)};
  };
  const RPointDbl c = f.MarkPlanePos();
  const double half = f.MarkSize() / 2;
  auto addLine = [&](const RPointDbl &a, const RPointDbl &b) {
    TQsOViewerLine *l = lines.NewLine();
    l->SetColor(kLime);
    l->SetStyle(Qt::SolidLine);
    l->SetMode(TPenMode::pmCopy);
    l->AddVertex(cell(a.X, a.Y));
    l->AddVertex(cell(b.X, b.Y));
  };
  if (f.MarkType() == TQsMarkType::smtZF) {
    // Each boundary over the mark's size, centred where it passes nearest
    // the centre (a boundary may run along z' as well).
    for (const RLineParams &p : {f.Line1Params(), f.Line2Params()}) {
      // With (NX, NZ) as the line's normal and D its offset, off is the centre's distance from the
      // line and (fx, fz) the foot of the perpendicular (exact for a unit normal); the segment
      // runs half the mark size each way along (NZ, -NX). For NX = 0, NZ = 1, D = 2 and centre (1,
      // 3): off = 1, foot (1, 2), segment from (1 - half, 2) to (1 + half, 2).
      const double off = p.NX * c.X + p.NZ * c.Y - p.D;
      const double fx = c.X - off * p.NX, fz = c.Y - off * p.NZ;
      addLine({fx - half * p.NZ, fz + half * p.NX}, {fx + half * p.NZ, fz - half * p.NX});
    }
  } else if (f.MarkType() == TQsMarkType::smtPG) {
    addLine({c.X - half, c.Y}, {c.X + half, c.Y});
    addLine({c.X, c.Y - half}, {c.X, c.Y + half});
  }
  // The scan name is filled only for a numbered scan whose catalog keeper has an active catalog;
  // otherwise the field stays empty.
  edtScan->clear();
  if (f.ScanNumber() != -1 && f.PointsCatalog() && f.PointsCatalog()->ActiveCatalog())
    edtScan->setText(QString::fromStdString(f.PointsCatalog()->ActiveCatalog()->Name()));
  TViewerMarkRaster &m = FMarkViewer->Mark();
  m.SetColor(kRed);
  m.SetPenMode(TPenMode::pmCopy);
  m.SetSize(kCentreSize);
  m.SetStyle(TViewerMarkStyle::vmsMark);
  m.SetEnabled(true);
  m.SetVisible(true);
  FMarkViewer->SetStandartScale(TStandardScaleCode::sscFit);
  ShowCenter();
  chklstbxActive->setFocus();
}

// Hides the centre mark while the image is refit and redrawn, then shows it again; its raster
// position uses the same conversion as the lines in SetMarkCreator.
void TSelectMarkForm::ShowCenter() {
  if (!FMarkCreator)
    return;
  TQsMarkCreatorByOrtho &f = *FMarkCreator;
  const int32_t h = f.Ortho().Height();
  const RPointDbl c = f.MarkPlanePos();
  TViewerMarkRaster &m = FMarkViewer->Mark();
  m.HideMarkCenter();
  m.SetPosition(RPointDbl{c.X * 1000 / f.ScaleFactor() - f.Rt().Left, h - 1 - (c.Y * 1000 / f.ScaleFactor() - f.Rt().Bottom)});
  const RPoint3DDbl p = f.Mark3DPos();
  edtX->setText(Fixed5(p.X));
  edtY->setText(Fixed5(p.Y));
  edtZ->setText(Fixed5(p.Z));
  FMarkViewer->SetStandartScale(TStandardScaleCode::sscFit);
  FMarkViewer->PrepareToDraw();
  FMarkViewer->Draw();
  m.ShowMarkCenter();
  imgMark->update();
}

// Nothing happens without a fitter. After SetPlanePos, ShowCenter redraws everything, so the X, Y,
// Z fields show the fitter's new 3D position.
void TSelectMarkForm::MoveCenterTo(int aX, int aY) {
  if (!FMarkCreator)
    return;
  // The fitter reads a position on the plane image drawn from its first
  // cell; the view may show the image shifted within the window.
  const double s = FMarkViewer->Scale();
  const RRectDbl r = FMarkViewer->Rect();
  FMarkCreator->SetPlanePos(RPointDbl{(aX / s + r.Left) * s, (aY / s + r.Top) * s}, s);
  ShowCenter();
}

// Escape always rejects. Keys not handled below go to QDialog, where Enter presses the default OK
// button.
void TSelectMarkForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  // The window's focus widget, so that the keys act also before the window
  // manager has activated it.
  if (focusWidget() == chklstbxActive && FMarkCreator) {
    int dx = 0, dy = 0;
    switch (aEvent->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Down: dy = 1; break;
    default: break;
    }
    if (dx || dy) {
      // Moves by one screen pixel from the centre's current screen position, through MoveCenterTo
      // just as a click does.
      const QPoint p = FMarkViewer->Mark().GetMarkScreenPos(TViewerImageConst::vicCenter);
      MoveCenterTo(p.x() + dx, p.y() + dy);
      return;
    }
  }
  QDialog::keyPressEvent(aEvent);
}

// The dialog stays open while CheckMarkId rejects the entered ID.
void TSelectMarkForm::btnOkClick() {
  if (!regui::CheckMarkId(edtMarkID))
    return;
  accept();
}
