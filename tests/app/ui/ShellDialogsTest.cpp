/*
 * Tests the shell's splash screen, settings dialog and about box by sending them synthetic clicks
 * and key presses, then checking labels, dialog results and stored settings. The ShellEnv fixture
 * makes sure a UI application exists before each test and clears the folder-dialog hook after it,
 * so one test's hook cannot answer another test's dialog. Info builds the application data that
 * the splash and the about box both read. Click delivers a press and release pair. UrlSink takes
 * over the desktop's https handler, so the about box's links are recorded rather than opened.
 */
#include "app/ui/AboutFrm.h"
#include "app/ui/QsSettingsFrm.h"
#include "app/ui/SplashFrm.h"

#include "../../foundation/ui/UiTestApp.h"
#include "../../foundation/ui/WindowClick.h"
#include "../AppTestEnv.h"
#include "foundation/QsKernelSettings.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Records the addresses the desktop would have opened.
class UrlSink : public QObject {
  Q_OBJECT
public:
  // Each address the desktop was asked to open, as text, in the order the links were clicked.
  QStringList Urls;
public slots:
  // QDesktopServices calls this by the method name given to setUrlHandler, so it must stay a slot
  // named open.
  void open(const QUrl &aUrl) { Urls << aUrl.toString(); }
};

class ShellEnv : public cvxtest::AppEnvTest {
protected:
  void SetUp() override {
    // Qt reads this attribute only before the application object is created, so it is set only
    // when no instance exists yet.
    if (!QCoreApplication::instance())
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    cvxtest::UiApp();
    AppEnvTest::SetUp();
  }
  void TearDown() override {
    // Tests that install a folder hook leave it in place, so it is reset here.
    SetFolderDialogHook(nullptr);
    AppEnvTest::TearDown();
  }
};

TApplicationInfo Info(int aYearStart, int aYearEnd) {
  TApplicationInfo info;
  info.SetApplicationName("Corvanexis");
  info.SetVersion(3);
  info.SetSubVersion(2);
  info.SetBuildNumber(1);
  info.SetYearStart(aYearStart);
  info.SetYearEnd(aYearEnd);
  info.SetCreators("the team");
  return info;
}

