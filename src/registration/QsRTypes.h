#pragma once
// Scan registration: the facade, the scan register, the blocks and the
// residual tables.
#include "registration/QsRBlocks.h"
#include "registration/QsRInterface.h"
#include "registration/QsRScanRegister.h"
