/*
 * Builds the about box by hand: the splash picture on the left, a column of text labels beside it,
 * and a sunken line with the OK button below. The labels stay empty until SetAppInfo fills them.
 * The two link labels send their mouse events to this dialog's eventFilter, which turns a button
 * release on either into opening the address stored for it. OK and Escape both close the box
 * through reject, so exec returns Rejected either way.
 */
#include "app/ui/AboutFrm.h"

#include "app/QsKernelTypes.h"
#include "app/ui/SplashFrm.h"
#include "foundation/vrxSystem.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Makes a label that looks and acts like a link. The hand cursor and underline show it can be
// clicked. aFilter is installed so that the label's mouse releases reach that object's
// eventFilter, because a label has no click signal of its own.
QLabel *LinkLabel(QWidget *aParent, QObject *aFilter) {
  auto *l = new QLabel(aParent);
  l->setCursor(Qt::PointingHandCursor);
  l->setStyleSheet(QStringLiteral("color: #1a4f9c; text-decoration: underline;"));
  l->installEventFilter(aFilter);
  return l;
}

} // namespace

TAboutForm::TAboutForm(QWidget *aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("AboutForm"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  // The fixed-size constraint makes the dialog take exactly the size its layouts ask for, and the
  // user cannot resize it.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto *row = new QHBoxLayout;
  outer->addLayout(row);
  FimgSplash = new QLabel(this);
  // Whatever size the image given to SetPicture has, it is scaled into this fixed 500 x 313 area.
  FimgSplash->setFixedSize(500, 313);
  FimgSplash->setScaledContents(true);
  row->addWidget(FimgSplash);

  auto *text = new QVBoxLayout;
  FlblApplicationName = new QLabel(this);
  QFont f(QStringLiteral("Tahoma"));
  f.setBold(true);
  f.setPointSize(16);
  FlblApplicationName->setFont(f);
  FlblVersion = new QLabel(this);
  FlblCreators = new QLabel(this);
  FlblCreators->setWordWrap(true);
  FlblCopyright = new QLabel(this);
  FlblProgramSite = LinkLabel(this, this);
  FlblSite = LinkLabel(this, this);
  for (QLabel *l : {FlblApplicationName, FlblVersion, FlblCreators, FlblCopyright, FlblProgramSite, FlblSite})
    text->addWidget(l);
  text->addStretch(1);
  row->addLayout(text);

  auto *bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  outer->addWidget(bevel);
  FbtnOk = new QPushButton(QStringLiteral("OK"), this);
  FbtnOk->setDefault(true);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(FbtnOk);
  outer->addLayout(buttons);
  // OK closes with reject, not accept: the box has nothing to confirm.
  connect(FbtnOk, &QPushButton::clicked, this, &QDialog::reject);

  // The program link starts empty until the caller sets an address.
  SetProgramSite(QString());
}

void TAboutForm::SetAppInfo(const TApplicationInfo *aValue) {
  FAppInfo = aValue;
  setWindowTitle(QStringLiteral("About"));
  // A null aValue still sets the title, but the labels keep whatever they held before.
  if (!aValue)
    return;
  FlblCopyright->setText(LegalNotice(*aValue, true));
  FlblCreators->setText(QStringLiteral("Software development: ") + QString::fromStdString(aValue->Creators()));
  FlblApplicationName->setText(QString::fromStdString(aValue->ApplicationName()));
  FlblVersion->setText(QStringLiteral("Product Version: ") + QString::fromStdString(aValue->VersionText()) +
                       (ApplicationPlatform == 1 ? QStringLiteral(" x64") : QStringLiteral(" x32")));
}

void TAboutForm::SetProgramSite(const QString &aValue) {
  FProgramSite = aValue;
  FlblProgramSite->setText(aValue);
}

void TAboutForm::SetVendroluxSite(const QString &aValue) {
  FVendroluxSite = aValue;
  FlblSite->setText(aValue);
}

void TAboutForm::SetPicture(const QImage &aPicture) { FimgSplash->setPixmap(QPixmap::fromImage(aPicture)); }

// These open the address stored by the matching setter, not the label's text, although both
// setters write the two together.
void TAboutForm::lblProgramSiteClick() { OpenSite(FProgramSite); }
void TAboutForm::lblSiteClick() { OpenSite(FVendroluxSite); }

bool TAboutForm::eventFilter(QObject *aObject, QEvent *aEvent) {
  // Only a mouse button release counts as a click, and only on one of the two link labels; events
  // for every other object pass through untouched.
  if (aEvent->type() == QEvent::MouseButtonRelease) {
    if (aObject == FlblProgramSite)
      lblProgramSiteClick();
    else if (aObject == FlblSite)
      lblSiteClick();
  }
  // The event is always passed on, so the labels keep their usual mouse handling.
  return QDialog::eventFilter(aObject, aEvent);
}

void TAboutForm::keyPressEvent(QKeyEvent *aEvent) {
  // Escape closes the box the same way OK does, and the key is not passed on.
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}
