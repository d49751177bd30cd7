// What the user reads of the ortho module: the action log's names and the
// page's error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/QsOSettings.h"
#include "ortho/QsOErrorTexts.h"
#include "ortho/QsOTypes.h"
#include "support/TestSupport.h"

// Codes with their own text, the volume's refusal of other views included;
// 0 and 1 show nothing; any other code its number.
TEST(OrthoTexts, ErrorTexts) {
  const std::pair<int32_t, std::string> cases[] = {{0, ""},
                                                   {1, ""},
                                                   {2007, "Invalid file format!"},
                                                   {1702, "The photograph cannot be read: its file is missing, empty or damaged!"},
                                                   {12111, "The orientation file (Calibr/OEI.txt) is missing or damaged!"},
                                                   {12102, "The base points file is damaged!"},
                                                   {31108, "Blur error!"},
                                                   {31117, "Calculating volume error!"},
                                                   {kErrVolumeNotPlanView, "Volume can be calculated for a plan view only!"},
                                                   {kErrAngularImage, "Angular image error!"},
                                                   {31104, "Error 31104!"},
                                                   {-5, "Error -5!"}};
  for (const auto &[code, text] : cases)
    EXPECT_EQ(OrthoErrorText(code), text) << code;
}

// Every action the tools report has its name in the log; the angular
// pictures' errors reach the facade like the tools'.
TEST(OrthoTexts, ActionLogNamesEveryToolAction) {
  const std::pair<int32_t, std::string> names[] = {
      {kActCut, "Delete Points"},        {kActCrop, "Crop"},
      {kActContour, "Tool Contour"},     {kActInterpolation, "Interpolation"},
      {kActNoiseCorrection, "Noise Corection"}, {kActPseudoColoration, "Preudo Colouring"},
      {kActDifference, "Tool Difference"}, {kActNegative, "Tool Negative"},
      {kActShiftChannels, "Tool Shift Channels"}, {kActBlur, "Tool Blur"},
      {kActSquare, "Tool Square"},       {77, "77"}};
  for (const auto &[code, name] : names)
    EXPECT_EQ(TQsOrthoReporter::ActionName(code), name) << code;

  cvxtest::TempDir dir;
  TQsOSettings settings;
  settings.SetTempDir(dir.Path());
  TQsOrthoInterface facade(&settings);
  std::vector<int32_t> errors;
  facade.SetOnError([&](int32_t e) { errors.push_back(e); });
  double a = 0, b = 0, c = 0, d = 0;
  facade.Tools().CalculateSquare(a, b, c, d); // no ortho
  facade.PhotoScanCreator().CreatePhotoScan(); // no photo
  EXPECT_EQ(errors, (std::vector<int32_t>{kErrSquare, kErrAngularImage}));
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "report.log"), "Tool Square\t0\nError\t31108\nError\t31130\n");
}
