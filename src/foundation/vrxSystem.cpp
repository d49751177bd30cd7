#include "foundation/vrxSystem.h"

uint8_t StorageMode = 0;
