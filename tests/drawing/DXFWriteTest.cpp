/*
 * Tests for the DXF output helpers. DXFNumber and DXFHandle format numbers and hex handles.
 * TDXFWrite writes points and polylines either as a complete file or in pieces, and WriteHandSEED
 * then patches $HANDSEED. BuldgeProcessing turns arc records into bulges. The layer-name and
 * code-page functions are tested last. Handles start at hex 65 and count up over every entity,
 * across pieces too, and the seed ends up as the next unused handle. Files use CRLF group/value
 * line pairs and end with EOF.
 */
#include "drawing/DWTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DxfCheck.h"
#include "platform/Locale.h"
#include "support/TestSupport.h"

namespace {

int CountOf(const std::string &aText, const std::string &aPart) {
  int n = 0;
  for (size_t p = aText.find(aPart); p != std::string::npos; p = aText.find(aPart, p + 1))
    ++n;
  return n;
}

TPRecArray Vertices(std::initializer_list<TPointRec> aList) { return TPRecArray(aList); }

} // namespace

TEST(DXFNumber, ShortestFormWithDotAndFifteenDigits) {
  // The comma separator shows that DXFNumber always writes a dot. It keeps up to 15 significant
  // digits, so 1/3 gives fifteen threes.
  platform::SetDecimalSeparator(',');
  struct {
    double v;
    const char *text;
  } cases[] = {{100, "100"},       {12.5, "12.5"},        {-0.25, "-0.25"}, {0, "0"},
               {1.0 / 3, "0.333333333333333"}, {123456789.123, "123456789.123"}, {1e20, "1e+20"},
               {1.5e-7, "1.5e-07"}};
  for (auto &c : cases)
    EXPECT_EQ(DXFNumber(c.v), c.text) << c.v;
  platform::SetDecimalSeparator('.');
  // Handles are uppercase hex: 101 is 65 and 110 is 6E.
  EXPECT_EQ(DXFHandle(101), "65");
  EXPECT_EQ(DXFHandle(110), "6E");
}

TEST(TDXFWrite, EmptyCompleteFileHasSkeletonAndSeed65) {
  cvxtest::TempDir dir;
  auto file = dir / "empty.dxf";
  TDXFWrite w;
  // The arguments are: complete-file flag, polyline width, vertex count, points, vertices and
  // target path.
  w.WriteDXF(true, 0.0, 0, {}, {}, file);
  EXPECT_EQ(w.ErrorCode(), 0);
  std::string before = cvxtest::ReadFileBytes(file);
  // Before seeding, the header holds handle 0.
  EXPECT_NE(before.find("9\r\n$HANDSEED\r\n5\r\n0\r\nENDSEC\r\n"), std::string::npos);
  EXPECT_EQ(before.substr(before.size() - 10), "\r\n0\r\nEOF\r\n");
  w.WriteHandSEED(file);
  EXPECT_EQ(w.ErrorCode(), 0);
  std::string after = cvxtest::ReadFileBytes(file);
  EXPECT_EQ(after.rfind("0\r\nSECTION\r\n2\r\nHEADER\r\n9\r\n$ACADVER\r\n1\r\nAC1021\r\n9\r\n$DWGCODEPAGE\r\n3\r\n"
                        "ANSI_1251\r\n9\r\n$HANDSEED\r\n5\r\n65\r\n0\r\nENDSEC\r\n",
                        0),
            0u);
  EXPECT_NE(after.find("0\r\nSECTION\r\n2\r\nENTITIES\r\n0\r\nENDSEC\r\n"), std::string::npos);
  auto r = dxfcheck::Read(file);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Seed, "65");
  EXPECT_TRUE(r.Entities.empty());
}

