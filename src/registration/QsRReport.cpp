// The residual tables of the last registration as an HTML 4.01 page: the
// geo-referencing table (a column per block, a row per geodetic target) and
// a table per block (a column per scan, a row per block target). A residual
// that is not zero after rounding is a link whose id names the scan's mark
// catalog and the mark, so that a click can exclude that target.
#include <cmath>
#include <fstream>

#include "foundation/vrxRound.h"
#include <algorithm>

#include "platform/Locale.h"
#include "registration/QsRScanRegister.h"

namespace {

// The colours carry their own double quotes because they are pasted straight after "color=" in the
// generated tags.
const char *const kGreen = "\"#006400\"";
const char *const kRed = "\"#ff0000\"";

// Block and scan names go into cell text and headings, so &, <, > and " are turned into entities;
// every other character, including any non-ASCII byte, is copied unchanged.
std::string Escape(const std::string &aText) {
  std::string r;
  r.reserve(aText.size());
  for (char ch : aText) {
    switch (ch) {
    case '&': r += "&amp;"; break;
    case '<': r += "&lt;"; break;
    case '>': r += "&gt;"; break;
    case '"': r += "&quot;"; break;
    default: r += ch;
    }
  }
  return r;
}

// Cell and HeadCell differ only in indentation: data cells sit 12 spaces deep and heading cells
// 10.
std::string Cell(const std::string &aText) { return "            <td><font size=\"2\">" + aText + "</font></td>"; }
std::string HeadCell(const std::string &aText) { return "          <td><font size=\"2\">" + aText + "</font></td>"; }
std::string ColourCell(const char *aColour, const std::string &aText) {
  return std::string("            <td><font color=") + aColour + " size=\"2\">" + aText + "</font></td>";
}
const std::string kTableLine = "      <table cellspacing=\"1\" cellpadding=\"1\" width=\"300\" border=\"1\">";

// One displayed residual: its rounded text and one of the two colour constants above.
struct TValue {
  std::string Text;
  const char *Colour;
};

// Value at aIndex of a row, -1 (missing) outside it.
double ValueAt(const std::vector<double> &aRow, int32_t aIndex) {
  return aIndex >= 0 && aIndex < static_cast<int32_t>(aRow.size()) ? aRow[static_cast<size_t>(aIndex)]
                                                                   : kNoResidual;
}

// Largest residual of a row by absolute value; missing values do not count.
double RowMax(const std::vector<double> &aRow) {
  // The result keeps its sign, so the row {0.002, -0.005} gives -0.005. A row with no residuals
  // gives 0.
  double m = 0.0;
  for (double v : aRow)
    if (v != kNoResidual && std::fabs(v) > std::fabs(m))
      m = v;
  return m;
}

} // namespace

