/*
 * Builds a one-block registration over two mark catalogs, writes its HTML report to a temporary
 * file and loads it into a QTextBrowser. Qt messages above debug and info level are collected
 * while the report loads, and the test fails if any are collected. The plain text must show the
 * names containing & and < literally, and the 12.3 residual must be an anchor drawn in red.
 */
#include "foundation/ui/UiTestApp.h"
#include "registration/QsRScanRegister.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <string>
#include <vector>

namespace {

// Filled only while CollectWarnings is installed; cleared before each load.
QStringList gWarnings;

// Warnings, critical and fatal messages are kept; debug and info output is ignored.
void CollectWarnings(QtMsgType aType, const QMessageLogContext &, const QString &aText) {
  if (aType != QtDebugMsg && aType != QtInfoMsg)
    gWarnings << aText;
}

} // namespace

// The report of a registered block opens in the HTML view without
// complaints: its tables, its red residuals and its links are there.
TEST(RegistrationReportView, OpensInTextBrowser) {
  cvxtest::UiApp();
  TQsMarkCatalogKeeper marks;
  TQsRBlockKeeper blocks;
  TQsRScanRegister reg;
  blocks.SetMarksCatalogs(&marks);
  reg.SetMarksCatalogs(&marks);
  reg.SetBlockKeeper(&blocks);
  // With a units factor of 1000 the residual 0.0123 is printed as 12.3, the text searched for
  // below.
  reg.SetUnitsFactor(1000);
  for (const char *name : {"/d/North & 1.qpm", "/d/South.qpm"}) {
    marks.AddCatalog();
    TQsMarkCatalog &c = *marks.GetMarkCatalog(marks.Count() - 1);
    c.SetFileName(name);
    for (int id = 0; id < 3; ++id) {
      c.AddMark(RPoint3DDbl{double(id), 0, 0});
      c.GetMark(id)->ID = id;
    }
  }
  blocks.AddBlock("Block <1>");
  for (int id = 0; id < 3; ++id) {
    blocks.Block(0).BlockCatalog().AddMark(RPoint3DDbl{double(id), 0, 0});
    blocks.Block(0).BlockCatalog().GetMark(id)->ID = id;
  }
  reg.RegOrder().SetBlockCount(1);
  TQsRRegisterBlock &t = reg.RegOrder().Block(0);
  t.SetName("Block <1>");
  t.SetBlockID(blocks.Block(0).BlockID());
  t.SetDelta(2, 3);
  t.Scan(0).SetName("North & 1");
  t.Scan(0).Delta() = {0.001, 0.0123, kNoResidual};
  t.Scan(1).SetName("South");
  t.Scan(1).Delta() = {0.0, 0.002, 0.004};
  cvxtest::TempDir dir;
  const std::string file = (dir / "report.html").string();
  // Of the residuals set above, only 0.0123 exceeds the 0.005 passed here, and its cell is the one
  // checked for red.
  reg.GenerateReport(file, 0.005);
  ASSERT_EQ(reg.ErrorCode(), 0);

  gWarnings.clear();
  QtMessageHandler old = qInstallMessageHandler(CollectWarnings);
  QTextBrowser view;
  view.setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
  view.resize(600, 400);
  view.show();
  // Lets loading and layout run while the collecting handler is still installed; the old handler
  // is restored right after.
  QApplication::processEvents();
  qInstallMessageHandler(old);
  EXPECT_TRUE(gWarnings.isEmpty()) << gWarnings.join("\n").toStdString();

  const QString text = view.document()->toPlainText();
  EXPECT_TRUE(text.contains("Block information Block <1>"));
  EXPECT_TRUE(text.contains("North & 1"));
  EXPECT_TRUE(text.contains(QString::fromUtf8("№:")));
  EXPECT_TRUE(text.contains("12.3"));
  // The red residual is a link; its cell keeps the report's colour.
  const QTextCursor hit = view.document()->find("12.3");
  ASSERT_FALSE(hit.isNull());
  QTextCursor in(hit);
  // One character into the match, because QTextCursor::charFormat returns the format of the
  // character before the position, which at the selection start lies outside the anchor.
  in.setPosition(hit.selectionStart() + 1);
  EXPECT_TRUE(in.charFormat().isAnchor()) << in.charFormat().anchorHref().toStdString() << " / "
                                          << view.document()->toHtml().toStdString().substr(0, 3000);
  EXPECT_EQ(hit.charFormat().foreground().color(), QColor("#ff0000"));
  cvxtest::SaveScreenshot(&view, "registration_report.png");
}