// The three points take handles 65, 66 and 67, and the polyline takes 68, which leaves 69 as the
// seed.
TEST(TDXFWrite, PointsAndPolylineReadBackWithHandlesWidthsAndBulges) {
  cvxtest::TempDir dir;
  auto file = dir / "one.dxf";
  platform::SetDecimalSeparator(',');
  TDXFWrite w;
  TInsArray pts = {{1.5, -2.25, 7}, {1e6 + 0.125, 3, 8}, {-0.001, 1e-7, 9}};
  // A half circle from (0,0) to (10,0) turning counter-clockwise, then a line.
  TPRecArray v = Vertices({{0, 0, 1.0}, {10, 0, 0}, {10, -5.5, 0}});
  w.WriteDXF(true, 0.35, 3, pts, v, file);
  w.WriteHandSEED(file);
  platform::SetDecimalSeparator('.');
  ASSERT_EQ(w.ErrorCode(), 0);
  std::string text = cvxtest::ReadFileBytes(file);
  // Group 42, the bulge, is written only for a non-zero bulge. Group 43 carries the polyline
  // width.
  EXPECT_EQ(CountOf(text, "\r\n42\r\n"), 1);  // only the non-zero bulge
  EXPECT_EQ(CountOf(text, "\r\n43\r\n0.35\r\n"), 1);
  EXPECT_EQ(CountOf(text, ","), 0);

  auto r = dxfcheck::Read(file);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Seed, "69");
  ASSERT_EQ(r.Count("POINT"), 3);
  ASSERT_EQ(r.Count("LWPOLYLINE"), 1);
  const char *handles[] = {"65", "66", "67"};
  for (int i = 0; i < 3; ++i) {
    const auto &e = r.Entities[size_t(i)];
    EXPECT_EQ(e.Type, "POINT");
    EXPECT_EQ(e.Fields[0], handles[i]);
    EXPECT_EQ(e.Fields[1], "point_layer");
    EXPECT_EQ(e.Num(2), pts[size_t(i)].X);
    EXPECT_EQ(e.Num(3), pts[size_t(i)].Y);
  }
  const auto &pl = r.Entities[3];
  EXPECT_EQ(pl.Fields[0], "68");
  EXPECT_EQ(pl.Fields[1], "polyline_layer");
  EXPECT_EQ(pl.Fields[2], "3");
  EXPECT_DOUBLE_EQ(pl.Num(3), 0.35);
  // V, ARC, V, V
  ASSERT_EQ(r.Entities.size(), 8u);
  EXPECT_EQ(r.Entities[4].Num(4), 1.0);
  EXPECT_EQ(r.Entities[5].Type, "ARC");
  // A bulge of 1 from (0, 0) to (10, 0) is a half circle centred at (5, 0) with radius 5.
  EXPECT_NEAR(r.Entities[5].Num(0), 5.0, 1e-12);
  EXPECT_NEAR(r.Entities[5].Num(1), 0.0, 1e-12);
  EXPECT_NEAR(r.Entities[5].Num(2), 5.0, 1e-12);
  EXPECT_EQ(r.Entities[7].Num(1), -5.5);
}

TEST(TDXFWrite, TenthEntityHasHandle6EAndWidthsPerVertexReadBack) {
  cvxtest::TempDir dir;
  auto file = dir / "w.dxf";
  TDXFWrite w;
  // Nine points use handles 65 to 6D, so the polyline is the tenth entity with handle 6E, and the
  // seed becomes 6F.
  TInsArray pts(9);
  // Each record's third, fourth and fifth values read back as the vertex's fields 2, 3 and 4. Its
  // non-zero bulge yields an ARC right after the vertex.
  TWPRecArray v = {{0, 0, 0.5, 1.0, -0.5}, {4, 4, 1.0, 0.25, 0}};
  w.WriteDXF(true, 2, pts, v, file);
  w.WriteHandSEED(file);
  auto r = dxfcheck::Read(file);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Seed, "6F");
  ASSERT_GE(r.Entities.size(), 13u);
  EXPECT_EQ(r.Entities[9].Type, "LWPOLYLINE");
  EXPECT_EQ(r.Entities[9].Fields[0], "6E");
  const auto &v0 = r.Entities[10];
  EXPECT_EQ(v0.Num(2), 0.5);
  EXPECT_EQ(v0.Num(3), 1.0);
  EXPECT_EQ(v0.Num(4), -0.5);
  EXPECT_EQ(r.Entities[11].Type, "ARC");
  EXPECT_EQ(r.Entities[12].Num(2), 1.0);
  EXPECT_EQ(r.Entities[12].Num(3), 0.25);
}

