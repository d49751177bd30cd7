// The orthophoto page driven as a user drives it: files opened, tabs, the
// region drawn with the mouse and keys, closing, saving and export.
#include <QApplication>
#include <cstring>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTabBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "../../foundation/ui/WindowClick.h"
#include "../../foundation/ui/UiTestApp.h"
#include "../../scans/ui/UiBoxes.h"
#include "../OrthoFileBytes.h"
#include "foundation/QsOSettings.h"
#include "foundation/ui/ProcFrm.h"
#include "drawing/CadConnection.h"
#include "drawing/CadStandIn.h"
#include "ortho/QsOCatalog.h"
#include "ortho/QsOErrorTexts.h"
#include "ortho/QsOTypes.h"
#include "ortho/ui/ConturFrm.h"
#include "ortho/ui/OrderFrm.h"
#include "ortho/ui/QsOViewerTypes.h"
#include "ortho/ui/QsOrthoFrame.h"
#include "ortho/ui/ResizeFrm.h"
#include "ortho/ui/SquareFrm.h"
#include "points/ui/GridFrm.h"
#include "scans/QsOrthoFile.h"
#include "support/ExternalTool.h"
#include "support/FileSizeLimit.h"
#include "drawing/vrxAutoTrace.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(OrthoPageTexts, CodesScalesAndTheJpegOffer) {
  // The error texts are the module's; the page shows them as they are.
  EXPECT_EQ(OrthoErrorText(31104), "Error 31104!");
  EXPECT_TRUE(OrthoProcText(31106, 0).isEmpty());
  EXPECT_EQ(OrthoProcText(2001, 1234567), "Analysis 1,234,567 points...");

  EXPECT_EQ(OrthoScaleText(0.5), "50%");
  EXPECT_EQ(OrthoScaleText(0.123456), "12.35%");
  EXPECT_EQ(OrthoScaleText(1.234), "123.4%");
  EXPECT_EQ(OrthoScaleText(3), "300%");
  EXPECT_EQ(OrthoScaleText(2.456), "246%");

  const struct {
    int64_t W, H;
    uint8_t Platform;
    bool Jpeg;
  } offers[] = {
      {10000, 10000, 0, false}, {9999, 10000, 0, true}, {32001, 10, 0, false}, {32000, 3000, 0, true},
      {60000, 60000, 1, true},  {65501, 10, 1, false},  {10, 70000, 1, false},
  };
  for (const auto &o : offers)
    EXPECT_EQ(CanSaveJPEG(o.W, o.H, o.Platform), o.Jpeg) << o.W << "x" << o.H << " platform " << int(o.Platform);
}

// A page on a facade of its own, in a window of a fixed size.
struct TPage {
  cvxtest::TempDir Dir;
  TQsOSettings Settings;
  std::unique_ptr<TQsOrthoInterface> Facade;
  std::unique_ptr<QWidget> Window;
  TQsOrthoFrame *Frame = nullptr;
  TPage() {
    cvxtest::UiApp();
    Settings.SetTempDir(Dir.Path());
    Facade = std::make_unique<TQsOrthoInterface>(&Settings);
    Window = std::make_unique<QWidget>();
    Window->resize(900, 700);
    Frame = new TQsOrthoFrame(Window.get());
    Frame->resize(900, 700);
    Frame->SetMainForm(Window.get());
    Frame->InitFrame(Facade.get());
    Window->show();
    QApplication::processEvents();
  }
  ~TPage() {
    Frame->ReleaseInterface();
    Window.reset();
  }
  // An ortho file of w x h cells, all filled with aColour.
  fs::path File(const std::string &aName, uint32_t w, uint32_t h, uint32_t aColour) {
    // Apart from the temporary folder, whose files open as "Noname Ortho".
    fs::create_directories(Dir / "in");
    const fs::path p = Dir / "in" / aName;
    cvxtest::WriteFileBytes(p, cvxtest::OrthoBytes(200, w, h, [=](uint32_t) { return aColour; },
                                                   [](uint32_t) { return 0; }));
    return p;
  }
  void Open(const std::vector<fs::path> &aFiles, bool aMerge = false) {
    QStringList files;
    for (const auto &f : aFiles)
      files << QString::fromStdString(f.string());
    Frame->OpenOrtho(files, aMerge);
    QApplication::processEvents();
  }
  TQsOrthoCatalog &Catalog() { return Facade->OrthoCatalog(); }
  // A mouse event on the view image at a raster position.
  void Mouse(QEvent::Type aType, Qt::MouseButton aButton, double aColumn, double aRow) {
    TQsOViewer *v = Frame->ActiveViewer();
    const QPoint p = v->ScreenPos(aColumn, aRow) + v->ImagePos();
    QMouseEvent e(aType, p, Frame->imgImage()->mapToGlobal(p), aButton,
                  aType == QEvent::MouseButtonRelease ? Qt::NoButton : aButton, Qt::NoModifier);
    QApplication::sendEvent(Frame->imgImage(), &e);
  }
  void Click(double aColumn, double aRow) {
    Mouse(QEvent::MouseMove, Qt::NoButton, aColumn, aRow);
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, aColumn, aRow);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, aColumn, aRow);
  }
  void Key(int aKey) {
    QKeyEvent e(QEvent::KeyPress, aKey, Qt::NoModifier);
    Frame->FrameKeyDown(&e);
  }
};

