#pragma once
// A textured room corner with two boxes, photographed from known poses by a
// small ray caster, for the photo-cloud library's test and benchmark; and
// key files written as the driver writes them.
#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace roomscene {

// An axis-aligned textured rectangle: coordinate Axis == Value, the other two
// axes (Axis+1)%3 and (Axis+2)%3 within [Lo, Hi].
struct TRect {
  int Axis;
  double Value;
  std::array<double, 2> Lo, Hi;
  cv::Point2d Offset; // where the face starts in the texture
  double TexPerMetre = 300; // texture pixels per metre of the face
};

constexpr double kSceneSize = 6.4031242374328485; // diagonal of the 4 x 4 x 3 room
constexpr int kWidth = 640, kHeight = 480;
constexpr double kFocal = 600;

// A pose in the camera convention x right, y down, looking down +z, with the
// photograph's size and focal length (pixel centres at integers, principal
// point at the image centre).
struct TPose {
  cv::Matx33d R; // world -> camera
  cv::Vec3d C;   // centre
  int Width = kWidth, Height = kHeight;
  double Focal = kFocal;
  // Pixel of a world point; false when it is behind the camera or outside the frame.
  bool Project(const cv::Vec3d &aP, cv::Point2d &aPixel) const;
};

std::vector<TRect> Scene();
// The texture every face takes a window of (wrapping round), aSide texels square.
constexpr int kTexSide = 2048;
cv::Mat Texture(int aSide = kTexSide);
// A gentle arc of aCount poses over 50 degrees.
std::vector<TPose> Poses(int aCount);
// A hand-held series: neighbours aStepDeg apart around the room's middle,
// heights and distances varying a little; when one sweep of the room's open
// quarter is full the next starts higher, half a step on.
std::vector<TPose> ConvergingPoses(int aCount, double aStepDeg);
// The same poses with photographs of another size (same field of view).
std::vector<TPose> Resized(std::vector<TPose> aPoses, int aWidth, int aHeight);

// A facade as a wall is photographed: a wall of panels 18 m long and 9 m high
// in the plane y = 0 with pilasters and two balconies standing out of it, on
// paving, each panel cut from another part of the texture so no stretch of
// wall repeats another.
constexpr double kFacadeSize = 20.1246117974981; // diagonal of the 18 x 9 m wall
std::vector<TRect> FacadeScene();
// aCount photographs of aWidth x aHeight with parallel axes, taken from 7 m in
// front of the wall at eye height while walking aWalk metres along it.
std::vector<TPose> FacadePoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal);
// A flat wall 18 m long and 9 m high in the plane y = 0, x from -5 to 13 m,
// textured coarser than the facade so that no stretch of it repeats another.
std::vector<TRect> WallScene();
// A flat wall aLength metres long (x from -1 m) and aHeight metres high in
// the plane y = 0, textured as that one.
std::vector<TRect> WallScene(double aLength, double aHeight);
// aCount photographs of aWidth x aHeight of that wall, from aEye metres up
// and aDistance metres in front of it while walking aWalk metres along it,
// each aimed at the wall's middle height. aShake 1 turns, tilts and rolls
// each by up to a degree or two, as a hand holds a camera; 0 keeps their
// axes parallel.
std::vector<TPose> WallPoses(int aCount, double aWalk, double aDistance, int aWidth, int aHeight, double aFocal,
                             double aShake, double aEye, double aAim = 4.5); // aAim: the height aimed at
// aCount photographs of aWidth x aHeight of the facade from across the
// street, 10 m in front of it, walking aWalk metres along it and aiming each
// at the middle of its ground floor, so the paving lies in the lower part of
// every photograph.
std::vector<TPose> StreetPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal);
// aCount photographs of aWidth x aHeight of the facade from across the
// street, aDistance metres in front of it, walking aWalk metres along it with
// parallel axes, each tilted down to aim at aAim metres up the facade, so the
// paving reaches close to the camera in the lower part of every photograph.
std::vector<TPose> AcrossStreetPoses(int aCount, double aWalk, double aDistance, double aAim, int aWidth,
                                     int aHeight, double aFocal);
// A street 10 m wide between walls 9 m high, 26 m deep to the wall that
// closes it, with a kiosk on its pavement and paving running on 4 m before
// its mouth; textured at the wall's coarser scale, each panel from another
// part of the texture.
std::vector<TRect> StreetEndScene();
// aCount photographs looking down that street from 2 m before its mouth,
// taken while walking aWalk metres across it, each aimed at the far end.
std::vector<TPose> StreetEndPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal);
// aCount photographs into the room's corner from about 6 m away, taken while
// walking aWalk metres across the view, each aimed at the corner's lower part.
std::vector<TPose> CornerPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal);
// A slope stepped in three terraces 3 m deep, rising 0.5 m each (z = 0, 0.5
// and 1 from y = 9, 12 and 15 m to 18 m), with paving before them from
// y = 3 m and a retaining wall 3 m high behind the last; 20 m wide, textured
// at the wall's coarser scale. Its faces in order: the paving, the three
// terraces, the two risers, the wall (kTerraceFaces gives where each starts).
std::vector<TRect> TerraceScene();
constexpr int kTerraceFaces[] = {0, 4, 8, 12, 16, 20, 24, 28};
// aCount photographs of aWidth x aHeight from 2 m above the paving at y = 0,
// walking aWalk metres along the slope, each aimed at the middle terrace.
std::vector<TPose> TerracePoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aAim);
// A longer slope of aTerraces terraces 3 m deep from y = 0, each 0.5 m above
// the one before (its riser facing the cameras), and a retaining wall 3 m
// high behind the last; 20 m wide, textured at the wall's coarser scale. Its
// faces in order: the terraces (4 faces each, nearest first), the risers (4
// each), the wall (4).
std::vector<TRect> SlopeScene(int aTerraces, double aRise);
// aCount photographs of aWidth x aHeight from aEye metres above the first
// terrace at y = 0, walking aWalk metres across the slope, each aimed at
// aAimY metres ahead, aAimZ up.
std::vector<TPose> SlopePoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aEye,
                              double aAimY, double aAimZ);