TEST(TDXFWrite, PiecesShareHandlesAndOneTail) {
  cvxtest::TempDir dir;
  auto file = dir / "pieces.dxf";
  TDXFWrite w;
  for (int i = 0; i < 3; ++i) {
    // BTimeWrite on the first piece starts the file and ETimeWrite on the last piece ends it. Each
    // call clears BTimeWrite, and the handles keep counting across pieces.
    w.SetBTimeWrite(i == 0);
    w.SetETimeWrite(i == 2);
    w.WriteDXF(false, i == 1 ? 0.0 : -0.5, 2, {}, Vertices({{double(i), 0, 0}, {double(i), 1, 0}}), file);
    EXPECT_FALSE(w.BTimeWrite());
  }
  w.WriteHandSEED(file);
  ASSERT_EQ(w.ErrorCode(), 0);
  std::string text = cvxtest::ReadFileBytes(file);
  EXPECT_EQ(CountOf(text, "EOF"), 1);
  // The middle piece has width 0, so it writes no group 43, and only the two pieces with -0.5 do.
  EXPECT_EQ(CountOf(text, "\r\n43\r\n"), 2);
  EXPECT_EQ(CountOf(text, "\r\n43\r\n-0.5\r\n"), 2);
  auto r = dxfcheck::Read(file);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Seed, "68");
  std::vector<std::string> handles;
  for (auto &e : r.Entities)
    if (e.Type == "LWPOLYLINE")
      handles.push_back(e.Fields[0]);
  EXPECT_EQ(handles, (std::vector<std::string>{"65", "66", "67"}));
}

TEST(TDXFWrite, RepeatedSeedAndLingeringEndFlagKeepTheFileValid) {
  cvxtest::TempDir dir;
  auto file = dir / "again.dxf";
  TDXFWrite w;
  // ETimeWrite left on for every piece: each call closes the file, the next
  // one reopens it, and the drawing still ends once.
  w.SetBTimeWrite(true);
  w.SetETimeWrite(true);
  // Three points and three polylines use handles 65 to 6A, so the seed is 6B however many times
  // WriteHandSEED runs.
  for (int i = 0; i < 3; ++i)
    w.WriteDXF(false, 0.0, 2, {{double(i), 1, 0}}, Vertices({{0, 0, 0}, {1, 1, 0}}), file);
  EXPECT_TRUE(w.ETimeWrite());
  w.WriteHandSEED(file);
  w.WriteHandSEED(file);
  ASSERT_EQ(w.ErrorCode(), 0);
  std::string text = cvxtest::ReadFileBytes(file);
  EXPECT_EQ(CountOf(text, "EOF"), 1);
  EXPECT_NE(text.find("$HANDSEED\r\n5\r\n6B\r\n0\r\nENDSEC"), std::string::npos);
  auto r = dxfcheck::Read(file);
  ASSERT_TRUE(r.Read) << r.Raw;
  EXPECT_EQ(r.Errors, 0) << r.Raw;
  EXPECT_EQ(r.Count("POINT"), 3);
  EXPECT_EQ(r.Count("LWPOLYLINE"), 3);
}

