/*
 * Turns the module's numeric codes into the points page's English texts. QsPointsErrorText looks a
 * code up in a static table of error messages and falls back to a generic "Error: N!" line.
 * QsPointsProcessText first builds the few step texts that carry a count, a name, an image or a
 * pass, then looks every other code up in a second static table. The tables are separate, so one
 * number can have an error text and a different step text: 30205 is "Creating data buffer error!"
 * as an error but "Points Mapping..." as a step.
 */
#include "points/ui/QsPointsMessages.h"

#include <QLocale>

#include <map>

namespace {

// A function-local static: C++ builds it once, on the first call (thread-safely), and every later
// call returns the same object, so the returned reference stays valid for the rest of the program.
// std::map sorts by key, so the listing order (12111 among the 20xx codes, 2041 after 2045) does
// not matter to lookups; a key listed twice would leave only one entry.
const std::map<int32_t, const char *> &ErrorTexts() {
  static const std::map<int32_t, const char *> texts = {
      {1701, "Invalid file format!"},
      {1702, "Reading image error!"},
      {1704, "Writing image error!"},
      {2013, "Creating copy error!"},
      {12111, "The orientation file (Calibr/OEI.txt) is missing or damaged!"},
      {2014, "Creating pyramids error!"},
      {2015, "Creating view error!"},
      {2016, "File is not found!"},
      {2017, "File opening error (2)!"},
      {2018, "File opening error (3)!"},
      {2019, "Addressing error!"},
      {2020, "File opening error!"},
      {2021, "File reading error!"},
      {2022, "File saving error!"},
      {2024, "Points catalog is not found!"},
      {2025, "File creating error!"},
      {2026, "File is not found!"},
      {2027, "Wrong file format!"},
      {2028, "File opening error!"},
      {2030, "Scan position file is not found!"},
      {2031, "Scan position file reading error!"},
      {2032, "Reading error!"},
      {2033, "Creating array error!"},
      {2034, "Out of memory!"},
      {2038, "The scan's file was replaced on disk or written by another program since it was opened: save the "
              "scan under another name!"},
      {2039, "The file is open as a scan: close the scan or choose another name!"},
      {2040, "Not enough free space on the disk: free some space and save again!"},
      {2042, "The scan's file is being saved by another program right now: save again when it has finished, or "
              "save the scan under another name!"},
      {2045, "The scan is saved, but its file could not be opened again: the scan keeps its edits marked as "
              "unsaved until a later save or until it is opened again."},
      {2041, "No point was written: the exported scans hold no point to take (all removed, hidden or outside the "
              "limit box). No catalog was written!"},
      {2101, "AutoCAD is not found!"},
      {2102, "AutoCAD refused the command!"},
      {2201, "Creating data array error!"},
      {2202, "Too much data for vectorization!"},
      {30002, "Error of reading of operation description!"},
      {30003, "Error of writing of operation description!"},
      {30006, "Operation is too large for the undo history: it cannot be undone!"},
      {30008, "Export error!"},
      {30009, "Reading project error!"},
      {30010, "Writing project error!"},
      {30103, "Settings file is not found!"},
      {30104, "Reading settings file error!"},
      {30105, "Writing settings file error!"},
      {30153, "Points import error!"},
      {30154, "Points export error!"},
      {30201, "Cutting points error!"},
      {30202, "Copying points error!"},
      {30203, "Out of memory!"},
      {30204, "Error of preparation!"},
      {30205, "Creating data buffer error!"},
      {30206, "Creating sections error!"},
      {30207, "Filling data buffer error!"},
      {30208, "Calculating parameters error!"},
      {30209, "Selecting points error!"},
      {30210, "Invalid picked mark!"},
      {30211, "Creating orthophotomap error!"},
      {30212, "Intensive correction error!"},
      {30213, "Calculating parameters of plane error!"},
      {30214, "Not enough points for calculation!"},
      {30215, "Points generation error!"},
      {30216, "Creating file error!"},
      {30217, "Export error!"},
      {30219, "Cell size is too little!"},
      {30220, "Ill-conditioned system!"},
      {30235, "The cell size must divide 1000 mm (10, 20, 25, 50, 100, 125, 200, 250, 500 or 1000 mm, for instance)!"},
      {30226, "The slice holds no intensity points!"},
      {30227, "The raster does not fit into memory or on the disk: choose a coarser resolution or a smaller limit "
              "box!"},
      {30228, "The noise filter left no point of the slice: check the limit box and the noise dimension!"},
      {30240, "The cell is too fine for this view: an orthophoto counts its depths in hundredths of a cell from the "
              "world origin, in 32 bits, and the scans lie too far from it. Choose a coarser cell, or move the scans "
              "to a local origin!"},
      {30304, "Calculate of maximum inner distance error!"},
      {30305, "Calculate range error!"},
      {30306, "Error of color correction!"},
      {30307, "Error of creation overlapping zones!"},
      {30309, "Create data array error!"},
      {30310, "Image processing error!"},
      {30311, "Invalid orientation of coordinate system!"},
      {30313, "Pain error!"},
      {30314, "Error of process of filling of data array!"},
      {30315, "Reading data error!"},
      {30317, "Image project is not oriented!"},
      {30401, "Calculating line parameters error!"},
      {30402, "Finding point error!"},
      {30403, "Points not found!"},
      {30404, "Calculating mark center error!"},
      {30405, "Standard mark not found!"},
      {30406, "Downloading standard mark error!"},
      {30407, "Finding mark error!"},
      {30409, "Not enough memory to search the targets: the planar view of the scan does not fit into the memory "
              "left. Close other programs or scans and search again."},
      {30451, "Open file error!"},
      {30452, "Initializing data error!"},
      {30453, "Data generation error!"},
      {30454, "Data generation error!"},
      {30455, "Processing of points error!"},
  };
  return texts;
}

// Only fixed step texts live here; the codes whose text needs a value (2003, 2004, 2012, 30231,
// 30232, 30314) are answered by the switch in QsPointsProcessText and never reach this table.
const std::map<int32_t, const char *> &ProcessTexts() {
  static const std::map<int32_t, const char *> texts = {
      {2005, "Read the file header..."},
      {2006, "Scanning... "},
      {2008, "File analysis..."},
      {2009, "Opening files..."},
      {2010, "Refreshing view..."},
      {2011, "Generating main view..."},
      {30201, "Copying points..."},
      {30202, "Cutting points..."},
      {30203, "Filtering point cloud..."},
      {30204, "Preparing..."},
      {30205, "Points Mapping..."},
      {30206, "Create boundaries..."},
      {30207, "Calculating points on export..."},
      {30208, "Points export..."},
      {30209, "Export to AutoCAD..."},
      {30210, "Scanning... "},
      {30211, "Launch AutoCAD..."},
      {30229, "Rasterization..."},
      {30230, "Noise filter..."},
      {30233, "Tracing contours..."},
      {30234, "Writing the drawing..."},
      {30301, "Data gathering..."},
      {30302, "Intensity correction..."},
      {30303, "Points Mapping..."},
      {30304, "Data analysis..."},
      {30305, "Photo analysis..."},
      {30311, "Calculating image range..."},
      {30313, "Colouring..."},
      {30316, "Reading files..."},
  };
  return texts;
}

} // namespace