std::vector<std::string> TQsRScanRegister::ReportLines(double aBadDelta) const {
  // FUnitsFactor scales the stored residuals into the units the report shows.
  const double units = FUnitsFactor;
  auto value = [&](double v) {
    if (v == kNoResidual)
      return TValue{"-", kGreen};
    // Rounds half-to-even at six decimals after scaling. With units 1000 and v = 0.0012345678:
    // 1.2345678 becomes 1234567.8, then 1234568, and finally 1.234568. The colour is judged on the
    // unscaled |v| against aBadDelta.
    const double shown = RoundHalfEven(units * v * 1000000.0) / 1000000.0;
    return TValue{platform::FloatToStrGeneral(shown), std::fabs(v) > aBadDelta ? kRed : kGreen};
  };
  auto maxCell = [&](const std::vector<double> &aRow, const char *aNone) {
    // A row without a single residual was not solved: no "0" that reads as
    // a perfect fit.
    if (std::all_of(aRow.begin(), aRow.end(), [](double v) { return v == kNoResidual; }))
      return ColourCell(kRed, aNone);
    const double m = RowMax(aRow);
    TValue t = value(m);
    // Here the colour is taken from the signed maximum m compared with aBadDelta, replacing the
    // colour value() chose from |m|.
    t.Colour = m > aBadDelta ? kRed : kGreen;
    return ColourCell(t.Colour, t.Text);
  };

  // The page is built as separate lines. GenerateReport joins them with CRLF.
  std::vector<std::string> out = {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
                                  "",
                                  "<html>",
                                  "  <head>",
                                  "    <title></title>",
                                  "  </head>",
                                  "  <body>"};
  // FRegOrder is dereferenced without a check, so a register order must exist before a report is
  // built.
  const TQsRRegisterOrder &order = *FRegOrder;
  // With no blocks the page has an empty body.
  if (order.BlockCount() == 0) {
    out.push_back("  </body>");
    out.push_back("</html>");
    return out;
  }
  const TQsRRegisterBlock &first = order.Block(0);

  // Block 0 decides whether there is a georeference table and how many rows it has. Another block
  // with a shorter Delta row shows "-" in the extra rows through ValueAt.
  if (first.DeltaCount() > 0) {
    out.push_back("    <p>Georeference information</p>");
    out.push_back("    <p>");
    out.push_back(kTableLine);
    out.push_back("          <tr>");
    out.push_back(Cell("№:"));
    out.push_back(Cell("ID:"));
    for (int32_t t = 0; t < order.BlockCount(); ++t)
      out.push_back(HeadCell(Escape(order.Block(t).Name())));
    out.push_back("          </tr>");
    for (int32_t r = 0; r < first.DeltaCount(); ++r) {
      out.push_back("          <tr>");
      out.push_back(Cell(std::to_string(r + 1)));
      // Row r is labelled with the ID of the geodetic catalog's r-th mark. It shows "-" when there
      // is no catalog or it has fewer marks.
      const bool known = FGeoCatalog && r < FGeoCatalog->Count();
      out.push_back(Cell(known ? std::to_string(FGeoCatalog->GetMark(r)->ID) : std::string("-")));
      for (int32_t t = 0; t < order.BlockCount(); ++t) {
        const TValue v = value(ValueAt(order.Block(t).Delta(), r));
        out.push_back(ColourCell(v.Colour, v.Text));
      }
      out.push_back("          </tr>");
    }
    out.push_back("          <tr>");
    out.push_back(Cell("Max:"));
    out.push_back(Cell("-"));
    for (int32_t t = 0; t < order.BlockCount(); ++t)
      out.push_back(maxCell(order.Block(t).Delta(), "not referenced"));
    out.push_back("          </tr>");
    out.push_back("      </table>");
    out.push_back("    </p>");
  }

  // Block tables are written only when the first block has scans. Otherwise the page is returned
  // without its closing tags.
  if (first.ScanCount() == 0)
    return out;
  for (int32_t t = 0; t < order.BlockCount(); ++t) {
    const TQsRRegisterBlock &table = order.Block(t);
    TQsMarkCatalog *blockCat = nullptr;
    if (FBlockKeeper) {
      // A block ID the keeper does not know gives a negative number. The ID and W columns then
      // show "-" for every row.
      const int32_t b = FBlockKeeper->BlockNumber(table.BlockID());
      if (b >= 0)
        blockCat = &FBlockKeeper->Block(b).BlockCatalog();
    }
    out.push_back("    <p>Block information " + Escape(table.Name()) + "</p>");
    // A scan that joined through a few of its marks, the rest becoming new
    // targets, may sit a few centimetres off with small residuals: its
    // targets were mostly not recognised (a tilted scanner, moved targets).
    bool joinKnown = false;
    for (int32_t j = 0; j < table.ScanCount(); ++j) {
      const TQsRRegisterScan &c = table.Scan(j);
      joinKnown = joinKnown || c.Identified() >= 0;
      // Identified is negative when the join was not counted. For example, with 2 identified and 5
      // new targets the warning reads "only 2 of its 7 marks…, 5 became new targets".
      if (c.Identified() >= 0 && c.NewTargets() > c.Identified())
        out.push_back("    <p><font color=" + std::string(kRed) + ">Scan " + Escape(c.Name()) + ": only " +
                      std::to_string(c.Identified()) + " of its " + std::to_string(c.Identified() + c.NewTargets()) +
                      " marks were identified with the block's targets, " + std::to_string(c.NewTargets()) +
                      " became new targets.</font></p>");
    }
    out.push_back("    <p>");
    out.push_back(kTableLine);
    out.push_back("          <tr>");
    out.push_back(Cell("№:"));
    out.push_back(Cell("ID:"));
    out.push_back(Cell("W:"));
    for (int32_t j = 0; j < table.ScanCount(); ++j)
      out.push_back(HeadCell(Escape(table.Scan(j).Name())));
    out.push_back("          </tr>");
    // The catalog of each column's scan, looked up once.
    std::vector<TQsMarkCatalog *> columnCats;
    std::vector<int32_t> columnNums;
    for (int32_t j = 0; j < table.ScanCount(); ++j) {
      // The column's catalog number becomes part of each link id. It stays -1 when neither the
      // catalog name nor the scan name matches.
      int32_t num = FMarksCatalogs ? FMarksCatalogs->GetMarkCatalogNumberByName(table.Scan(j).Name()) : -1;
      // A catalog never saved has no file name yet: its scan's name tells.
      for (int32_t k = 0; num < 0 && FMarksCatalogs && k < FMarksCatalogs->Count(); ++k)
        if (ScanName(k) == table.Scan(j).Name())
          num = k;
      columnNums.push_back(num);
      columnCats.push_back(num >= 0 ? FMarksCatalogs->GetMarkCatalog(num) : nullptr);
    }
    // Scan 0's residual count sets the number of rows for the whole block table. Other scans'
    // missing rows show "-".
    const int32_t rows = table.ScanCount() > 0 ? table.Scan(0).DeltaCount() : 0;
    for (int32_t r = 0; r < rows; ++r) {
      const RQsMark3D *target = blockCat && r < blockCat->Count() ? blockCat->GetMark(r) : nullptr;
      out.push_back("          <tr>");
      out.push_back(Cell(std::to_string(r + 1)));
      out.push_back(Cell(target ? std::to_string(target->ID) : std::string("-")));
      out.push_back(Cell(target ? std::to_string(target->Weight) : std::string("-")));
      for (int32_t j = 0; j < table.ScanCount(); ++j) {
        const double v = ValueAt(table.Scan(j).Delta(), r);
        const TValue tv = value(v);
        // A missing residual, or one that rounds to "0", is written as plain text, so there is
        // nothing to click for a target that needs no exclusion.
        if (v == kNoResidual || tv.Text == "0") {
          out.push_back(ColourCell(tv.Colour, tv.Text));
          continue;
        }
        const TQsMarkCatalog *cat = columnCats[static_cast<size_t>(j)];
        // When the column's catalog or the row's target is unknown, the mark number is -1.
        const int32_t markNum = cat && target ? cat->GetMarkNumber(target->ID) : -1;
        // The id holds the catalog number and the mark number separated by a space, for example "3
        // 12". This is what a click handler receives.
        out.push_back(std::string("            <td><a href=\"#\" style=\" text-decoration: none;\" id =\"") +
                      std::to_string(columnNums[static_cast<size_t>(j)]) + " " + std::to_string(markNum) +
                      "\"><font color=" + tv.Colour + " size=\"2\">" + tv.Text + "</font> </a></td>");
      }
      out.push_back("          </tr>");
    }
    out.push_back("          <tr>");
    out.push_back(Cell("Max:"));
    out.push_back(Cell("-"));
    out.push_back(Cell("-"));
    for (int32_t j = 0; j < table.ScanCount(); ++j)
      out.push_back(maxCell(table.Scan(j).Delta(), "-"));
    out.push_back("          </tr>");
    // The Identified and New targets rows appear only when at least one scan in the block has a
    // counted join.
    if (joinKnown) {
      // The count getter is passed as a member-function pointer, so both rows share one loop.
      auto countRow = [&](const char *aCaption, int32_t (TQsRRegisterScan::*aCount)() const) {
        out.push_back("          <tr>");
        out.push_back(Cell(aCaption));
        out.push_back(Cell("-"));
        out.push_back(Cell("-"));
        for (int32_t j = 0; j < table.ScanCount(); ++j) {
          const int32_t n = (table.Scan(j).*aCount)();
          // A negative count means the join was not counted, and it is shown as "-".
          out.push_back(Cell(n >= 0 ? std::to_string(n) : std::string("-")));
        }
        out.push_back("          </tr>");
      };
      countRow("Identified:", &TQsRRegisterScan::Identified);
      countRow("New targets:", &TQsRRegisterScan::NewTargets);
    }
    out.push_back("      </table>");
    out.push_back("    </p>");
  }
  out.push_back("  </body>");
  out.push_back("</html>");
  return out;
}

void TQsRScanRegister::GenerateReport(const std::string &aFileName, double aBadDelta) {
  const std::vector<std::string> lines = ReportLines(aBadDelta);
  // Binary mode keeps the written "\r\n" endings from being translated. trunc replaces any earlier
  // report.
  std::ofstream f(aFileName, std::ios::binary | std::ios::trunc);
  if (f)
    for (const std::string &l : lines)
      f << l << "\r\n";
  f.close();
  // Checked after close, the stream state covers failures to open, to write and to flush on
  // closing.
  if (!f) {
    DoError(kErrRegReportWrite);
    return;
  }
  // Success is also reported through DoError, with code 0.
  DoError(0);
}