TEST(TDXFWrite, FailuresReport112) {
  cvxtest::TempDir dir;
  std::vector<int> fired;
  TDXFWrite w;
  // The callback is attached to w alone, so only w's single failure shows up in fired.
  w.SetOnError([&](int c) { fired.push_back(c); });

  // More vertices asked for than given: those there are written, then 112.
  auto shortFile = dir / "short.dxf";
  // The count of 5 exceeds the two vertices given: both vertices are still written, the file is
  // left without EOF, and the writer reports 112.
  w.WriteDXF(true, 0.0, 5, {}, Vertices({{0, 0, 0}, {1, 0, 0}}), shortFile);
  EXPECT_EQ(w.ErrorCode(), 112);
  std::string text = cvxtest::ReadFileBytes(shortFile);
  EXPECT_EQ(CountOf(text, "10\r\n0\r\n20\r\n0\r\n10\r\n1\r\n20\r\n0\r\n"), 1);
  EXPECT_EQ(CountOf(text, "EOF"), 0);

  // A piece without a begun file, a folder that does not exist, a NaN.
  TDXFWrite w2;
  w2.WriteDXF(false, 0.0, 0, {}, {}, dir / "none.dxf");
  EXPECT_EQ(w2.ErrorCode(), 112);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.dxf"));
  TDXFWrite w3;
  w3.WriteDXF(true, 0.0, 0, {}, {}, dir / "no" / "such.dxf");
  EXPECT_EQ(w3.ErrorCode(), 112);
  TDXFWrite w4;
  // A NaN coordinate reports 112 and writes no POINT, though the file itself is created.
  w4.WriteDXF(true, 0.0, 0, {{std::nan(""), 0, 0}}, {}, dir / "nan.dxf");
  EXPECT_EQ(w4.ErrorCode(), 112);
  EXPECT_EQ(CountOf(cvxtest::ReadFileBytes(dir / "nan.dxf"), "POINT"), 0);

  // The seed needs a file with the header variable; others stay untouched.
  TDXFWrite w5;
  w5.WriteHandSEED(dir / "missing.dxf");
  EXPECT_EQ(w5.ErrorCode(), 112);
  cvxtest::WriteFileBytes(dir / "other.txt", "hello\r\n");
  w5.WriteHandSEED(dir / "other.txt");
  EXPECT_EQ(w5.ErrorCode(), 112);
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "other.txt"), "hello\r\n");
  EXPECT_EQ(fired, (std::vector<int>{112}));
}

TEST(TDXFWrite, BulgesFromArcRecords) {
  TDXFWrite w;
  // Traced points on the circle of radius 5 round (0, 0), counter-clockwise
  // from (5, 0) through 315 degrees.
  TInsArray traced;
  // Eight steps of 39.375 degrees span 315 degrees.
  const double step = std::numbers::pi * 315.0 / 180.0 / 8;
  for (int k = 0; k <= 8; ++k)
    traced.push_back({5 * std::cos(step * k), 5 * std::sin(step * k), uint32_t(k)});
  auto at = [&](int k) { return TPointRec{traced[size_t(k)].X, traced[size_t(k)].Y, 0}; };
  struct {
    TPointRec p, q;
    uint32_t s, e;
    bool sign;
    double bulge;
  } cases[] = {
      // Neighbouring traced points: always the minor arc.
      {at(0), at(1), 1, 2, true, std::tan(step / 4)},
      // The middle traced point lies across the line from the start through
      // the centre: the major arc of 315 degrees.
      {at(0), at(8), 1, 9, true, std::tan(8 * step / 4)},
      {at(0), at(8), 1, 9, false, -std::tan(8 * step / 4)},
      // Same side: the minor arc.
      {at(0), at(3), 1, 4, true, std::tan(3 * step / 4)},
      // A chord longer than the diameter counts as the diameter: a half circle.
      {{5, 0, 0}, {-5.5, 0, 0}, 1, 2, false, -1.0},
  };
  for (auto &c : cases) {
    TVertexRec rec;
    rec.isLine = false;
    rec.StartP = c.s;
    rec.EndP = c.e;
    rec.CRad = 5;
    rec.Sign = c.sign;
    TPRecArray v = {c.p, c.q};
    // StartP and EndP are used one-based here: 1 and 9 select traced[0] and traced[8], and the
    // points between them decide which way the arc runs. The bulge goes on the first vertex, and
    // the end vertex keeps 0.
    w.BuldgeProcessing(traced, {rec}, v);
    EXPECT_NEAR(v[0].Ang, c.bulge, 1e-12) << c.s << " " << c.e;
    EXPECT_EQ(v[1].Ang, 0.0);
  }
  // A line record changes nothing.
  TPRecArray v = {{0, 0, 0.3}, {1, 0, 0}};
  // A default-constructed TVertexRec is treated as a line, so the existing bulge of 0.3 stays.
  w.BuldgeProcessing(traced, {TVertexRec{}}, v);
  EXPECT_EQ(v[0].Ang, 0.3);
}

