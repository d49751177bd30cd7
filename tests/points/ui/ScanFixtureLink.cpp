// The scans tests' independent catalog writer, built into this test program
// so the selection runs on real catalog files.
#include "scans/CatalogFixture.cpp"
