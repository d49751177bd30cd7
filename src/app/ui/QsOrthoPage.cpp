/*
 * Builds the ortho page's panel, a widget that owns a viewer list and a view panel drawing that
 * list. It hooks the facade's add and delete callbacks, so each change to the catalog updates the
 * list, picks the active viewer and draws it again, fitted. When destroyed, it clears the facade's
 * viewer callbacks, but only while that facade is still the global QsOInterface.
 */
#include "app/ui/QsOrthoPage.h"

#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/QsKernelTypes.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/QsOViewerTypes.h"

namespace {

// Owns the view list, which must outlive the panel that draws it.
class TQsOrthoPagePanel : public QWidget {
public:
  TQsOrthoPagePanel(TQsOrthoInterface &aFacade, QWidget *aParent)
      : QWidget(aParent), FFacade(&aFacade), FViewers(std::make_unique<TQsOViewers>()) {
    setObjectName(QStringLiteral("QsOrthoPagePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FPanel = new TQsOViewPanel(FViewers.get(), this);
    FPanel->setObjectName(QStringLiteral("pnlOrthoView"));
    layout->addWidget(FPanel);
    ConnectViewers(aFacade, *FViewers);
    // A new ortho becomes the one shown, fitted into the panel.
    aFacade.SetOnAddViewer([this](TQsOrtho *aOrtho) {
      FViewers->AddViewer(aOrtho, TQsViewerType::QsOViewer);
      FViewers->SetActiveNumber(FViewers->Count() - 1);
      ShowActive();
    });
    aFacade.SetOnDeleteViewer([this](int32_t aNumber, int32_t aActive) {
      FViewers->DeleteViewer(aNumber);
      // The active index is clamped to the last one left. Deleting viewer 2 of 3 with aActive 2
      // leaves Count 2, so 1 becomes active. With no viewers left it becomes -1, which ShowActive
      // skips.
      FViewers->SetActiveNumber(std::min(aActive, FViewers->Count() - 1));
      ShowActive();
    });
  }
  ~TQsOrthoPagePanel() override {
    // The facade may outlive the page (it is the kernel's).
    if (QsOInterface == FFacade) {
      FFacade->SetOnAddViewer(nullptr);
      FFacade->SetOnDeleteViewer(nullptr);
      FFacade->SetOnClearViewers(nullptr);
    }
    // Deleted here, before the members are destroyed. Otherwise the panel, a child widget, would
    // go only in the QWidget destructor, after FViewers is already gone.
    delete FPanel;
  }

private:
  // Fits and draws only when the active number is a valid index. The panel is repainted in every
  // case, including an empty list.
  void ShowActive() {
    if (FViewers->ActiveNumber() >= 0 && FViewers->ActiveNumber() < FViewers->Count()) {
      TQsOViewer *v = FViewers->ActiveViewer();
      v->SetStandartScale(TStandardScaleCode::sscFit);
      v->Draw();
    }
    FPanel->update();
  }

  TQsOrthoInterface *FFacade;
  std::unique_ptr<TQsOViewers> FViewers;
  TQsOViewPanel *FPanel = nullptr;
};

} // namespace

// Made without a parent: the caller must give it one or delete it.
QWidget *CreateOrthoPanel(TQsOrthoInterface &aFacade) { return new TQsOrthoPagePanel(aFacade, nullptr); }