TEST(DXFLayerName, AnyTextBecomesAValidNameAndValidNamesStay) {
  // Each "ж" takes two bytes in UTF-8, and the 255 limit counts characters, so the result is 510
  // bytes long.
  const std::string longName(300, 'x'), longCyrillic = [] {
    std::string s;
    for (int i = 0; i < 300; ++i)
      s += "ж";
    return s;
  }();
  struct {
    std::string In, Out;
  } cases[] = {
      {"walls", "walls"},
      {"a;b=c", "a_b_c"},
      {"<a>", "_a_"},
      {"\"q\"", "_q_"},
      {"x/y\\z", "x_y_z"},
      {"c:d*e?f|g", "c_d_e_f_g"},
      {"1,5`", "1_5_"},
      {"two words", "two words"},
      {"  padded  ", "padded"},
      {"Разрез", "Разрез"},
      {"tab\there\x7f", "tab_here_"},
      {"bad\xff\xfe utf", "bad__ utf"},
      {"cut \xd0", "cut _"},
      {"", "0"},
      {"   ", "0"},
      {longName, longName.substr(0, 255)},
      {longCyrillic, longCyrillic.substr(0, 255 * 2)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(DXFLayerName(c.In), c.Out);
    EXPECT_TRUE(DXFLayerNameValid(DXFLayerName(c.In)));
    // DXFLayerNameValid accepts a name exactly when DXFLayerName would leave it unchanged.
    EXPECT_EQ(DXFLayerNameValid(c.In), c.In == c.Out);
  }
  // With an empty name, the second argument is returned in place of "0".
  EXPECT_EQ(DXFLayerName("", "POINT"), "POINT");
}

TEST(DXFLayerName, CodePagesConvertBothWays) {
  // Code-page names are matched ignoring case and trailing spaces, and unknown or incomplete names
  // map to an empty string.
  EXPECT_EQ(DXFCharset("ANSI_1251"), "CP1251");
  EXPECT_EQ(DXFCharset("ansi_1252 "), "CP1252");
  EXPECT_EQ(DXFCharset("UTF8"), "UTF-8");
  EXPECT_EQ(DXFCharset("DOS866"), "");
  EXPECT_EQ(DXFCharset("ANSI_"), "");
  const std::string cp1251 = "\xD0\xE0\xE7\xF0\xE5\xE7";  // "Разрез"
  // The second argument is the target charset and the third is the source.
  EXPECT_EQ(DXFRecode("Разрез", kDXFCharset, "UTF-8"), cp1251);
  EXPECT_EQ(DXFRecode(cp1251, "UTF-8", kDXFCharset), "Разрез");
  // What the code page lacks becomes the replacement, one per character.
  EXPECT_EQ(DXFRecode("a€b漢c", "CP1251", "UTF-8"), "a\x88" "b_c");
  // An invalid UTF-8 byte becomes the given replacement character, here '?'.
  EXPECT_EQ(DXFRecode("x\xC3(y", "UTF-8", "UTF-8", '?'), "x?(y");
}
