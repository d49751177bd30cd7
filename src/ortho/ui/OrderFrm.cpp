/*
 * Lets the user reorder a caller-owned list of full file paths in place and set two merge options.
 * The list widget shows only the file names, and FillList rebuilds it from FFiles after every
 * move, so row i of the widget is always index i of FFiles. Each of the four arrow buttons goes
 * through MoveSelected, which moves the entry and selects it at its new row. Checking "By scan
 * position" locks manual ordering and clears and disables "Average color".
 */
#include "ortho/ui/OrderFrm.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TOrderForm::TOrderForm(QStringList &aFiles, QWidget *aParent) : QDialog(aParent), FFiles(aFiles) {
  setObjectName(QStringLiteral("OrderForm"));
  setWindowTitle(QStringLiteral("Define Order"));
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(401, 244);
  // This is set after the 401x244 resize, so the minimum of 417x223 widens the window to 417 and
  // keeps its height of 244.
  setMinimumSize(425 - 8, 231 - 8);
  auto *group = new QGroupBox(QStringLiteral("Order Control:"), this);
  group->setObjectName(QStringLiteral("grpbxOrderControl"));
  auto *grid = new QGridLayout(group);
  grid->addWidget(new QLabel(QStringLiteral("File List:"), group), 0, 0);
  lstbxFiles = new QListWidget(group);
  lstbxFiles->setObjectName(QStringLiteral("lstbxFiles"));
  // The list spans rows 1 to 5 of column 0, so the four buttons placed in rows 1 to 4 of column 1
  // stand beside it.
  grid->addWidget(lstbxFiles, 1, 0, 5, 1);
  auto button = [&](const char *aName, const QString &aHint, Qt::ArrowType aArrow, int aRow) {
    auto *b = new QToolButton(group);
    b->setObjectName(QString::fromLatin1(aName));
    b->setToolTip(aHint);
    b->setArrowType(aArrow);
    b->setAutoRaise(true);
    grid->addWidget(b, aRow, 1);
    return b;
  };
  spdbtnImageFirst = button("spdbtnImageFirst", QStringLiteral("Move to the Beginning"), Qt::UpArrow, 1);
  spdbtnImageFirst->setText(QStringLiteral("⤒"));
  // The text-only style shows the glyph set above instead of the arrow type passed to the helper.
  spdbtnImageFirst->setToolButtonStyle(Qt::ToolButtonTextOnly);
  spdbtnImageUp = button("spdbtnImageUp", QStringLiteral("Move Up"), Qt::UpArrow, 2);
  spdbtnImageDown = button("spdbtnImageDown", QStringLiteral("Move Down"), Qt::DownArrow, 3);
  spdbtnImageLast = button("spdbtnImageLast", QStringLiteral("Move to the End"), Qt::DownArrow, 4);
  spdbtnImageLast->setText(QStringLiteral("⤓"));
  spdbtnImageLast->setToolButtonStyle(Qt::ToolButtonTextOnly);
  chkbxByScanPos = new QCheckBox(QStringLiteral("By scan position"), group);
  chkbxByScanPos->setObjectName(QStringLiteral("chkbxByScanPos"));
  chkbxAverageColor = new QCheckBox(QStringLiteral("Average color"), group);
  chkbxAverageColor->setObjectName(QStringLiteral("chkbxAverageColor"));
  grid->addWidget(chkbxByScanPos, 6, 0, 1, 2);
  grid->addWidget(chkbxAverageColor, 7, 0, 1, 2);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(group, 1);
  layout->addWidget(btnOk, 0, Qt::AlignHCenter);

  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(spdbtnImageFirst, &QToolButton::clicked, this, [this] { MoveSelected(0); });
  connect(spdbtnImageUp, &QToolButton::clicked, this, [this] {
    // Row 0 has nowhere to go, and -1 means nothing is selected, so both are ignored.
    if (lstbxFiles->currentRow() > 0)
      MoveSelected(lstbxFiles->currentRow() - 1);
  });
  connect(spdbtnImageDown, &QToolButton::clicked, this, [this] {
    if (lstbxFiles->currentRow() >= 0 && lstbxFiles->currentRow() + 1 < FFiles.size())
      MoveSelected(lstbxFiles->currentRow() + 1);
  });
  connect(spdbtnImageLast, &QToolButton::clicked, this, [this] { MoveSelected(int(FFiles.size()) - 1); });
  connect(chkbxByScanPos, &QCheckBox::toggled, this, [this] { ByScanPosClick(); });
  // The dialog starts with the first file selected, so the arrows work without a click first.
  FillList(0);
}

void TOrderForm::FillList(int aSelected) {
  lstbxFiles->clear();
  for (const QString &f : FFiles)
    lstbxFiles->addItem(QFileInfo(f).fileName());
  // An out-of-range row, such as 0 on an empty list, leaves nothing selected.
  if (aSelected >= 0 && aSelected < lstbxFiles->count())
    lstbxFiles->setCurrentRow(aSelected);
}

void TOrderForm::MoveSelected(int aTarget) {
  const int from = lstbxFiles->currentRow();
  if (from < 0 || from >= FFiles.size() || FFiles.isEmpty())
    return;
  // For example, with three files a, b and c, a selected and a target of 5, the target clamps to
  // 2. Then move(0, 2) gives b, c, a, and FillList(2) selects a again.
  const int to = std::clamp(aTarget, 0, int(FFiles.size()) - 1);
  FFiles.move(from, to);
  FillList(to);
}

void TOrderForm::ByScanPosClick() {
  const bool on = chkbxByScanPos->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(lstbxFiles), static_cast<QWidget *>(spdbtnImageFirst),
                     static_cast<QWidget *>(spdbtnImageUp), static_cast<QWidget *>(spdbtnImageDown),
                     static_cast<QWidget *>(spdbtnImageLast)})
    w->setEnabled(!on);
  // Turning ordering by scan position on unchecks Average color. Turning it off again re-enables
  // the box but leaves it unchecked.
  if (on)
    chkbxAverageColor->setChecked(false);
  chkbxAverageColor->setEnabled(!on);
}
