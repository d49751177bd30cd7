/*
 * A modal settings dialog: a tree on the left picks one of two stacked pages, one with the version
 * list and one with the temporary folder. The constructor builds both pages and loads their values
 * from the kernel settings object it is given. A tree click switches the page and stores the page
 * number at once. OK writes the combo index and the path back and saves them. Cancel and Escape
 * reject without saving. The folder picker can be replaced through SetFolderDialogHook.
 */
#include "app/ui/QsSettingsFrm.h"

#include "foundation/QsKernelSettings.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A function-local static, so the hook exists on first use from any caller. While it is empty,
// btnTempPathClick opens the real folder dialog.
TFolderDialogHook &FolderHook() {
  static TFolderDialogHook hook;
  return hook;
}

// Bold at 1.2 times the label's default point size, so 9 pt becomes 10.8 pt; this is the heading
// of each page.
QLabel *TitleLabel(const QString &aText, QWidget *aParent) {
  auto *l = new QLabel(aText, aParent);
  QFont f = l->font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.2);
  l->setFont(f);
  return l;
}

} // namespace

// Built once, on the first call: three fixed captions, then four years times four kinds, 19
// entries in year-major order, so index 4 is the 2011 ENG 32bit entry. The combo's index is the
// number that gets stored, so reordering or inserting entries changes what saved numbers mean.
const QStringList &AcadVersionCaptions() {
  static const QStringList list = [] {
    QStringList l{QStringLiteral("Auto Detect"), QStringLiteral("AutoCAD 2007"), QStringLiteral("AutoCAD 2009")};
    for (const char *year : {"2011", "2013", "2014", "2015"})
      for (const char *kind : {"RUS 32bit", "ENG 32bit", "RUS 64bit", "ENG 64bit"})
        l << QStringLiteral("AutoCAD %1 %2").arg(QLatin1String(year), QLatin1String(kind));
    return l;
  }();
  return list;
}

void SetFolderDialogHook(TFolderDialogHook aHook) { FolderHook() = std::move(aHook); }