// A courtyard 14 m wide and 16 m deep closed by walls 7.5 m high, its floor
// paved in slabs. Its faces in order: the floor (kCourtyardFloor faces),
// then the walls.
std::vector<TRect> CourtyardScene();
constexpr int kCourtyardFloor = 12;
// aCount photographs of aWidth x aHeight taken 1.5 m in front of the near
// wall at eye height, walking aWalk metres along it, each aimed at the foot
// of the far wall, so the floor recedes through the lower half of each.
std::vector<TPose> CourtyardPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aAim);
// That courtyard closed by a fourth wall at y = 0, as a yard is.
std::vector<TRect> YardScene();
// The yard with each face painted from its own window of a texture
// kWalkedRoundTexSide square, as walls and paving are each their own: in
// YardScene faces share windows of theirs, and photographs of different
// walls from across the yard match pixel for pixel.
constexpr int kWalkedRoundTexSide = 3072;
std::vector<TRect> WalkedRoundYardScene();
// aCount photographs of aWidth x aHeight taken walking round that yard, 3.5 m
// from its middle at eye height, from aFirstDeg round from the +x axis over
// aSpanDeg, each aimed past the middle at the far side: the walls across the
// yard and the paving between.
std::vector<TPose> YardPoses(int aCount, double aFirstDeg, double aSpanDeg, int aWidth, int aHeight, double aFocal);
// A straight road 9 m wide (x from -4.5 to 4.5 m) on the plane z = 0,
// running from y = 1 m to 121 m ahead, textured at the wall's coarser scale.
std::vector<TRect> RoadScene();
// aCount photographs of aWidth x aHeight taken standing on the road, 1.6 m
// up, while walking aWalk metres across it, each aimed at its middle
// aAhead metres on: the road recedes at a grazing angle to the horizon.
std::vector<TPose> RoadPoses(int aCount, double aWalk, int aWidth, int aHeight, double aFocal, double aAhead);
// A fountain in a paved square: a basin 4 m square and 0.8 m high with a
// pillar 1.2 m square and 3.6 m high in its middle, on paving 12 m square
// about it (the fountain's middle at the origin); each face from another
// part of the texture, at the room's scale.
std::vector<TRect> FountainScene();
// aCount photographs of aWidth x aHeight taken walking half round that
// fountain, about 5.5 m from its middle at eye height, from aFirstDeg round
// from the +x axis over 180 degrees, each aimed at the pillar 1.2 m up.
std::vector<TPose> HalfRingPoses(int aCount, double aFirstDeg, int aWidth, int aHeight, double aFocal);
cv::Mat Render(const std::vector<TRect> &aScene, const cv::Mat &aTex, const TPose &aPose);
double DistanceToScene(const std::vector<TRect> &aScene, const cv::Vec3d &aP);
// aPoint (on a face) is in the photograph and nothing lies between it and the camera.
bool Sees(const std::vector<TRect> &aScene, const TPose &aPose, const cv::Vec3d &aPoint);
// Renders aCount photographs "IMG_0001.JPG"... into aFolder (in parallel); their paths.
std::vector<std::filesystem::path> Photograph(const std::filesystem::path &aFolder, int aCount);
std::vector<std::filesystem::path> Photograph(const std::filesystem::path &aFolder, const std::vector<TPose> &aPoses);
std::vector<std::filesystem::path> Photograph(const std::filesystem::path &aFolder, const std::vector<TPose> &aPoses,
                                              const std::vector<TRect> &aScene, int aTexSide = kTexSide);

// A dense cloud against the scene: the share of points within aTolerance of a
// face, their median distance, and how much of the surface that at least two
// photographs see holds a point within aTolerance (cells of aCell metres).
struct TCloudScore {
  int64_t Points = 0, Near = 0;
  double MedianError = 0;
  int64_t SeenCells = 0, CoveredCells = 0;
  std::vector<int64_t> SeenOf, CoveredOf; // per face of the scene
  double NearShare() const { return Points ? double(Near) / double(Points) : 0; }
  double Coverage() const { return SeenCells ? double(CoveredCells) / double(SeenCells) : 0; }
  // The coverage of faces [aFrom, aTo) of the scene alone.
  double Coverage(size_t aFrom, size_t aTo) const;
};
TCloudScore ScoreCloud(const std::vector<TRect> &aScene, const std::vector<TPose> &aPoses,
                       const std::vector<cv::Vec3f> &aPoints, double aTolerance, double aCell);

// The dense points of every file the instance folder's "Cloud/options/scans.txt"
// lists (x, y, z as little-endian floats, 16 bytes a point).
std::vector<cv::Vec3f> ReadDensePoints(const std::filesystem::path &aInstance);

// A bundle file of the true poses, with points of the faces that two
// photographs see (they give the views their depth range).
void WriteTrueBundle(const std::filesystem::path &aFile, const std::vector<TRect> &aScene,
                     const std::vector<TPose> &aPoses);

// A key file in the driver's form, numbers with "," as decimal separator (as
// a user's locale may write them): rows x, y are column and row in pixels,
// descriptors already scaled to integers.
struct TKey {
  float X, Y, Scale, Orientation;
};
void WriteKeyFile(const std::filesystem::path &aPath, const std::vector<TKey> &aKeys, const std::vector<float> &aDesc);

} // namespace roomscene