TEST(OrthoPage, FilesOpenAsTabsOrMergedInTheChosenOrder) {
  TPage page;
  const fs::path a = page.File("A.qpo", 20, 10, 0x0A0000FFu), b = page.File("B.qpo", 20, 10, 0x0A00FF00u),
                 c = page.File("C.qpo", 20, 10, 0x0AFF0000u);
  page.Open({a, b, c});
  ASSERT_EQ(page.Frame->tbctrlOrthos()->count(), 3);
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(2), "C");
  EXPECT_EQ(page.Catalog().ActiveNumber(), 2);
  EXPECT_EQ(page.Frame->tbctrlOrthos()->currentIndex(), 2);
  EXPECT_EQ(page.Frame->StatusPanel(1)->text(), "20x10x64bit");

  // Choosing a tab makes its ortho the active one.
  page.Frame->tbctrlOrthos()->setCurrentIndex(0);
  EXPECT_EQ(page.Catalog().ActiveNumber(), 0);

  // Merged: C moved to the front in the order dialog is read first, so the
  // merged raster's first file names it.
  cvxtest::WhenOpen<TOrderForm>([](TOrderForm *f) {
    f->lstbxFiles->setCurrentRow(2);
    cvxtest::ClickThroughWindow(f->spdbtnImageFirst);
    EXPECT_EQ(f->lstbxFiles->item(0)->text(), "C.qpo");
    cvxtest::ClickThroughWindow(f->btnOk);
  });
  page.Open({a, b, c}, true);
  ASSERT_EQ(page.Frame->tbctrlOrthos()->count(), 4);
  // The union is on no disk: its tab is marked and closing it asks first.
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(3), "C; A; B *");
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0), "A");
  QString asked;
  cvxtest::WhenOpen<TCustomDlgForm>([&asked](TCustomDlgForm *f) {
    asked = cvxtest::BoxText(f);
    cvxtest::ClickThroughWindow(cvxtest::Captioned(f, "Cancel"));
  });
  page.Frame->acnCloseOrtho();
  EXPECT_TRUE(asked.contains("\"C; A; B\" has unsaved changes")) << asked.toStdString();
  EXPECT_EQ(page.Frame->tbctrlOrthos()->count(), 4);

  // A cancelled order dialog opens nothing and shows no progress window.
  bool progress = false;
  cvxtest::WhenOpen<TOrderForm>([&progress](TOrderForm *f) {
    progress = ProcForm != nullptr;
    f->reject();
  });
  page.Open({a, b}, true);
  EXPECT_FALSE(progress);
  EXPECT_EQ(page.Frame->tbctrlOrthos()->count(), 4);
}

TEST(OrthoPage, AFileThatFailsIsDroppedAfterItsErrorAndTheOthersStay) {
  TPage page;
  const fs::path a = page.File("A.qpo", 20, 10, 0x0A0000FFu);
  cvxtest::WriteFileBytes(page.Dir / "bad.qpo", std::string(300, 'x'));
  fs::create_directories(page.Dir / "in");
  QString text;
  cvxtest::AnswerBox(&text);
  page.Open({page.Dir / "bad.qpo", a});
  EXPECT_TRUE(text.contains("Invalid file format!")) << text.toStdString();
  ASSERT_EQ(page.Frame->tbctrlOrthos()->count(), 1);
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0), "A");
}

TEST(OrthoPage, RegionsAreDrawnWithTheMouseAndClosedWithKeys) {
  TPage page;
  page.Open({page.File("A.qpo", 200, 100, 0x0A808080u)});
  TQsOViewer *v = page.Frame->ActiveViewer();
  ASSERT_NE(v, nullptr);
  int regionEvents = 0;
  page.Frame->SetOnOrthoViewerRegionChange([&] { ++regionEvents; });

  // Rectangle: two clicks give four corners, rounded to thousandths.
  page.Frame->SetCommand(TOrthoCommand::ocRectangle);
  page.Click(20, 10);
  page.Mouse(QEvent::MouseMove, Qt::NoButton, 120, 60);
  page.Click(120, 60);
  ASSERT_EQ(v->Region().CountVertexes(), 4);
  const RPointDbl p0 = v->Region().GetVertex(0), p2 = v->Region().GetVertex(2);
  EXPECT_NEAR(p0.X, 20, 1);
  EXPECT_NEAR(p2.Y, 60, 1);
  EXPECT_EQ(v->Region().GetVertex(1).Y, p0.Y);
  EXPECT_EQ(p0.X * 1000, std::nearbyint(p0.X * 1000));
  EXPECT_EQ(page.Frame->Command(), TOrthoCommand::ocSelect);
  EXPECT_GT(regionEvents, 0);

  // Polygon: Esc with two fixed vertices leaves no region.
  page.Frame->SetCommand(TOrthoCommand::ocPolygon);
  EXPECT_EQ(v->Region().CountVertexes(), 0);
  page.Click(10, 10);
  page.Click(50, 10);
  page.Key(Qt::Key_Escape);
  EXPECT_EQ(v->Region().CountVertexes(), 0);
  EXPECT_EQ(v->ViewerLines().Count(), 0);

  // Three fixed vertices (and one taken back with Backspace) close a triangle.
  page.Frame->SetCommand(TOrthoCommand::ocPolygon);
  page.Click(10, 10);
  page.Click(50, 10);
  page.Click(90, 90);
  page.Key(Qt::Key_Backspace);
  page.Click(50, 80);
  page.Mouse(QEvent::MouseMove, Qt::NoButton, 30, 30);
  page.Key(Qt::Key_Escape);
  ASSERT_EQ(v->Region().CountVertexes(), 3);
  EXPECT_NEAR(v->Region().GetVertex(2).Y, 80, 1);
  QApplication::processEvents();
  cvxtest::SaveScreenshot(page.Window.get(), "ortho_page_region.png");

  // Delete Region from the pop-up menu.
  page.Frame->DeleteRegion();
  EXPECT_EQ(v->Region().CountVertexes(), 0);
}

