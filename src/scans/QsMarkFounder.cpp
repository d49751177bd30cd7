#include "scans/QsMarkFounder.h"

void TQsMarkFounder::RunFound(bool /*aSelectedOnly*/) {
  FErrorCode = kErrMarkSearchUnavailable;
  Fire(FOnError, FErrorCode);
}
