/*
 * Shows the standard deviations of a project's chosen orientation elements in a read-only
 * four-column table dialog. SetImgProject rebuilds the table on each call, with one row per
 * element set in the mask. Each value is converted to the unit of its element group and formatted
 * through FormatRounded.
 */
#include "photo/ui/AccuracyFrm.h"

#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QGroupBox>

#include <cmath>
#include <numbers>

#include "photo/KvProject.h"

QString FormatRounded(double aValue, int aDecimals) {
  // Rounds by scaling: 0.123456 with 3 decimals gives 0.123. If scaling overflows to a non-finite
  // value, the unrounded value is used instead.
  const double scale = std::pow(10.0, aDecimals);
  double v = std::round(aValue * scale) / scale;
  if (!std::isfinite(v))
    v = aValue;
  // -0.0 compares equal to 0.0, so assigning a plain zero drops the sign a tiny negative value
  // keeps after rounding.
  if (v == 0.0)
    v = 0.0; // no "-0"
  // No group separators: a shown value must read back as typed ("2,400.5" would not).
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  // The shortest form that reads back to the same double, so 0.123 shows as 0.123 with no padding
  // zeros.
  return locale.toString(v, 'g', QLocale::FloatingPointShortest);
}

TAccuracyForm::TAccuracyForm(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("AccuracyForm"));
  setWindowTitle(QStringLiteral("Accuracy assessment"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(460, 380);
  auto *group = new QGroupBox(QStringLiteral("Assessment parameters:"), this);
  group->setObjectName(QStringLiteral("grpbxValues"));
  strgrdValues = new QTableWidget(0, 4, group);
  strgrdValues->setObjectName(QStringLiteral("strgrdValues"));
  strgrdValues->setHorizontalHeaderLabels({QStringLiteral(" №:"), QStringLiteral(" Element:"),
                                           QStringLiteral("SD (Standard deviation):"), QStringLiteral(" Units:")});
  strgrdValues->verticalHeader()->hide();
  strgrdValues->setEditTriggers(QAbstractItemView::NoEditTriggers);
  strgrdValues->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  strgrdValues->horizontalHeader()->setStretchLastSection(true);
  auto *gl = new QVBoxLayout(group);
  gl->addWidget(strgrdValues);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  layout->addWidget(btnOk, 0, Qt::AlignHCenter);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TAccuracyForm::SetImgProject(TKvProject *aProject, const TElementsMask &aMask) {
  static const char *const kNames[KV_ELEMENT_COUNT] = {"Xs:", "Ys:", "Zs:", "Alpha::", "Omega:", "Kappa:",
                                                       "Focus:", "Xo:", "Yo:"};
  FProject = aProject;
  // Rows are cleared first, so a null project leaves an empty table and a repeated call never
  // duplicates rows.
  strgrdValues->setRowCount(0);
  if (!aProject)
    return;
  TOrientationElements &el = aProject->OrientationElements();
  const double resolution = aProject->Image().Resolution();
  for (int e = 0; e < KV_ELEMENT_COUNT; ++e) {
    if (!aMask[static_cast<size_t>(e)])
      continue;
    QString value, unit;
    const double sd = el.GetSKO(e);
    // The element's index decides its unit. Up to enZs it is metres; up to enKappa it is treated
    // as radians and shown in degrees, so 0.01 shows as about 0.573. The rest is in pixels: the
    // value times the resolution, to three decimals.
    if (e <= enZs) {
      value = FormatRounded(sd, FElementsPrecision);
      unit = QStringLiteral("meters");
    } else if (e <= enKappa) {
      value = FormatRounded(sd * 180.0 / std::numbers::pi, FElementsPrecision);
      unit = QStringLiteral("degrees");
    } else {
      value = FormatRounded(sd * resolution, 3);
      unit = QStringLiteral("pixels");
    }
    const int row = strgrdValues->rowCount();
    strgrdValues->insertRow(row);
    // The number column holds the element's index plus one, so numbering follows the element and
    // not the row.
    const QString cells[4] = {QStringLiteral(" ") + QString::number(e + 1), QString::fromLatin1(kNames[e]), value,
                              unit};
    for (int c = 0; c < 4; ++c)
      strgrdValues->setItem(row, c, new QTableWidgetItem(cells[c]));
  }
}