TEST(OrthoPage, APanReleasedOutsideTheViewEndsWhenTheMouseMovesOutside) {
  TPage page;
  page.Open({page.File("A.qpo", 400, 300, 0x0A808080u)});
  page.Frame->ActualSize();
  page.Mouse(QEvent::MouseButtonPress, Qt::MiddleButton, 100, 100);
  ASSERT_EQ(page.Frame->Command(), TOrthoCommand::ocPan);
  // The release happened elsewhere; a move outside the view ends the pan.
  const QPoint outside = page.Frame->imgImage()->mapToGlobal(QPoint(-50, -50));
  QMouseEvent move(QEvent::MouseMove, QPointF(-50, -50), QPointF(outside), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  bool handled = false;
  page.Frame->ApplicationMessage(page.Window.get(), &move, handled);
  EXPECT_EQ(page.Frame->Command(), TOrthoCommand::ocSelect);
}

TEST(OrthoPage, ClosingTheLastOrthoEmptiesThePage) {
  TPage page;
  page.Open({page.File("A.qpo", 20, 10, 0x0A0000FFu), page.File("B.qpo", 20, 10, 0x0A0000FFu)});
  ASSERT_EQ(page.Frame->tbctrlOrthos()->count(), 2);
  cvxtest::AnswerBox(nullptr); // Yes
  page.Frame->acnCloseOrtho();
  EXPECT_EQ(page.Frame->tbctrlOrthos()->count(), 1);
  EXPECT_TRUE(page.Frame->imgImage()->isVisible());
  cvxtest::AnswerBox(nullptr);
  page.Frame->acnCloseOrtho();
  EXPECT_EQ(page.Frame->tbctrlOrthos()->count(), 0);
  EXPECT_FALSE(page.Frame->imgImage()->isVisible());
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(page.Frame->StatusPanel(i)->text().isEmpty()) << i;
}

// A tool's change marks the ortho's tab; closing it asks once, naming the
// unsaved changes: Cancel keeps it, Yes saves it (a save dialog cancelled
// keeps it too), No gives the changes up.
TEST(OrthoPage, AModifiedOrthoIsOfferedForSavingBeforeItCloses) {
  TPage page;
  const fs::path a = page.File("A.qpo", 20, 10, 0x0A0000FFu), b = page.File("B.qpo", 20, 10, 0x0A00FF00u);
  const std::string bBytes = cvxtest::ReadFileBytes(b);
  page.Open({a});
  QTabBar &tabs = *page.Frame->tbctrlOrthos();
  EXPECT_EQ(tabs.tabText(0), "A");
  page.Frame->acnNegative();
  EXPECT_EQ(tabs.tabText(0), "A *");
  auto answer = [](const QString &aCaption, QString *aText) {
    cvxtest::WhenOpen<TCustomDlgForm>([aCaption, aText](TCustomDlgForm *f) {
      *aText = cvxtest::BoxText(f);
      cvxtest::ClickThroughWindow(cvxtest::Captioned(f, aCaption));
    });
  };
  QString text;
  answer("Cancel", &text);
  page.Frame->acnCloseOrtho();
  EXPECT_TRUE(text.contains("\"A\" has unsaved changes")) << text.toStdString();
  ASSERT_EQ(tabs.count(), 1);

  answer("Yes", &text);
  cvxtest::WhenOpen<QFileDialog>([](QFileDialog *d) { d->reject(); });
  page.Frame->acnCloseOrtho();
  ASSERT_EQ(tabs.count(), 1);
  EXPECT_EQ(tabs.tabText(0), "A *");

  answer("Yes", &text);
  const QString target = QString::fromStdString((page.Dir / "Negative").string());
  cvxtest::WhenOpen<QFileDialog>([target](QFileDialog *d) {
    d->selectFile(target);
    QMetaObject::invokeMethod(d, "accept");
  });
  cvxtest::AnswerProgress();
  page.Frame->acnCloseOrtho();
  EXPECT_EQ(tabs.count(), 0);
  {
    TQsOrtho o;
    TQsOrthoHandler h;
    h.SetFileNames({page.Dir / "Negative.qpo"});
    h.SetOrtho(&o);
    h.ReadOrtho();
    ASSERT_EQ(h.ErrorCode(), 0);
    EXPECT_NE(reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(0))[0], 0x0A0000FFu);
  }

  page.Open({b});
  page.Frame->acnNegative();
  answer("No", &text);
  page.Frame->acnCloseOrtho();
  EXPECT_EQ(tabs.count(), 0);
  EXPECT_EQ(cvxtest::ReadFileBytes(b), bBytes);

  // Unchanged, or once saved: the plain question.
  page.Open({b});
  answer("Yes", &text);
  page.Frame->acnCloseOrtho();
  EXPECT_EQ(text, "Close current orthophotomap?");
  EXPECT_EQ(tabs.count(), 0);
}

