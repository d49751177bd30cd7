// The scans tests' independent catalog writer, built into this test program
// so the angular pictures meet catalogs of the older versions.
#include "scans/CatalogFixture.cpp"
