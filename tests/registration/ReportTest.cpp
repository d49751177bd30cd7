/*
 * Tests the HTML residual report of TQsRScanRegister. ReportLines builds the page as a vector of
 * lines, and GenerateReport writes those same lines to a file, each ending in CRLF, and sets
 * ErrorCode. ReportSite wires a mark-catalog keeper, a block keeper, the register and a geodetic
 * catalog together and fills one block's residual table. Each test compares the whole line vector
 * with one assembled from the helpers below, so any change of indent, attribute or spacing in the
 * report must be made in both places.
 */
#include "registration/QsRScanRegister.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A block of two scans with three targets and a filled residual table.
struct ReportSite {
  // Both the block keeper and the register point at these members, so the struct must outlive
  // every call on reg.
  TQsMarkCatalogKeeper marks;
  TQsRBlockKeeper blocks;
  TQsRScanRegister reg;
  TQsMarkCatalog geo;
  ReportSite() {
    blocks.SetMarksCatalogs(&marks);
    reg.SetMarksCatalogs(&marks);
    reg.SetBlockKeeper(&blocks);
    reg.SetGeoCatalog(&geo);
    // Residuals are stored in metres and shown times this factor, e.g. 0.0123 is reported as 12.3.
    reg.SetUnitsFactor(1000);
    marks.AddCatalog();
    marks.AddCatalog();
    // The file names and scan names with a space and angle brackets check that header cells are
    // HTML-escaped.
    marks.GetMarkCatalog(0)->SetFileName("/d/Scan A.qpm");
    marks.GetMarkCatalog(1)->SetFileName("/d/B<1>.qpm");
    // The ID order sets mark indices: in catalog 0, ID 10 is mark 1; in catalog 1, it is mark 0.
    // The link ids "0 1" and "1 0" come from these indices.
    AddIDs(*marks.GetMarkCatalog(0), {12, 10});
    AddIDs(*marks.GetMarkCatalog(1), {10, 12});
    blocks.AddBlock("Block1");
    TQsMarkCatalog &bc = blocks.Block(0).BlockCatalog();
    // Target 11 exists only in the block, so scan B's link for it reads "1 -1". Target 11 keeps
    // the default weight, shown as 1 in the W column.
    AddIDs(bc, {10, 11, 12});
    bc.GetMark(0)->Weight = 2;
    bc.GetMark(2)->Weight = 2;
    reg.RegOrder().SetBlockCount(1);
    TQsRRegisterBlock &t = reg.RegOrder().Block(0);
    t.SetName("Block1");
    t.SetBlockID(blocks.Block(0).BlockID());
    // In the expected page this becomes two scan columns by three target rows.
    t.SetDelta(2, 3);
    t.Scan(0).SetName("Scan A");
    // Per target row: 0.4567891 mm prints as 0.456789, kNoResidual prints as a green "-", and 4e-7
    // mm rounds to "0" and gets no link.
    t.Scan(0).Delta() = {0.0004567891, kNoResidual, 0.0000000004};
    t.Scan(1).SetName("B<1>");
    // 0.005 m equals the bad residual of 0.005 passed below, so this cell stays green; 12.3 and
    // 5.1 mm exceed it and are red.
    t.Scan(1).Delta() = {0.005, 0.0123, 0.0051};
  }
  // Every mark sits at the same point; only the ID and the position in the catalog matter to the
  // report.
  static void AddIDs(TQsMarkCatalog &c, std::vector<int32_t> ids) {
    for (int32_t id : ids) {
      c.AddMark(RPoint3DDbl{1, 2, 3});
      c.GetMark(c.Count() - 1)->ID = id;
    }
  }
};

// The quotes are part of the constants because the helpers splice them directly after color=.
const std::string kGreen = "\"#006400\"";
const std::string kRed = "\"#ff0000\"";

// Data cells are indented 12 spaces; Head cells are indented 10 spaces, and that is the only
// difference between the two.
std::string Td(const std::string &t) { return "            <td><font size=\"2\">" + t + "</font></td>"; }
std::string Head(const std::string &t) { return "          <td><font size=\"2\">" + t + "</font></td>"; }
std::string Colour(const std::string &c, const std::string &t) {
  return "            <td><font color=" + c + " size=\"2\">" + t + "</font></td>";
}
// The space before </a> is part of the expected output.
std::string Link(const std::string &id, const std::string &c, const std::string &t) {
  return "            <td><a href=\"#\" style=\" text-decoration: none;\" id =\"" + id + "\"><font color=" + c +
         " size=\"2\">" + t + "</font> </a></td>";
}

const std::vector<std::string> kHead = {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
                                        "",
                                        "<html>",
                                        "  <head>",
                                        "    <title></title>",
                                        "  </head>",
                                        "  <body>"};
const std::string kTable = "      <table cellspacing=\"1\" cellpadding=\"1\" width=\"300\" border=\"1\">";

} // namespace

