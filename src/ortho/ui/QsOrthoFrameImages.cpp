// The ortho page's commands on the image projects.
#include "ortho/QsOTypes.h"
#include "ortho/ui/ImageManagerFrm.h"
#include "ortho/ui/QsOrthoFrame.h"

void TQsOrthoFrame::acnImageManager() {
  if (!FInterface)
    return;
  if (FFormMode != TOrthoFormMode::ofmSelect)
    SetFormMode(TOrthoFormMode::ofmSelect);
  TImageManagerForm form(*FInterface, FMainForm ? FMainForm : window());
  form.exec();
}
