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
};

constexpr double kSceneSize = 6.4031242374328485; // diagonal of the 4 x 4 x 3 room
constexpr int kWidth = 640, kHeight = 480;
constexpr double kFocal = 600;

// A pose in the camera convention x right, y down, looking down +z.
struct TPose {
  cv::Matx33d R; // world -> camera
  cv::Vec3d C;   // centre
};

std::vector<TRect> Scene();
cv::Mat Texture();
std::vector<TPose> Poses(int aCount);
cv::Mat Render(const std::vector<TRect> &aScene, const cv::Mat &aTex, const TPose &aPose);
double DistanceToScene(const std::vector<TRect> &aScene, const cv::Vec3d &aP);
// Renders aCount photographs "IMG_0001.JPG"... into aFolder (in parallel); their paths.
std::vector<std::filesystem::path> Photograph(const std::filesystem::path &aFolder, int aCount);

// A key file in the driver's form, numbers with "," as decimal separator (as
// a user's locale may write them): rows x, y are column and row in pixels,
// descriptors already scaled to integers.
struct TKey {
  float X, Y, Scale, Orientation;
};
void WriteKeyFile(const std::filesystem::path &aPath, const std::vector<TKey> &aKeys, const std::vector<float> &aDesc);

} // namespace roomscene
