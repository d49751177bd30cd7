// The points tests' engine scene, built into this test program so the page
// commands run on real catalogs and tools.
#include "points/PointsScene.cpp"