// A file that fails to open leaves no tab and no ortho behind, alone or
// after another.
TEST(OrthoPage, AFileThatFailsAloneLeavesNoTab) {
  TPage page;
  cvxtest::WriteFileBytes(page.Dir / "bad.qpo", std::string(300, 'x'));
  cvxtest::WriteFileBytes(page.Dir / "v100.qpo", cvxtest::OrthoBytes(100, 4, 4, [](uint32_t) { return 0x0A0000FFu; },
                                                                     [](uint32_t) { return 0; }));
  for (const char *name : {"bad.qpo", "v100.qpo"}) {
    SCOPED_TRACE(name);
    QString text;
    cvxtest::AnswerBox(&text);
    page.Open({page.Dir / name});
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(page.Frame->tbctrlOrthos()->count(), 0);
    EXPECT_EQ(page.Catalog().Count(), 0);
    EXPECT_EQ(page.Frame->ActiveViewer(), nullptr);
  }
}

TEST(OrthoPage, SavingNamesTheTabOnlyWhenTheFileWasWritten) {
  TPage page;
  page.Open({page.File("A.qpo", 20, 10, 0x0A0000FFu)});
  cvxtest::AnswerProgress();
  page.Frame->SaveOrthoTo(page.Dir / "North.qpo");
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0), "North");
  {
    // Read back with the project's reader.
    TQsOrtho o;
    TQsOrthoHandler h;
    h.SetFileNames({page.Dir / "North.qpo"});
    h.SetOrtho(&o);
    h.ReadOrtho();
    ASSERT_EQ(h.ErrorCode(), 0);
    EXPECT_EQ(o.Width(), 20);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(o.ValueI()->GetScanLine(9))[19], 0x0A0000FFu);
  }

  // A folder that does not exist: the error is shown and the name stays.
  QString text;
  cvxtest::AnswerBox(&text);
  page.Frame->SaveOrthoTo(page.Dir / "missing" / "South.qpo");
  EXPECT_FALSE(text.isEmpty());
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0), "North");
}

TEST(OrthoPage, SaveDialogsPickTheFolderAndCancelChangesNothing) {
  TPage page;
  page.Open({page.File("A.qpo", 20, 10, 0x0A0000FFu)});
  fs::create_directories(page.Dir / "out");
  cvxtest::WhenOpen<QFileDialog>([](QFileDialog *d) { d->reject(); });
  page.Frame->acnSaveOrtho();
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0), "A");
  EXPECT_TRUE(page.Settings.PathSaveOrtho().empty());

  const QString target = QString::fromStdString((page.Dir / "out" / "North").string());
  cvxtest::WhenOpen<QFileDialog>([target](QFileDialog *d) {
    d->selectFile(target);
    QMetaObject::invokeMethod(d, "accept");
  });
  cvxtest::AnswerProgress();
  page.Frame->acnSaveOrtho();
  EXPECT_TRUE(fs::exists(page.Dir / "out" / "North.qpo")) << "the default extension is added";
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0), "North");
  EXPECT_EQ(fs::path(page.Settings.PathSaveOrtho()), page.Dir / "out");
}

TEST(OrthoPage, ExportByExtensionWritesPointsImagesAndHeights) {
  TPage page;
  // A plan ortho whose lower left cell lies at the origin, which a catalog
  // does not take.
  TQsOrtho *o = nullptr;
  page.Facade->SetOrthoMethod(o);
  RQsOrthoHeader h;
  h.Width = 30;
  h.Height = 20;
  h.Scale = 100;
  h.FileAccuracy = 10000;
  h.Range = TRect{0, 19, 29, 0};
  ClearViewerTransformMatrix(h.Matrix);
  o->CreateOrtho(h, false);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 30; ++c)
      reinterpret_cast<uint32_t *>(o->ValueI()->GetScanLine(r))[c] = 0x0A0000FFu;
  page.Catalog().ApplyLastOrtho();
  page.Frame->ShowOrtho();
  // What the window says once it waits for OK.
  QString info;
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, &info] {
    QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
    if (!ok || !ok->isEnabled())
      return;
    info = ProcForm->Info()->toPlainText();
    timer->stop();
    timer->deleteLater();
    cvxtest::ClickThroughWindow(ok);
  });
  timer->start(5);
  page.Frame->ExportTo(page.Dir / "cells.QPF");
  ASSERT_TRUE(fs::exists(page.Dir / "cells.QPF"));
  EXPECT_GT(fs::file_size(page.Dir / "cells.QPF"), 599u * 12u) << "599 points and their catalog";
  EXPECT_TRUE(info.contains("1 point at the origin")) << info.toStdString();

  // Images by their extension, read back with ImageMagick; a height grid as text.
  for (const char *name : {"cells.bmp", "cells.JPG", "cells.tif"}) {
    cvxtest::AnswerProgress();
    page.Frame->ExportTo(page.Dir / name);
    const std::string id = cvxtest::Shell("identify -format '%m %w %h' " + cvxtest::Quote((page.Dir / name).string()));
    EXPECT_TRUE(id.find(" 30 20") != std::string::npos) << name << ": " << id;
  }
  cvxtest::AnswerProgress();
  page.Frame->ExportTo(page.Dir / "heights.txt");
  const std::string text = cvxtest::ReadFileBytes(page.Dir / "heights.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20) << "one line a row";
}

} // namespace