TQsSettingsForm::TQsSettingsForm(TQsKernelSettings *aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings) {
  setObjectName(QStringLiteral("QsSettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  setFixedSize(572, 343);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  auto *body = new QHBoxLayout;
  outer->addLayout(body, 1);

  FtrvExplorer = new QTreeWidget(this);
  FtrvExplorer->setObjectName(QStringLiteral("trvExplorer"));
  FtrvExplorer->setHeaderHidden(true);
  FtrvExplorer->setFixedWidth(169);
  FtrvExplorer->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The rows of the top-level items must follow the order of the pages added to FPageControl
  // below, because a clicked item's row is used as the page index.
  FtrvExplorer->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("General Settings")}));
  FtrvExplorer->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("Paths Settings")}));
  body->addWidget(FtrvExplorer);

  FPageControl = new QStackedWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  body->addWidget(FPageControl, 1);

  auto *common = new QWidget(FPageControl);
  common->setObjectName(QStringLiteral("tbshtCommon"));
  auto *cl = new QVBoxLayout(common);
  cl->addWidget(TitleLabel(QStringLiteral("General Settings"), common));
  cl->addWidget(new QLabel(QStringLiteral("AutoCAD Version:"), common));
  FcmbxAutoCADVersion = new QComboBox(common);
  FcmbxAutoCADVersion->setObjectName(QStringLiteral("cmbxAutoCADVersion"));
  FcmbxAutoCADVersion->addItems(AcadVersionCaptions());
  cl->addWidget(FcmbxAutoCADVersion);
  cl->addStretch(1);
  FPageControl->addWidget(common);

  auto *paths = new QWidget(FPageControl);
  paths->setObjectName(QStringLiteral("tbshtPaths"));
  auto *pl = new QVBoxLayout(paths);
  pl->addWidget(TitleLabel(QStringLiteral("Paths Settings"), paths));
  pl->addWidget(new QLabel(QStringLiteral("Catalog path of temporal files:"), paths));
  auto *row = new QHBoxLayout;
  row->setSpacing(0);
  FedtTempPath = new QLineEdit(paths);
  FedtTempPath->setObjectName(QStringLiteral("edtTempPath"));
  FedtTempPath->setReadOnly(true);
  FedtTempPath->setStyleSheet(QStringLiteral("background: #e8e8e8;"));
  FbtnTempPath = new QPushButton(QStringLiteral("..."), paths);
  // The height follows the line edit's size hint, so the button sits flush beside the field.
  FbtnTempPath->setFixedSize(17, FedtTempPath->sizeHint().height());
  row->addWidget(FedtTempPath);
  row->addWidget(FbtnTempPath);
  pl->addLayout(row);
  pl->addStretch(1);
  FPageControl->addWidget(paths);

  auto *buttons = new QHBoxLayout;
  FbtnDefault = new QPushButton(QStringLiteral("Default Settings"), this);
  FbtnDefault->setFixedWidth(169);
  FbtnOk = new QPushButton(QStringLiteral("OK"), this);
  FbtnOk->setDefault(true);
  FbtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(FbtnDefault);
  buttons->addStretch(1);
  buttons->addWidget(FbtnOk);
  buttons->addWidget(FbtnCancel);
  outer->addLayout(buttons);

  // The values are loaded before the signals are connected, so selecting the initial tree item
  // does not run trvExplorerClick and write the page back.
  FcmbxAutoCADVersion->setCurrentIndex(FSettings->AcadVersion());
  FedtTempPath->setText(QString::fromStdString(FSettings->TempDirApplication().string()));
  // Any stored page other than 1, such as 0, -1 or 7, falls back to the first page.
  const int page = FSettings->ActivePage() == 1 ? 1 : 0;
  FPageControl->setCurrentIndex(page);
  FtrvExplorer->setCurrentItem(FtrvExplorer->topLevelItem(page));

  connect(FtrvExplorer, &QTreeWidget::itemSelectionChanged, this, [this] { trvExplorerClick(); });
  connect(FbtnTempPath, &QPushButton::clicked, this, [this] { btnTempPathClick(); });
  connect(FbtnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
  connect(FbtnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(FbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TQsSettingsForm::ActivePage() const { return FPageControl->currentIndex(); }

// Runs on every selection change. The item's top-level row picks the page and is recorded in the
// settings object straight away, whether the dialog later ends with OK or Cancel.
void TQsSettingsForm::trvExplorerClick() {
  QTreeWidgetItem *item = FtrvExplorer->currentItem();
  if (!item)
    return;
  const int index = FtrvExplorer->indexOfTopLevelItem(item);
  if (index < 0)
    return;
  FPageControl->setCurrentIndex(index);
  FSettings->SetActivePage(index);
}

void TQsSettingsForm::btnTempPathClick() {
  const QString caption = QStringLiteral("Select project catalog");
  QString folder;
  // A set hook answers in place of the dialog. Both return an empty string on cancel, and an empty
  // answer leaves the field unchanged.
  if (FolderHook())
    folder = FolderHook()(caption, FedtTempPath->text());
  else
    folder = QFileDialog::getExistingDirectory(this, caption, FedtTempPath->text());
  if (!folder.isEmpty())
    FedtTempPath->setText(folder);
}

// A freshly constructed settings object supplies the default folder. Only the path field is reset:
// the version combo keeps its choice, and nothing is saved until OK.
void TQsSettingsForm::btnDefaultClick() {
  const TQsKernelSettings defaults;
  FedtTempPath->setText(QString::fromStdString(defaults.TempDirApplication().string()));
}

// Copies the combo index and the path field into the kernel settings, writes them out, then closes
// the dialog as accepted.
void TQsSettingsForm::btnOkClick() {
  FSettings->SetAcadVersion(FcmbxAutoCADVersion->currentIndex());
  // The running instance keeps its folder; the next start uses this one.
  FSettings->SetTempDirApplicationWrite(FedtTempPath->text().toStdString());
  FSettings->WriteSettings();
  accept();
}

bool TQsSettingsForm::PageEnabled(int aPage) const {
  QWidget *page = FPageControl->widget(aPage);
  return page && page->isEnabled();
}

// Every descendant widget is also set explicitly, so each child's own enabled state matches the
// page. An index with no page is ignored.
void TQsSettingsForm::SetPageEnabled(int aPage, bool aValue) {
  QWidget *page = FPageControl->widget(aPage);
  if (!page)
    return;
  page->setEnabled(aValue);
  for (QWidget *w : page->findChildren<QWidget *>())
    w->setEnabled(aValue);
}

// Escape rejects directly; every other key gets the dialog's default handling.
void TQsSettingsForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}
