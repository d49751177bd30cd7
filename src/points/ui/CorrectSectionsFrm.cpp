#include "points/ui/CorrectSectionsFrm.h"

#include "foundation/ui/vrxDialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "points/QsSectionsTypes.h"

TCorrectSectionsForm::TCorrectSectionsForm(TQsSectionsCorrector *aCorrector, std::function<void()> aRedraw,
                                           QWidget *aParent)
    : QDialog(aParent), FCorrector(aCorrector), FRedraw(std::move(aRedraw)) {
  setWindowTitle("Correction of Sections");
  if (FCorrector)
    FCorrector->CreateCopySections();
  auto *group = new QGroupBox("Options:", this);
  auto *box = new QVBoxLayout(group);
  auto bar = [group](int aStart) {
    auto *s = new QSlider(Qt::Horizontal, group);
    s->setRange(1, 10);
    s->setValue(aStart);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
  };
  FtrkbrShotCount = bar(1);
  FtrkbrShotLength = bar(10);
  box->addWidget(new QLabel("Number of \"Shots\":", group));
  box->addWidget(FtrkbrShotCount);
  box->addWidget(new QLabel("\"Shot\" Length:", group));
  box->addWidget(FtrkbrShotLength);
  FbtnOk = new QPushButton("OK", this);
  FbtnCancel = new QPushButton("Cancel", this);
  LayOutDialog(this, {group}, {FbtnOk, FbtnCancel});
  connect(FtrkbrShotCount, &QSlider::valueChanged, this, [this] { Changed(); });
  connect(FtrkbrShotLength, &QSlider::valueChanged, this, [this] { Changed(); });
  connect(FbtnOk, &QPushButton::clicked, this, [this] {
    if (FDone)
      return;
    FDone = true;
    if (FCorrector)
      FCorrector->DeleteCopyes();
    accept();
  });
  connect(FbtnCancel, &QPushButton::clicked, this, &TCorrectSectionsForm::reject);
}

// Every way out but OK gives the sections back as they were.
void TCorrectSectionsForm::reject() {
  if (!FDone) {
    FDone = true;
    if (FCorrector)
      FCorrector->RestoreOriginal();
  }
  QDialog::reject();
}

void TCorrectSectionsForm::Changed() {
  if (!FCorrector)
    return;
  FCorrector->SetShotCount(FtrkbrShotCount->value());
  FCorrector->SetShotLength(FtrkbrShotLength->value());
  FCorrector->RunCorrect();
  if (FRedraw)
    FRedraw();
}