namespace {

TEST(OrthoPage, CancelInTheProgressWindowStopsTheToolAndTheCommandStillEnds) {
  TPage page;
  page.Open({page.File("A.qpo", 2000, 2000, 0x0A808080u)});
  // Every other cell empty: the interpolation has work in every row.
  TQsOrtho *o = page.Catalog().ActiveOrtho();
  for (int r = 0; r < 2000; ++r)
    for (int c = (r % 2); c < 2000; c += 2)
      reinterpret_cast<uint32_t *>(o->ValueI()->GetScanLine(r))[c] = 0;
  bool cancelled = false;
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, &cancelled] {
    if (!ProcForm)
      return;
    QPushButton *cancel = ProcForm->GetButton(TProcButton::pbtnCancel);
    QPushButton *ok = ProcForm->GetButton(TProcButton::pbtnOk);
    // Once the work runs (it clears the flags as it starts).
    QProgressBar *bar = ProcForm->findChild<QProgressBar *>();
    if (!cancelled && cancel->isEnabled() && bar && bar->value() > 0) {
      cvxtest::ClickThroughWindow(cancel);
      cancelled = true;
    } else if (ok->isEnabled()) {
      timer->stop();
      timer->deleteLater();
      cvxtest::ClickThroughWindow(ok);
    }
  });
  timer->start(0);
  // Passes at growing windows up to the largest: long enough to be stopped.
  RInterpolationParams p;
  p.CellSize = 3;
  p.MultiProcess = true;
  p.FullProcess = true;
  p.LimitCellSize = 12;
  page.Frame->RunInterpolation(p);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(page.Facade->Interpolator().ErrorCode(), 1);
  EXPECT_EQ(ProcForm, nullptr);
  EXPECT_TRUE(page.Window->isEnabled());
}

} // namespace

namespace {

TEST(OrthoPage, WheelAndKeysScaleTheViewAndTheStatusBarFollows) {
  TPage page;
  page.Open({page.File("A.qpo", 2000, 1500, 0x0A808080u)});
  TQsOViewer *v = page.Frame->ActiveViewer();
  ASSERT_NE(v, nullptr);
  auto key = [&](int aKey) {
    QKeyEvent e(QEvent::KeyPress, aKey, Qt::ControlModifier);
    page.Frame->FrameKeyDown(&e);
  };
  key(Qt::Key_1);
  EXPECT_DOUBLE_EQ(v->Scale(), 1.0);
  EXPECT_EQ(page.Frame->StatusPanel(0)->text(), "100%");
  QWidget *image = page.Frame->imgImage();
  bool handled = false;
  page.Frame->FrmMouseWheel(Qt::NoModifier, handled, image->mapToGlobal(QPoint(100, 100)), 120);
  EXPECT_TRUE(handled);
  EXPECT_DOUBLE_EQ(v->Scale(), 1.3);
  EXPECT_EQ(page.Frame->StatusPanel(0)->text(), "130%");
  page.Frame->FrmMouseWheel(Qt::NoModifier, handled, image->mapToGlobal(QPoint(100, 100)), -120);
  EXPECT_DOUBLE_EQ(v->Scale(), 1.0);
  // Outside the view, and while the module is disabled, the wheel does nothing.
  handled = false;
  page.Frame->FrmMouseWheel(Qt::NoModifier, handled, image->mapToGlobal(QPoint(-20, -20)), 120);
  page.Facade->SetEnabled(false);
  page.Frame->FrmMouseWheel(Qt::NoModifier, handled, image->mapToGlobal(QPoint(100, 100)), 120);
  EXPECT_FALSE(handled);
  EXPECT_DOUBLE_EQ(v->Scale(), 1.0);
  key(Qt::Key_0);
  EXPECT_LT(v->Scale(), 1.0) << "fitted";
}

} // namespace