void Click(QWidget *aWidget) {
  // The event carries the point both in widget coordinates and, through mapToGlobal, as the
  // matching screen position.
  const QPointF p(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, p, aWidget->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(aWidget, &press);
  // The release reports NoButton as the held buttons because none is held once it is up; together
  // with the press it forms one click.
  QMouseEvent release(QEvent::MouseButtonRelease, p, aWidget->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(aWidget, &release);
}

// Each case fills a 2x1 picture and compares its second pixel's colour with the expected blend
// over the screen. For alpha 0x80 = 128, red 255 over 0 gives 128*255/255 = 128, and blue 0 over
// 255 gives 127*255/255 = 127.
TEST(SplashBlend, ChannelsFollowAlpha) {
  struct Case {
    uint32_t Picture; // 0xAARRGGBB
    QRgb Screen;
    QRgb Expected;
  } cases[] = {
      {0x00FF8040u, qRgb(10, 20, 30), qRgb(10, 20, 30)},     // alpha 0: the screen unchanged
      {0xFFFF8040u, qRgb(10, 20, 30), qRgb(255, 128, 64)},   // alpha 255: the picture unchanged
      {0x80FF0000u, qRgb(0, 0, 255), qRgb(128, 0, 127)},     // 128*255/255 and 127*255/255
      {0x01FFFFFFu, qRgb(0, 0, 0), qRgb(1, 1, 1)},           // truncating division
      {0xFE000000u, qRgb(255, 255, 255), qRgb(1, 1, 1)},
  };
  for (const Case &c : cases) {
    QImage pic(2, 1, QImage::Format_ARGB32);
    pic.setPixel(0, 0, c.Picture);
    pic.setPixel(1, 0, c.Picture);
    QImage screen(2, 1, QImage::Format_RGB32);
    screen.fill(c.Screen);
    const QImage out = BlendSplash(pic, screen);
    // The mask drops the alpha byte, so only the RGB channels are compared.
    EXPECT_EQ(out.pixel(1, 0) & 0xFFFFFFu, c.Expected & 0xFFFFFFu) << std::hex << c.Picture;
  }
  // A screen copy smaller than the picture counts as black beyond its edge.
  QImage pic(2, 1, QImage::Format_ARGB32);
  pic.fill(0x80FFFFFFu);
  // The screen copy is one pixel wide and the picture two. Pixel 0, half white over white, keeps
  // red 255, while pixel 1 has nothing behind it and blends over black to 128.
  QImage screen(1, 1, QImage::Format_RGB32);
  screen.fill(qRgb(255, 255, 255));
  const QImage out = BlendSplash(pic, screen);
  EXPECT_EQ(qRed(out.pixel(0, 0)), 255);
  EXPECT_EQ(qRed(out.pixel(1, 0)), 128);
}

TEST_F(ShellEnv, SplashShowsVersionNoticeAndIgnoresEscape) {
  TSplashForm one(Info(2008, 2017));
  EXPECT_EQ(one.lblVersion()->text(), "Product Version: 3.2.0.1");
  EXPECT_TRUE(one.lblCopyRight()->text().contains("2008-2017"));
  EXPECT_EQ(one.lblCreators()->text(), "Software development: the team");
  EXPECT_TRUE(one.lblProcess()->text().isEmpty());
  TSplashForm same(Info(2017, 2017));
  EXPECT_TRUE(same.lblCopyRight()->text().contains(QStringLiteral("\u00A9 2017 ")));

  one.show();
  // Escape leaves the splash open until SetAllowClose(true) is called.
  cvxtest::PressKey(&one, Qt::Key_Escape);
  EXPECT_TRUE(one.isVisible()) << "the shell never lets the splash close by Escape";
  one.SetAllowClose(true);
  cvxtest::PressKey(&one, Qt::Key_Escape);
  EXPECT_FALSE(one.isVisible());

  int clicks = 0;
  same.SetOnMouseClicked([&] { ++clicks; });
  same.show();
  Click(&same);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ShellEnv, SettingsDialogEditsVariantAndFolder) {
  TQsKernelSettings settings;
  settings.SetApplicationName("Corvanexis 3.2");
  settings.ReadSettings();
  const std::string running = settings.TempDir().string();
  {
    TQsSettingsForm f(&settings);
    EXPECT_EQ(f.windowTitle(), "Settings");
    // Index 0 is Auto Detect, followed by the AutoCAD variants, from the 2011 RUS 32bit entry at
    // index 3 to the 2015 ENG 64bit entry at index 18.
    ASSERT_EQ(f.cmbxAutoCADVersion()->count(), 19);
    EXPECT_EQ(f.cmbxAutoCADVersion()->itemText(0), "Auto Detect");
    EXPECT_EQ(f.cmbxAutoCADVersion()->itemText(3), "AutoCAD 2011 RUS 32bit");
    EXPECT_EQ(f.cmbxAutoCADVersion()->itemText(18), "AutoCAD 2015 ENG 64bit");
    EXPECT_EQ(f.trvExplorer()->topLevelItem(1)->text(0), "Paths Settings");
    EXPECT_EQ(f.ActivePage(), 0);
    f.trvExplorer()->setCurrentItem(f.trvExplorer()->topLevelItem(1));
    EXPECT_EQ(f.ActivePage(), 1);
    // Disabling page 1 also disables its folder button. The page is enabled again before the
    // dialog is shown so that the later clicks reach the button.
    f.SetPageEnabled(1, false);
    EXPECT_FALSE(f.PageEnabled(1));
    EXPECT_FALSE(f.btnTempPath()->isEnabled());
    f.SetPageEnabled(1, true);
    f.show();
    cvxtest::SaveScreenshot(&f, "settings_dialog.png");
    // The variant box and the folder row lie whole inside the dialog, arrow and button included.
    for (QWidget *w : {static_cast<QWidget *>(f.cmbxAutoCADVersion()), static_cast<QWidget *>(f.btnTempPath())}) {
      // mapTo gives the widget's top-left corner in dialog coordinates; together with its size,
      // that rectangle must fit inside the dialog.
      const QRect box(w->mapTo(&f, QPoint(0, 0)), w->size());
      EXPECT_TRUE(f.rect().contains(box)) << w->objectName().toStdString();
    }

    // Default Settings changes only the folder; Cancel afterwards keeps everything.
    f.cmbxAutoCADVersion()->setCurrentIndex(5);
    // The hook answers the folder picker: it checks the caption and returns a fixed path, which
    // the edit field should then show.
    SetFolderDialogHook([](const QString &aCaption, const QString &) {
      EXPECT_EQ(aCaption, "Select project catalog");
      return QStringLiteral("/somewhere/else");
    });
    cvxtest::ClickThroughWindow(f.btnTempPath());
    EXPECT_EQ(f.edtTempPath()->text(), "/somewhere/else");
    cvxtest::ClickThroughWindow(f.btnDefault());
    EXPECT_TRUE(f.edtTempPath()->text().contains("QsTemp"));
    EXPECT_EQ(f.cmbxAutoCADVersion()->currentIndex(), 5);
    cvxtest::ClickThroughWindow(f.btnCancel());
    EXPECT_EQ(f.result(), QDialog::Rejected);
  }
  // Cancel stored nothing, so the variant is still 0.
  EXPECT_EQ(settings.AcadVersion(), 0);

  // Opens again on the page shown last; OK stores the new folder for the next start only.
  {
    cvxtest::TempDir next;
    TQsSettingsForm f(&settings);
    // The new dialog opens on page 1, where the previous one was left.
    EXPECT_EQ(f.ActivePage(), 1);
    f.cmbxAutoCADVersion()->setCurrentIndex(7);
    SetFolderDialogHook([&](const QString &, const QString &) { return QString::fromStdString(next.Path().string()); });
    f.show();
    cvxtest::ClickThroughWindow(f.btnTempPath());
    cvxtest::ClickThroughWindow(f.btnOk());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(settings.AcadVersion(), 7);
    // OK leaves the running temp folder unchanged; the new folder reaches only the registry, which
    // is read at the next start.
    EXPECT_EQ(settings.TempDir().string(), running);
    platform::TRegistry reg(platform::TRegAccess::KeyRead);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Vendrolux\\Corvanexis 3.2\\Common"));
    EXPECT_EQ(reg.ReadString("TempDir").value_or(""), next.Path().string());
    EXPECT_EQ(reg.ReadInteger("AutoCadVersion").value_or(-1), 7);
  }
}

TEST_F(ShellEnv, AboutBoxShowsVersionAndOpensItsLinks) {
  UrlSink sink;
  // The handler is removed at the end of the test so that later tests open links normally.
  QDesktopServices::setUrlHandler("https", &sink, "open");
  const TApplicationInfo info = Info(2008, 2017);
  TAboutForm f;
  f.SetPicture(SplashPicture(TInterfaceLanguage::ilEnglish));
  f.SetVendroluxSite(MakerSite());
  f.SetAppInfo(&info);
  EXPECT_EQ(f.windowTitle(), "About");
  EXPECT_EQ(f.lblApplicationName()->text(), "Corvanexis");
  EXPECT_EQ(f.lblVersion()->text(), "Product Version: 3.2.0.1 x64");
  EXPECT_EQ(f.lblCreators()->text(), "Software development: the team");
  EXPECT_TRUE(f.lblCopyright()->text().contains("2008-2017"));
  EXPECT_EQ(f.lblCopyright()->text().count('\n'), 1);

  f.show();
  // No program site has been set yet, so this click records nothing.
  Click(f.lblProgramSite()); // empty: nothing opens
  EXPECT_TRUE(sink.Urls.isEmpty());
  Click(f.lblSite());
  EXPECT_EQ(sink.Urls, QStringList{"https://" + MakerSite()});
  f.SetProgramSite(ProductSite());
  cvxtest::SaveScreenshot(&f, "about_box.png");
  Click(f.lblProgramSite());
  EXPECT_EQ(sink.Urls.size(), 2);
  EXPECT_EQ(sink.Urls.back(), "https://" + ProductSite());
  QDesktopServices::unsetUrlHandler("https");
}

} // namespace

#include "ShellDialogsTest.moc"
