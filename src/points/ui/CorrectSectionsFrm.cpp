#include "points/ui/CorrectSectionsFrm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <new>

#include "foundation/ui/vrxDialogs.h"
#include "platform/System.h"
#include "points/QsSectionsTypes.h"
#include "points/ui/SectionsUi.h"

TCorrectSectionsForm::TCorrectSectionsForm(TQsSectionsCorrector *aCorrector, std::function<void()> aRedraw,
                                           QWidget *aParent, int64_t aMemoryFree)
    : QDialog(aParent), FCorrector(aCorrector), FRedraw(std::move(aRedraw)) {
  setWindowTitle("Correction of Sections");
  FCopied = FCorrector && CopySectionsFirst(aParent, aMemoryFree);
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

bool TCorrectSectionsForm::CopySectionsFirst(QWidget *aOwner, int64_t aMemoryFree) {
  TQsSectionsCorrector &c = *FCorrector;
  // The copy doubles what the sections hold, and each change redraws
  // them: more than the memory can take would end the program and the
  // unsaved work with it.
  const int64_t need = c.CopyBytes() + c.DrawBytes();
  const int64_t free = aMemoryFree >= 0 ? aMemoryFree : platform::AvailableMemoryBytes();
  if (need > free) {
    ShowDlg(QStringLiteral("The correction works on a copy of the sections and redraws them, which needs %1 of "
                           "memory; %2 are free.\nThe sections are left as they are. Create them with a larger step "
                           "or a coarser precision to correct them.")
                .arg(MemoryText(need), MemoryText(free)),
            dkError, kDlgOk);
    return false;
  }
  // Millions of sections take a while to copy: the progress window shows
  // how far the copy is and takes Cancel and Pause.
  return RunWithProgress(aOwner, c, QStringLiteral("Copying the sections for the correction..."),
                         QStringLiteral("Canceled: the sections are as they were."),
                         [&c] { return c.CreateCopySections(); });
}

TCorrectSectionsForm::~TCorrectSectionsForm() { RestoreOriginal(); }

void TCorrectSectionsForm::RestoreOriginal() {
  if (FDone || !FCopied)
    return;
  FDone = true;
  if (FCorrector)
    FCorrector->RestoreOriginal();
}

// Every way out but OK gives the sections back as they were.
void TCorrectSectionsForm::reject() {
  RestoreOriginal();
  QDialog::reject();
}

void TCorrectSectionsForm::Changed() {
  if (!FCorrector || FDone)
    return;
  FCorrector->SetShotCount(FtrkbrShotCount->value());
  FCorrector->SetShotLength(FtrkbrShotLength->value());
  try {
    FCorrector->RunCorrect();
  } catch (const std::bad_alloc &) {
    // Half corrected, the sections go back to what they were, and the
    // dialog closes on the copies it can no longer work from.
    reject();
    ShowDlg(QStringLiteral("Out of memory: the sections are as they were."), dkError, kDlgOk);
    return;
  }
  if (FRedraw)
    FRedraw();
}