namespace {

TEST(OrthoPage, AreaAndResizeRunThroughTheirDialogs) {
  TPage page;
  page.Open({page.File("A.qpo", 20, 10, 0x0A0000FFu)});
  // Areas: after the question, the dialog shows what the tools measured.
  double plane = -1;
  bool coverShown = true;
  cvxtest::AnswerBox(nullptr); // Yes
  cvxtest::WhenOpen<TSquareForm>([&plane, &coverShown](TSquareForm *f) {
    plane = f->SqPlane();
    coverShown = f->lblCover->isVisible();
    f->reject();
  });
  page.Frame->acnCalculateSquare();
  double expected = 0, a = 0, b = 0, c = 0;
  page.Facade->Tools().CalculateSquare(expected, a, b, c);
  EXPECT_GT(plane, 0);
  EXPECT_EQ(plane, expected);
  EXPECT_FALSE(coverShown);

  // A full ortho has no empty cells to speak of.
  EXPECT_EQ(page.Facade->Tools().SquareEmptyCells(), 0);
  EXPECT_EQ(TSquareForm::CoverText(page.Facade->Tools().SquareCells(), 0, page.Facade->Tools().SquareSurfaceCover(),
                                   false),
            QString());

  // Resize by a factor of 2: about half the cells each way, and the status bar says so.
  cvxtest::WhenOpen<TResizeForm>([](TResizeForm *f) {
    f->cmbxFactor->setEditText("2");
    cvxtest::ClickThroughWindow(f->OK);
  });
  page.Frame->acnResize();
  const TQsOrtho &o = *page.Catalog().ActiveOrtho();
  EXPECT_LE(o.Width(), 11);
  EXPECT_EQ(page.Frame->StatusPanel(1)->text(), QStringLiteral("%1x%2x64bit").arg(o.Width()).arg(o.Height()));
}

} // namespace

namespace {


// "Calculate square" on a half-empty ortho: the areas keep their method
// (filled cells only) and the dialog says under them how much of the ortho,
// or of the region drawn, is empty.
TEST(OrthoPage, AreasOfAHalfEmptyOrthoSayHowMuchIsEmpty) {
  TPage page;
  // 20 x 10 cells, the right 8 columns empty: 40 % of the ortho.
  fs::create_directories(page.Dir / "in");
  const fs::path file = page.Dir / "in" / "half.qpo";
  cvxtest::WriteFileBytes(file, cvxtest::OrthoBytes(200, 20, 10,
                                                    [](uint32_t i) { return i % 20 < 12 ? 0x0A4080C0u : 0u; },
                                                    [](uint32_t) { return 0; }));
  page.Open({file});
  ASSERT_NE(page.Catalog().ActiveOrtho(), nullptr);
  double plane = -1;
  QString said;
  bool shown = false;
  cvxtest::AnswerBox(nullptr); // Yes
  cvxtest::WhenOpen<TSquareForm>([&](TSquareForm *f) {
    plane = f->SqPlane();
    said = f->lblCover->text();
    shown = f->lblCover->isVisible();
    f->grab().save(QString::fromStdString((page.Dir / "square.png").string()));
    f->reject();
  });
  page.Frame->acnCalculateSquare();
  EXPECT_EQ(page.Facade->Tools().SquareCells(), 200);
  EXPECT_EQ(page.Facade->Tools().SquareEmptyCells(), 80);
  EXPECT_TRUE(shown);
  // Of the 19 x 9 squares' two triangles, the 11 x 9 squares between
  // filled columns give theirs to each method: 198 of 342.
  EXPECT_EQ(said, QStringLiteral("40 % of the ortho is empty (80 of 200 cells). \"Base square\" covers the filled "
                                 "cells, 60 % of the ortho; method 1 covers 57.9 % and method 2 57.9 % of the ortho's "
                                 "squares, as a triangle counts only where its three cells are filled. Fill the gaps "
                                 "with \"Interpolation\" first to measure the whole ortho."));
  // The method is kept: the plane area counts the filled cells off the
  // ortho's last row, 12 columns x 9 rows.
  const double side = 1.0 / page.Catalog().ActiveOrtho()->FileAccuracyFactor();
  EXPECT_NEAR(plane, 12 * 9 * side * side, 1e-12);
}
TEST(OrthoPage, TheAutoCADExportWritesTheImageAndPlacesItInADrawing) {
  TPage page;
  cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
  cad::SetCadStandInSettings({(page.Dir / "cad").string(), "true", {}});
  page.Open({page.File("A.qpo", 30, 20, 0x0A0000FFu)});
  cvxtest::AnswerProgress();
  page.Frame->ExportToAutoCAD(page.Dir / "plan.jpg");
  cad::SetCadServer(nullptr);
  cad::SetCadStandInSettings({});
  EXPECT_NE(cvxtest::Shell("identify -format '%m' " + cvxtest::Quote((page.Dir / "plan.jpg").string())).find("JPEG"),
            std::string::npos);
  std::string dxf;
  for (const auto &e : fs::recursive_directory_iterator(page.Dir / "cad"))
    if (e.path().extension() == ".dxf")
      dxf = cvxtest::ReadFileBytes(e.path());
  EXPECT_NE(dxf.find("plan.jpg"), std::string::npos) << "the drawing refers to the image";
}

} // namespace

