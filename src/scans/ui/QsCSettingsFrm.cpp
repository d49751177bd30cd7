/*
 * Edits the conversion settings through a local copy of the twelve profile slots: the upper box
 * shows the slot of the format picked in the profile list, Apply writes the filter choice or typed
 * extension into that copy, and OK copies every slot and the default profile into the settings
 * before accepting. Filter entry 0 stands for the user's own extension and is the only entry that
 * enables the extension field.
 */
#include "scans/ui/QsCSettingsFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "scans/QsCTypes.h"
#include "scans/QsConvertTypes.h"

namespace {
using Fmt = TScanPointsCatalogFormat;
// The profile list offers only the first seven formats, so slots 7 to 11 pass through OK
// unchanged; the default profile may be any of the twelve.
constexpr int kTextFormats = 7;
constexpr int kSlots = 12;
constexpr size_t kMaxExt = 255;
} // namespace

TQsCSettingsForm::TQsCSettingsForm(TQsCSettings &aSettings, QWidget *aParent)
    : QDialog(aParent), FSettings(aSettings) {
  setObjectName("QsCSettingsForm");
  setWindowTitle("Settings");
  for (int i = 0; i < kSlots; ++i)
    FProfileParams[size_t(i)] = FSettings.ProfileParam(Fmt(i));

  auto *group = new QGroupBox("Settings of profile:", this);
  auto *g = new QGridLayout(group);
  FcmbxProfiles = new QComboBox(group);
  for (int i = 0; i < kTextFormats; ++i)
    FcmbxProfiles->addItem(QString::fromStdString(ScanPointsCatalogFormatName(Fmt(i))));
  FcmbxExtensionFilter = new QComboBox(group);
  // Only the part before the first '|' is shown; a string without '|' is shown whole, since find
  // returns npos.
  for (const std::string &f : QsCFilters()) {
    const size_t bar = f.find('|');
    FcmbxExtensionFilter->addItem(QString::fromStdString(f.substr(0, bar)));
  }
  FedtExtension = new QLineEdit(group);
  FedtExtension->setMaxLength(int(kMaxExt));
  FbtnApply = new QPushButton("Apply", group);
  g->addWidget(new QLabel("Profile:", group), 0, 0);
  g->addWidget(FcmbxProfiles, 0, 1);
  g->addWidget(new QLabel("Filter:", group), 1, 0);
  g->addWidget(FcmbxExtensionFilter, 1, 1);
  g->addWidget(new QLabel("Extension:", group), 2, 0);
  g->addWidget(FedtExtension, 2, 1);
  g->addWidget(FbtnApply, 3, 1, Qt::AlignRight);

  FcmbxDefaultProfile = new QComboBox(this);
  for (int i = 0; i < kSlots; ++i)
    FcmbxDefaultProfile->addItem(QString::fromStdString(ScanPointsCatalogFormatName(Fmt(i))));
  const int package = FSettings.PackageNumber();
  // A stored number outside 0..11 selects the first profile.
  FcmbxDefaultProfile->setCurrentIndex(package >= 0 && package < kSlots ? package : 0);
  FbtnOk = new QPushButton("OK", this);

  auto *bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel("Default profile:", this));
  bottom->addWidget(FcmbxDefaultProfile, 1);
  auto *all = new QVBoxLayout(this);
  all->addWidget(group);
  all->addLayout(bottom);
  all->addWidget(FbtnOk, 0, Qt::AlignRight);
  resize(460, 220);

  connect(FcmbxProfiles, &QComboBox::currentIndexChanged, this, [this] { ShowSlot(); });
  connect(FcmbxExtensionFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!FUpdating)
      FilterChanged(i);
  });
  connect(FbtnApply, &QPushButton::clicked, this, [this] { Apply(); });
  connect(FbtnOk, &QPushButton::clicked, this, [this] { Ok(); });
  // The combo already sits at 0 after its first addItem, so this emits no change, and ShowSlot is
  // called directly.
  FcmbxProfiles->setCurrentIndex(0);
  ShowSlot();
}

void TQsCSettingsForm::ShowSlot() {
  // An unselected combo reports -1, which max turns into slot 0.
  const RQsCProfileParams &slot = FProfileParams[size_t(std::max(0, FcmbxProfiles->currentIndex()))];
  // FUpdating keeps FilterChanged from running while this method sets the controls itself.
  FUpdating = true;
  if (slot.FilterNum != 0) {
    // A FilterNum outside the filter list leaves nothing selected, which Apply would then store as
    // 0.
    FcmbxExtensionFilter->setCurrentIndex(slot.FilterNum >= 0 && slot.FilterNum < QsCFilterCount ? slot.FilterNum
                                                                                                 : -1);
    FedtExtension->clear();
    FedtExtension->setEnabled(false);
  } else {
    FcmbxExtensionFilter->setCurrentIndex(0);
    FedtExtension->setText(QString::fromStdString(slot.FilterExt));
    FedtExtension->setEnabled(true);
  }
  FUpdating = false;
}

void TQsCSettingsForm::FilterChanged(int aIndex) {
  FedtExtension->clear();
  FedtExtension->setEnabled(aIndex == 0);
}

void TQsCSettingsForm::Apply() {
  RQsCProfileParams &slot = FProfileParams[size_t(std::max(0, FcmbxProfiles->currentIndex()))];
  slot.FilterNum = std::max(0, FcmbxExtensionFilter->currentIndex());
  // A listed filter leaves the slot's FilterExt as it was.
  if (slot.FilterNum == 0) {
    std::string ext = FedtExtension->text().toStdString();
    if (ext.size() > kMaxExt)
      ext.resize(kMaxExt);
    slot.FilterExt = ext;
  }
}

void TQsCSettingsForm::Ok() {
  for (int i = 0; i < kSlots; ++i)
    FSettings.ProfileParam(Fmt(i)) = FProfileParams[size_t(i)];
  FSettings.SetPackageNumber(FcmbxDefaultProfile->currentIndex());
  accept();
}
