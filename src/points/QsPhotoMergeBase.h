#pragma once
// The photo merge base for units that also see the scan catalogs: both
// headers name the user's stop code, so the base's copy is taken in under a
// name of its own (same value) and the two can meet in one unit.
#define kErrStopped kErrPhotoMergeStopped
#include "points/QsPhotoMerge.h"
#undef kErrStopped