namespace {

TEST(OrthoPage, SegmentationRunsThroughItsDialog) {
  TPage page;
  page.Open({page.File("A.qpo", 60, 40, 0x0A808080u)});
  cvxtest::WhenOpen<TConturForm>([](TConturForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  cvxtest::AnswerProgress();
  page.Frame->acnSegmentation();
  EXPECT_EQ(page.Facade->Contour().ErrorCode(), 0);
  EXPECT_EQ(ProcForm, nullptr);
}

} // namespace

namespace {

// A subtraction that fails ends on its error: the progress window never
// waits under "Done!". One that succeeds waits for OK.
TEST(OrthoPage, AFailedSubtractionDoesNotSayDone) {
  TPage page;
  page.Open({page.File("North.qpo", 8, 6, 0x0A00FF00u)});
  ASSERT_EQ(page.Catalog().Count(), 1);
  struct TCase {
    const char *Name;
    uint32_t W, H;
    bool Fails;
  } cases[] = {{"Small.qpo", 5, 5, true}, {"Same.qpo", 8, 6, false}};
  for (const TCase &c : cases) {
    const fs::path other = page.File(c.Name, c.W, c.H, 0x0A000F00u);
    cvxtest::TProgressOkWatch watch;
    QString said;
    if (c.Fails)
      cvxtest::AnswerBox(&said);
    page.Frame->RunDifference(other);
    EXPECT_EQ(page.Facade->Tools().ErrorCode() > 1, c.Fails) << c.Name;
    EXPECT_EQ(watch.Waited(), !c.Fails) << c.Name;
    if (c.Fails)
      EXPECT_EQ(said, "Orthophotoplans are not equivalent!");
    EXPECT_EQ(ProcForm, nullptr);
  }
}

} // namespace

namespace {

// Presses OK of the progress window, through the window system, whenever
// the window waits for the user, and remembers that it did.
class TPressOkWhenDone {
public:
  TPressOkWhenDone() : FTimer(new QTimer) {
    QObject::connect(FTimer, &QTimer::timeout, [waited = FWaited] {
      QPushButton *ok = ProcForm ? ProcForm->GetButton(TProcButton::pbtnOk) : nullptr;
      if (ok && ok->isEnabled() && ok->isVisible()) {
        *waited = true;
        cvxtest::ClickThroughWindow(ok);
      }
    });
    FTimer->start(2);
  }
  ~TPressOkWhenDone() { delete FTimer; }
  bool Waited() const { return *FWaited; }

private:
  std::shared_ptr<bool> FWaited = std::make_shared<bool>(false);
  QTimer *FTimer;
};

} // namespace

// A save onto a full disk, a segmentation whose work files find no room and
// a noise correction of an ortho whose rasters are gone each end on their
// error: the progress window closes without "Done!" and without waiting.
// The same commands that succeed still wait for OK.
TEST(OrthoPage, AFailedSaveCorrectionOrSegmentationDoesNotSayDone) {
  TPage page;
  page.Open({page.File("North.qpo", 400, 300, 0x0A00FF00u)});
  ASSERT_EQ(page.Catalog().Count(), 1);
  const int64_t threshold = TAutoTracer::HardArrayThreshold();
  struct TCase {
    const char *Name;
    bool Fails;
    std::function<void()> Run;
  } cases[] = {
      {"save", false, [&] { page.Frame->SaveOrthoTo(page.Dir / "Kept.qpo"); }},
      {"save onto a full disk", true,
       [&] {
         cvxtest::FileSizeLimit full(64 * 1024);
         page.Frame->SaveOrthoTo(page.Dir / "Full.qpo");
       }},
      {"segmentation", false,
       [&] {
         cvxtest::WhenOpen<TConturForm>([](TConturForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
         page.Frame->acnSegmentation();
       }},
      {"segmentation with no room for its work files", true,
       [&] {
         TAutoTracer::SetHardArrayThreshold(1);
         cvxtest::FileSizeLimit full(1024);
         cvxtest::WhenOpen<TConturForm>([](TConturForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
         page.Frame->acnSegmentation();
         TAutoTracer::SetHardArrayThreshold(threshold);
       }},
      {"noise correction", false,
       [&] { page.Frame->RunNoiseCorrection(RNoiseParams{true, 1, 2, true, 2}); }},
      {"noise correction of an ortho without rasters", true,
       [&] {
         page.Catalog().Ortho(0)->Clear();
         page.Frame->RunNoiseCorrection(RNoiseParams{true, 1, 2, true, 2});
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tab = page.Frame->tbctrlOrthos()->tabText(0).toStdString();
    TPressOkWhenDone watch;
    QString said;
    if (c.Fails)
      cvxtest::AnswerBox(&said);
    c.Run();
    EXPECT_EQ(watch.Waited(), !c.Fails);
    EXPECT_EQ(!said.isEmpty(), c.Fails) << said.toStdString();
    EXPECT_EQ(ProcForm, nullptr);
  }
  EXPECT_FALSE(fs::exists(page.Dir / "Full.qpo"));
  EXPECT_EQ(page.Frame->tbctrlOrthos()->tabText(0).toStdString().rfind("Kept", 0), 0u);
}

namespace {

// The survey's plan ortho exported as the page shows it: with "Show Grid"
// off (as the page starts) the image has no grid although the settings
// save grids into files; ticked in the "Grid" dialog, lines every metre with
// their labels; with "Show Grid Labels" off, the lines alone.
TEST(OrthoPage, AnImageCarriesTheGridThePageShows) {
  TPage page;
  TQsOrtho *o = nullptr;
  page.Facade->SetOrthoMethod(o);
  constexpr int32_t W = 600, H = 400;
  RQsOrthoHeader h;
  h.Width = W;
  h.Height = H;
  h.Scale = 10; // 1 cm cells
  h.FileAccuracy = 1000;
  h.Range = TRect{-25050, 70000 + H - 1, -25050 + W - 1, 70000}; // x from -250.5 m, y from 700 m
  ClearViewerTransformMatrix(h.Matrix);
  o->CreateOrtho(h, false);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c)
      reinterpret_cast<uint32_t *>(o->ValueI()->GetScanLine(r))[c] = 0x0A20C040u;
  page.Catalog().ApplyLastOrtho();
  page.Frame->ShowOrtho();
  TQsOSettingsGrid &g = *page.Settings.SettingsGrid();
  ASSERT_FALSE(g.GridShow());
  ASSERT_TRUE(g.GridSave());
  ASSERT_EQ(g.GridStep(), 1.0);
  page.Settings.SetSaveLogo(false); // the logo would cover the lines at the bottom right
  struct TGrid {
    int64_t Red = 0, OnLines = 0;
    std::vector<int32_t> Columns; // full-height red columns
  };
  auto exportImage = [&](const std::string &aName) {
    const fs::path file = page.Dir / aName;
    cvxtest::AnswerProgress();
    page.Frame->ExportTo(file);
    const std::string px = cvxtest::Shell("convert " + cvxtest::Quote(file.string()) + " -depth 8 rgb:-");
    TGrid out;
    EXPECT_EQ(px.size(), size_t(W) * H * 3);
    if (px.size() != size_t(W) * H * 3)
      return out;
    auto red = [&](int r, int c) {
      const size_t i = (size_t(r) * W + c) * 3;
      return uint8_t(px[i]) == 255 && uint8_t(px[i + 1]) == 0 && uint8_t(px[i + 2]) == 0;
    };
    std::vector<bool> fullRow(H, true), fullCol(W, true);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        const bool on = red(r, c);
        out.Red += on;
        if (!on)
          fullRow[size_t(r)] = fullCol[size_t(c)] = false;
      }
    for (int c = 0; c < W; ++c)
      if (fullCol[size_t(c)])
        out.Columns.push_back(c);
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c)
        out.OnLines += red(r, c) && (fullRow[size_t(r)] || fullCol[size_t(c)]);
    return out;
  };
  auto gridDialog = [&](QCheckBox *TGridForm::*aBox) {
    cvxtest::WhenOpen<TGridForm>([aBox](TGridForm *f) {
      QCheckBox *box = f->*aBox;
      cvxtest::ClickThroughWindow(box, QPoint(8, box->height() / 2));
      cvxtest::ClickThroughWindow(f->btnOk);
    });
    page.Frame->acnGrid();
  };

  const TGrid off = exportImage("off.bmp");
  EXPECT_EQ(off.Red, 0);

  gridDialog(&TGridForm::chkbxShowGrid);
  ASSERT_TRUE(g.GridShow());
  const TGrid on = exportImage("on.bmp");
  // x = -250 m ... -245 m: columns 50, 150 ... 550.
  EXPECT_EQ(on.Columns, (std::vector<int32_t>{50, 150, 250, 350, 450, 550}));
  EXPECT_GT(on.Red - on.OnLines, 0) << "the labels";

  gridDialog(&TGridForm::chkbxLabelGrid);
  ASSERT_FALSE(g.GridLabel());
  const TGrid bare = exportImage("bare.bmp");
  EXPECT_EQ(bare.Columns, on.Columns);
  EXPECT_EQ(bare.Red, bare.OnLines);
}

} // namespace

namespace {

// Two orthos of 2 x 2 cells 550 m apart would unite into 55,002 x 55,002
// cells of nothing: "Open and unite" refuses, and says the size and why.
TEST(OrthoPage, AUnionRefusedForItsSizeSaysTheSizeAndWhy) {
  TPage page;
  const fs::path near = page.File("Near.qpo", 2, 2, 0x0A00FF00u), far = page.File("Far.qpo", 2, 2, 0x0A0000FFu);
  std::string bytes = cvxtest::ReadFileBytes(far);
  // Left, right, top and bottom of the range, 55,000 cells on.
  for (size_t at : {24u, 28u, 32u, 36u}) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    v += 55000;
    std::memcpy(bytes.data() + at, &v, 4);
  }
  cvxtest::WriteFileBytes(far, bytes);
  cvxtest::WhenOpen<TOrderForm>([](TOrderForm *f) { cvxtest::ClickThroughWindow(f->btnOk); });
  QString said;
  cvxtest::AnswerBox(&said);
  page.Open({near, far}, true);
  EXPECT_TRUE(said.startsWith("Invalid image size!")) << said.toStdString();
  EXPECT_TRUE(said.contains("55,002 x 55,002 cells")) << said.toStdString();
  EXPECT_TRUE(said.contains("8 cells the files hold")) << said.toStdString();
  EXPECT_TRUE(said.contains("too far apart")) << said.toStdString();
  EXPECT_EQ(page.Catalog().Count(), 0);
}

} // namespace