// Residuals in millimetres, red above the bad residual (equal is green),
// links only on residuals that do not round to 0, link ids naming the
// scan's mark catalog and the mark (-1 when it lacks the target), names
// escaped.
TEST(RegistrationReport, BlockTableLineByLine) {
  ReportSite s;
  std::vector<std::string> want = kHead;
  const std::vector<std::string> body = {
      "    <p>Block information Block1</p>",
      "    <p>",
      kTable,
      "          <tr>",
      Td("№:"),
      Td("ID:"),
      Td("W:"),
      Head("Scan A"),
      Head("B&lt;1&gt;"),
      "          </tr>",
      "          <tr>",
      Td("1"),
      Td("10"),
      Td("2"),
      Link("0 1", kGreen, "0.456789"),
      Link("1 0", kGreen, "5"),
      "          </tr>",
      "          <tr>",
      Td("2"),
      Td("11"),
      Td("1"),
      Colour(kGreen, "-"),
      Link("1 -1", kRed, "12.3"),
      "          </tr>",
      "          <tr>",
      Td("3"),
      Td("12"),
      Td("2"),
      Colour(kGreen, "0"),
      Link("1 1", kRed, "5.1"),
      "          </tr>",
      "          <tr>",
      Td("Max:"),
      Td("-"),
      Td("-"),
      Colour(kGreen, "0.456789"),
      Colour(kRed, "12.3"),
      "          </tr>",
      "      </table>",
      "    </p>",
      "  </body>",
      "</html>"};
  want.insert(want.end(), body.begin(), body.end());
  // The 0.005 argument is the bad-residual threshold in metres.
  EXPECT_EQ(s.reg.ReportLines(0.005), want);

  cvxtest::TempDir dir;
  s.reg.GenerateReport((dir / "report.html").string(), 0.005);
  EXPECT_EQ(s.reg.ErrorCode(), 0);
  std::string joined;
  for (const std::string &l : want)
    joined += l + "\r\n";
  EXPECT_EQ(cvxtest::ReadFileBytes(dir / "report.html"), joined);
  // A path under directories that do not exist makes the write fail. The error code is checked
  // instead of an exception.
  s.reg.GenerateReport((dir / "no" / "such" / "report.html").string(), 0.005);
  EXPECT_EQ(s.reg.ErrorCode(), kErrRegReportWrite);
}

TEST(RegistrationReport, GeoTableAndItsVariants) {
  ReportSite s;
  // Geo marks give the rows: 1000 and 1001.
  ReportSite::AddIDs(s.geo, {1000, 1001});
  TQsRRegisterOrder &o = s.reg.RegOrder();
  o.SetBlockCount(2);
  o.Block(0).SetName("Block1");
  o.Block(0).Delta() = {0.001, kNoResidual};
  o.Block(1).SetName("Block2");
  // Block2: 6 mm is above 5 and shown in red, 2 mm is shown in green. The Max row takes the
  // largest value of each column: 1 and 6.
  o.Block(1).Delta() = {0.006, 0.002};
  // Later tables with columns do not count when the first has none.
  o.Block(1).SetDelta(1, 2);
  std::vector<std::string> want = kHead;
  const std::vector<std::string> body = {"    <p>Georeference information</p>",
                                         "    <p>",
                                         kTable,
                                         "          <tr>",
                                         Td("№:"),
                                         Td("ID:"),
                                         Head("Block1"),
                                         Head("Block2"),
                                         "          </tr>",
                                         "          <tr>",
                                         Td("1"),
                                         Td("1000"),
                                         Colour(kGreen, "1"),
                                         Colour(kRed, "6"),
                                         "          </tr>",
                                         "          <tr>",
                                         Td("2"),
                                         Td("1001"),
                                         Colour(kGreen, "-"),
                                         Colour(kGreen, "2"),
                                         "          </tr>",
                                         "          <tr>",
                                         Td("Max:"),
                                         Td("-"),
                                         Colour(kGreen, "1"),
                                         Colour(kRed, "6"),
                                         "          </tr>",
                                         "      </table>",
                                         "    </p>"};
  want.insert(want.end(), body.begin(), body.end());
  EXPECT_EQ(s.reg.ReportLines(0.005), want);

  // A block that could not be referenced has no residual at all: its
  // maximum says so in red, not a green "0".
  o.Block(0).Delta() = {kNoResidual, kNoResidual};
  const std::vector<std::string> lines = s.reg.ReportLines(0.005);
  // The Max row is followed by a "-" cell and then one cell per block, so +2 is Block1 and +3 is
  // Block2.
  const auto max = std::find(lines.begin(), lines.end(), Td("Max:"));
  ASSERT_NE(max, lines.end());
  EXPECT_EQ(*(max + 2), Colour(kRed, "not referenced"));
  EXPECT_EQ(*(max + 3), Colour(kRed, "6"));

  // No table at all: an empty page rather than a failure.
  o.Clear();
  std::vector<std::string> empty = kHead;
  empty.push_back("  </body>");
  empty.push_back("</html>");
  EXPECT_EQ(s.reg.ReportLines(0.005), empty);
}