QString QsPointsErrorText(int32_t aErrorCode) {
  // 2044: the save would write into the scan's file itself; the scans frame
  // asks about it, so it is no error to show.
  if (aErrorCode == 0 || aErrorCode == 1 || aErrorCode == 2044)
    return {};
  // Lookup order is the silent codes, then the table, then the generic line: 2016 gives "File is
  // not found!".
  const auto &texts = ErrorTexts();
  if (auto it = texts.find(aErrorCode); it != texts.end())
    return QString::fromUtf8(it->second);
  // Any code missing from the table, negative ones included, ends here: -5 gives "Error: -5!".
  return QStringLiteral("Error: %1!").arg(aErrorCode);
}

namespace {
// The count with the locale's thousands separators (also under the C locale).
QString Grouped(int64_t aValue) {
  // A default-constructed QLocale is the application's current default locale. The C locale
  // includes OmitGroupSeparator in its default options, so clearing that bit is what brings the
  // separators back there; under the C or English locale 1234567 becomes "1,234,567".
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(qlonglong(aValue));
}
} // namespace

QString QsPointsProcessText(int32_t aProcessCode, int64_t aPointCount, const QString &aScanName, int32_t aImage,
                            int32_t aImageCount, int32_t aPass) {
  // The codes that carry a value are answered first; all others fall through to the fixed table.
  switch (aProcessCode) {
  // 30231 and 30232 read only aPass: pass 2 gives "Thinning, pass 2: counting neighbours...".
  case 30231:
    return QStringLiteral("Thinning, pass %1: counting neighbours...").arg(aPass);
  case 30232:
    return QStringLiteral("Thinning, pass %1: clearing cells...").arg(aPass);
  case 2003:
    // 2003 and 2004 read only aPointCount, grouped: under an English locale, 2004 with 1234567
    // gives "Reading 1,234,567 points...".
    return QStringLiteral("Saving ") + Grouped(aPointCount) + QStringLiteral(" points...");
  case 2004:
    return QStringLiteral("Reading ") + Grouped(aPointCount) + QStringLiteral(" points...");
  case 2012:
    // The name is appended as given; with the default empty name the text ends in "Opening file...
    // ".
    return QStringLiteral("Opening file... ") + aScanName;
  case 30314:
    // aImage counts from 0, so one is added for display: aImage 0 with aImageCount 3 gives
    // "Colouring (image 1 from 3)...". Neither value is checked against the other.
    return QStringLiteral("Colouring (image %1 from %2)...").arg(aImage + 1).arg(aImageCount);
  default:
    break;
  }
  const auto &texts = ProcessTexts();
  if (auto it = texts.find(aProcessCode); it != texts.end())
    return QString::fromUtf8(it->second);
  // An empty string lets a caller tell that a code has no step text, for example the error-only
  // code 2001.
  return {};
}

QString QsLimitBoxScopeText() {
  // A fixed sentence, the same whatever the box or the command, so each dialog that shows it words
  // the scope alike.
  return QStringLiteral("The limit box is shown: only the points inside it are taken.");
}
