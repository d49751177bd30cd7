/*
 * Shows four areas in square metres or square millimetres, each in a read-only box: base, method
 * 1, method 2 and average. Each setter stores its value and redraws all four, as a change of unit
 * does, so the setters may be called in any order. SetCover adds a note on empty cells below the
 * boxes, hidden when there is nothing to say.
 */
#include "ortho/ui/SquareFrm.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/ui/vrxDialogs.h"
#include "foundation/vrxRound.h"
#include "foundation/vrxSystem.h"
#include "ortho/ui/OrthoDialogParts.h"

namespace {
constexpr double kSquareMmPerSquareMetre = 1e6;
}

// Index 1 is square millimetres: 0.0123456 m² × 1e6 = 12345.6, shown as 12346. When TryRound64
// refuses the product, the rounded real is shown through LocaleNumber instead. Any other index
// shows square metres to three decimals, so 12.34567 shows as 12.346.
QString TSquareForm::AreaText(double aSquareMetres, int aUnits) {
  if (aUnits == 1) {
    int64_t mm2 = 0;
    if (!TryRound64(aSquareMetres * kSquareMmPerSquareMetre, mm2))
      return LocaleNumber(RoundHalfEven(aSquareMetres * kSquareMmPerSquareMetre));
    return QString::number(mm2);
  }
  return LocaleNumber(RoundToDecimals(aSquareMetres, 3));
}

TSquareForm::TSquareForm(QWidget *aParent) : QDialog(aParent) {
  setWindowTitle("Calculate squares");
  grpbxResults = new QGroupBox("Results:", this);
  auto *g = new QGridLayout(grpbxResults);
  QWidget *p = grpbxResults;
  cmbxUnits = new QComboBox(p);
  cmbxUnits->addItems({"Square meters", "Square millimeters"});
  g->addWidget(new QLabel("Units:", p), 0, 0);
  g->addWidget(cmbxUnits, 0, 1);
  // Puts a label and a read-only box on one grid row and returns the box; aBold marks the average
  // row.
  const auto row = [&](int aRow, const QString &aLabel, bool aBold) {
    auto *label = new QLabel(aLabel, p);
    auto *box = new QLineEdit(p);
    MakeReadOnlyBox(box);
    if (aBold) {
      QFont f = label->font();
      f.setBold(true);
      label->setFont(f);
    }
    g->addWidget(label, aRow, 0);
    g->addWidget(box, aRow, 1);
    return box;
  };
  edtPlane = row(1, "Base square:", false);
  edtLat = row(2, "Square on method 1:", false);
  edtLong = row(3, "Square on method 2:", false);
  edtAverage = row(4, "Average square:", true);
  lblCover = new QLabel(p);
  lblCover->setWordWrap(true);
  // Stays hidden until SetCover gives it text.
  lblCover->setVisible(false);
  g->addWidget(lblCover, 5, 0, 1, 2);

  btnOk = new QPushButton(QString::fromUtf8("\u041E\u041A"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {grpbxResults}, {btnOk, btnCancel});
  // currentIndexChanged also fires on changes made from code, so every unit change redraws the
  // boxes.
  connect(cmbxUnits, &QComboBox::currentIndexChanged, this, [this] { ShowValues(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  ShowValues();
}

void TSquareForm::SetSqPlane(double aValue) {
  FSqPlane = aValue;
  ShowValues();
}

void TSquareForm::SetSqLat(double aValue) {
  FSqLat = aValue;
  ShowValues();
}

void TSquareForm::SetSqLong(double aValue) {
  FSqLong = aValue;
  ShowValues();
}

void TSquareForm::SetSqAver(double aValue) {
  FSqAver = aValue;
  ShowValues();
}

void TSquareForm::ShowValues() {
  const int units = cmbxUnits->currentIndex();
  edtPlane->setText(AreaText(FSqPlane, units));
  edtLat->setText(AreaText(FSqLat, units));
  edtLong->setText(AreaText(FSqLong, units));
  edtAverage->setText(AreaText(FSqAver, units));
}

namespace {
// A share in per cent with one decimal; a share that rounds to 0 or 100
// still says that some, or not all, is there.
double ShownShare(int64_t aPart, int64_t aWhole) {
  // For example, 1 empty cell of 10000 is 0.01 %, which rounds to 0.0 and is shown as 0.1. 9999 of
  // 10000 rounds to 100.0 and is shown as 99.9; only a part at or above the whole shows 100.
  if (aWhole <= 0 || aPart <= 0)
    return 0;
  const double share = RoundToDecimals(100.0 * double(aPart) / double(aWhole), 1);
  return std::clamp(share, 0.1, aPart < aWhole ? 99.9 : 100.0);
}
} // namespace

QString TSquareForm::CoverText(int64_t aCells, int64_t aEmptyCells, const TQsOrthoTools::RSurfaceCover &aSurface,
                               bool aRegion) {
  // A surface is whole when it has at least as many triangles as slots.
  const bool surfaceWhole =
      aSurface.LatTriangles >= aSurface.LatSlots && aSurface.LongTriangles >= aSurface.LongSlots;
  // A note appears whenever any cell is empty or either surface is not whole. For example, 100
  // cells with 5 empty give "5 % … empty" and a base share of 95 %.
  if (aCells <= 0 || (aEmptyCells <= 0 && surfaceWhole))
    return QString();
  const QString what = aRegion ? QStringLiteral("region") : QStringLiteral("ortho");
  // The plane area counts filled cells; a surface triangle counts only where
  // its three corner cells are all filled, so scattered empty cells take
  // far more off the surfaces than their own share.
  return QStringLiteral("%1 % of the %2 is empty (%3 of %4 cells). \"Base square\" covers the filled cells, %5 % "
                        "of the %2; method 1 covers %6 % and method 2 %7 % of the %2's squares, as a triangle "
                        "counts only where its three cells are filled. Fill the gaps with \"Interpolation\" first "
                        "to measure the whole %2.")
      .arg(LocaleNumber(ShownShare(aEmptyCells, aCells)), what, QString::number(aEmptyCells),
           QString::number(aCells), LocaleNumber(ShownShare(aCells - aEmptyCells, aCells)),
           LocaleNumber(ShownShare(aSurface.LatTriangles, aSurface.LatSlots)),
           LocaleNumber(ShownShare(aSurface.LongTriangles, aSurface.LongSlots)));
}

void TSquareForm::SetCover(int64_t aCells, int64_t aEmptyCells, const TQsOrthoTools::RSurfaceCover &aSurface,
                           bool aRegion) {
  const QString text = CoverText(aCells, aEmptyCells, aSurface, aRegion);
  lblCover->setText(text);
  // The label is visible only while it has text.
  lblCover->setVisible(!text.isEmpty());
}
