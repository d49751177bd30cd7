// The points tests' catalog maker, built into this test program.
#include "../PointsScene.cpp"
