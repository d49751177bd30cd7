// The points tests' photographed scene, built into this test program so the
// page's colouring runs on a real scan and real image projects.
#include "points/PhotoScene.cpp"
