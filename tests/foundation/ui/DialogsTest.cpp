#include "foundation/ui/vrxDialogs.h"

#include "UiTestApp.h"
#include "WindowClick.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using cvxtest::PressKey;
using cvxtest::TypeText;

namespace {

class Dialogs : public ::testing::Test {
protected:
  void SetUp() override { cvxtest::UiApp(); }
};

// The visible message box or input box, once its modal loop runs.
TCustomDlgForm *OpenDlg() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *f = qobject_cast<TCustomDlgForm *>(w); f && f->isVisible())
      return f;
  return nullptr;
}

// Runs aAct on the box that the next modal call opens. A box that cannot be
// found is closed with -1, so a failing test never hangs.
void WhenOpen(std::function<void(TCustomDlgForm *)> aAct) {
  QTimer::singleShot(0, [aAct] {
    TCustomDlgForm *f = OpenDlg();
    if (!f) {
      ADD_FAILURE() << "no box open";
      return;
    }
    aAct(f);
    if (f->isVisible())
      f->done(-1);
  });
}

QPushButton *ButtonCaptioned(QWidget *aForm, const QString &aCaption) {
  for (QPushButton *b : aForm->findChildren<QPushButton *>())
    if (b->text() == aCaption)
      return b;
  return nullptr;
}

// "ОK" of the message box: Cyrillic O (UTF-8 D0 9E), Latin K.
const QString kBoxOk = QString::fromUtf8("\xD0\x9E"
                                         "K");

} // namespace

TEST_F(Dialogs, EveryBitSelectsItsRowInTableOrder) {
  struct Row {
    QString Caption;
    int32_t Result;
    int Width; // 68, or 7 x the caption's length when that is 69 or more
  };
  const Row rows[] = {
      {"Yes", 6, 68},   {"No", 7, 68},    {kBoxOk, 1, 68},           {"Cancel", 2, 68},
      {"Interrupt", 3, 68}, {"Retry", 4, 68}, {"Skip", 5, 68},       {"All", 12, 68},
      {"No for All", 13, 70}, {"Yes for All", 14, 77}, {"Help", 0, 68}, {"Close", 8, 68},
  };
  bool checked = false;
  // Bits 12..15 select nothing.
  auto form = CreateDlg("Some text", dkInformation, 0xFFFF, "", checked);
  ASSERT_EQ(form->BtnCount(), 12);
  // 827 pixels of buttons and 11 gaps of 6, 8 pixels either side: the box grows
  // to 909 so that the row starts at 8 and no button covers the next.
  EXPECT_EQ(form->width(), 909);
  int left = 8;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    QPushButton *b = form->GetButton(i);
    EXPECT_EQ(b->text(), rows[i].Caption);
    EXPECT_EQ(b->objectName(), "Button" + QString::number(rows[i].Result));
    EXPECT_EQ(b->geometry(), QRect(left, form->BtnStartHeight(), rows[i].Width, 23));
    left += rows[i].Width + 6;
  }
  EXPECT_NE(form->GetButton(2)->text(), QString("OK"));

  // A set with a single bit picks just that row.
  auto single = CreateDlg("Some text", dkInformation, 1u << 11, "", checked);
  ASSERT_EQ(single->BtnCount(), 1);
  EXPECT_EQ(single->GetButton(0)->text(), "Close");
}

TEST_F(Dialogs, KindGivesCaptionAndIcon) {
  struct Case {
    int32_t Kind;
    QString Caption;
    bool Icon;
  };
  const Case cases[] = {{0, "Attention", true},    {1, "Error", true},
                        {2, "Information", true},  {3, "Confirmation", true},
                        {4, "test_foundation_ui", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Kind);
    bool checked = false;
    auto form = CreateDlg("Text", c.Kind, 4, "", checked);
    EXPECT_EQ(form->windowTitle(), c.Caption);
    EXPECT_EQ(form->findChild<QLabel *>("Image") != nullptr, c.Icon);
    // Without an icon the message starts at the left margin.
    EXPECT_EQ(form->findChild<QLabel *>("Message")->pos(), c.Icon ? QPoint(48, 16) : QPoint(8, 16));
  }
}

TEST_F(Dialogs, ApplicationTitleFromProgramFile) {
  const std::pair<QString, QString> cases[] = {
      {"/opt/cvx/CORVANEXIS.EXE", "Corvanexis"},
      {"scanTool.main.bin", "scantool"},
      {"/usr/bin/x", "x"},
      {"", ""},
  };
  for (const auto &[file, title] : cases)
    EXPECT_EQ(AppTitleFromFileName(file), title) << file.toStdString();
}

TEST_F(Dialogs, ShortMessageLayout) {
  bool checked = false;
  auto form = CreateDlg("Delete?", dkConfirmation, 3, "", checked);
  // One text line is lower than 30 pixels: the row starts at 64, the box is
  // 360 x 95, two 68-pixel buttons end 8 pixels from the right edge.
  EXPECT_EQ(form->BtnStartHeight(), 64);
  EXPECT_EQ(form->size(), QSize(360, 95));
  EXPECT_EQ(form->GetButton(0)->geometry(), QRect(210, 64, 68, 23));
  EXPECT_EQ(form->GetButton(1)->geometry(), QRect(284, 64, 68, 23));
  EXPECT_EQ(form->Shape()->geometry(), QRect(-1, -1, 362, 56));
  EXPECT_EQ(form->findChild<QLabel *>("Image")->geometry(), QRect(8, 10, 32, 32));

  // A check box moves the row down by 20 and spans the box.
  checked = true;
  auto withCheck = CreateDlg("Delete?", dkConfirmation, 3, "Do not ask again", checked);
  auto *box = withCheck->findChild<QCheckBox *>("CheckBox");
  EXPECT_EQ(box->geometry(), QRect(8, 60, 344, 16));
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(withCheck->BtnStartHeight(), 84);
  EXPECT_EQ(withCheck->height(), 115);
}

// A long reason wraps inside the box: the box stays narrower than the
// screen and every word of the message is in it.
TEST_F(Dialogs, ALongMessageWrapsInsideTheBox) {
  bool checked = false;
  const QString reason = "Conversion is completed (2 from 3)!\nTotal time: 00:00:01\n\nNot done:\ngeo.txt: All points "
                         "lie beyond the catalog's coordinate limit (1000 m)! The first point lies at X 512345.678, "
                         "Y 6210000.123, Z 88.500. Subtract an origin near the data from every point (such as X "
                         "512300, Y 6210000, Z 0) before converting the file, and add it back when the scan is "
                         "registered.";
  auto form = CreateDlg(reason, dkWarning, 4, "", checked);
  auto *label = form->findChild<QLabel *>("Message");
  EXPECT_LE(form->width(), 760);
  EXPECT_LE(label->geometry().right(), form->width());
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_GT(label->height(), 6 * label->fontMetrics().height());
  EXPECT_GE(form->BtnStartHeight(), label->geometry().bottom());
}

TEST_F(Dialogs, ShowDlgReturnsTheModalResult) {
  // Each case: what the user does with the open box, and the result.
  struct Case {
    const char *What;
    int32_t Kind;
    uint16_t Buttons;
    std::function<void(TCustomDlgForm *)> Act;
    int32_t Result;
  };
  const Case cases[] = {
      {"Esc", 3, 3, [](TCustomDlgForm *f) { PressKey(f->focusWidget() ? f->focusWidget() : f, Qt::Key_Escape); },
       2},
      {"Enter on the default Yes", 3, 3, [](TCustomDlgForm *f) { PressKey(f->GetButton(0), Qt::Key_Return); }, 6},
      {"No", 3, 3, [](TCustomDlgForm *f) { cvxtest::ClickThroughWindow(ButtonCaptioned(f, "No")); }, 7},
      {"Close", 2, 2052, [](TCustomDlgForm *f) { cvxtest::ClickThroughWindow(ButtonCaptioned(f, "Close")); }, 8},
      {"close box", 1, 4, [](TCustomDlgForm *f) { f->close(); }, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    WhenOpen(c.Act);
    EXPECT_EQ(ShowDlg("Question", c.Kind, c.Buttons), c.Result);
  }
}

TEST_F(Dialogs, ConfirmationBoxFocusesYes) {
  bool checked = false;
  auto form = CreateDlg("Overwrite the file?", dkConfirmation, 3, "", checked);
  form->show();
  QApplication::processEvents();
  ASSERT_EQ(form->BtnCount(), 2);
  EXPECT_EQ(form->GetButton(0)->text(), "Yes");
  EXPECT_EQ(form->GetButton(1)->text(), "No");
  EXPECT_TRUE(form->GetButton(0)->isDefault());
  EXPECT_FALSE(form->GetButton(1)->isDefault());
  EXPECT_EQ(form->focusWidget(), form->GetButton(0));
  cvxtest::SaveScreenshot(form.get(), "message_box.png");
}

TEST_F(Dialogs, HelpButtonDoesNotCloseTheBox) {
  bool checked = false;
  auto form = CreateDlg("Text", dkInformation, (1u << 10) | (1u << 11), "", checked);
  form->show();
  cvxtest::ClickThroughWindow(ButtonCaptioned(form.get(), "Help"));
  EXPECT_TRUE(form->isVisible());
  cvxtest::ClickThroughWindow(ButtonCaptioned(form.get(), "Close"));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), 8);
}

TEST_F(Dialogs, ReportButtonRunsHandlerAndKeepsBoxOpen) {
  int reports = 0;
  WhenOpen([&](TCustomDlgForm *f) {
    QPushButton *report = ButtonCaptioned(f, "Save Report...");
    QPushButton *ok = ButtonCaptioned(f, kBoxOk);
    ASSERT_TRUE(report && ok);
    EXPECT_EQ(f->size(), QSize(360, 126));
    // OK centred (180 - 34), the report button centred 31 pixels below it.
    EXPECT_EQ(ok->geometry(), QRect(146, 64, 68, 23));
    EXPECT_EQ(report->geometry(), QRect(112, 95, 136, 23));
    cvxtest::ClickThroughWindow(report);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(f->isVisible());
    cvxtest::ClickThroughWindow(ok);
  });
  EXPECT_EQ(ShowDlgWithReport("Could not write the file.", [&] { ++reports; }), 1);
}

TEST_F(Dialogs, InputDlgKeepsValueUnlessOk) {
  struct Case {
    const char *What;
    bool NumbersOnly;
    QString Typed;
    std::function<void(TCustomDlgForm *)> Finish;
    bool Result;
    QString Value;
  };
  auto ok = [](TCustomDlgForm *f) { cvxtest::ClickThroughWindow(ButtonCaptioned(f, kBoxOk)); };
  const Case cases[] = {
      {"digits only", true, "12ab3", ok, true, "123"},
      {"any text", false, "a1", ok, true, "a1"},
      {"Cancel", false, "99",
       [](TCustomDlgForm *f) { cvxtest::ClickThroughWindow(ButtonCaptioned(f, "Cancel")); }, false, "7"},
      {"Esc", false, "99", [](TCustomDlgForm *f) { PressKey(f->findChild<QLineEdit *>("Edit"), Qt::Key_Escape); },
       false, "7"},
      {"close box", false, "99", [](TCustomDlgForm *f) { f->close(); }, false, "7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    WhenOpen([&](TCustomDlgForm *f) {
      auto *edit = f->findChild<QLineEdit *>("Edit");
      ASSERT_TRUE(edit);
      EXPECT_EQ(f->focusWidget(), edit);
      TypeText(edit, c.Typed);
      c.Finish(f);
    });
    QString value = "7";
    EXPECT_EQ(InputDlg("Step", "Points per metre:", QChar(0), c.NumbersOnly, value), c.Result);
    EXPECT_EQ(value, c.Value);
  }
}

TEST_F(Dialogs, InputDlgLayoutAndPassword) {
  WhenOpen([](TCustomDlgForm *f) {
    EXPECT_EQ(f->windowTitle(), "Password");
    EXPECT_FALSE(f->Shape()->isVisible());
    // A 241 x 79 client area inside a 4-pixel border.
    EXPECT_EQ(f->size(), QSize(249, 87));
    auto *edit = f->findChild<QLineEdit *>("Edit");
    EXPECT_EQ(edit->geometry(), QRect(4, 20, 241, 21));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QPushButton *ok = ButtonCaptioned(f, kBoxOk);
    EXPECT_EQ(ok->geometry(), QRect(92, 60, 73, 23));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ButtonCaptioned(f, "Cancel")->geometry(), QRect(172, 60, 73, 23));
    TypeText(edit, "s3");
    PressKey(edit, Qt::Key_Return);
  });
  QString value;
  EXPECT_TRUE(InputDlg("Password", "Password:", QChar('*'), false, value));
  EXPECT_EQ(value, "s3");
}

// What holds the program is named by the command that runs: the innermost
// named one below those a request skips (its own), never a nameless route
// in between; a command that fails leaves no name behind.
TEST_F(Dialogs, RunningCommandsAreNamedFromTheInside) {
  EXPECT_EQ(RunningCommandName(), "");
  std::vector<QString> seen;
  RunCommand([&] {
    NameRunningCommand("Delete Points");
    RunCommand([&] { // a key's route, with no name of its own
      seen.push_back(RunningCommandName());
      RunCommand([&] {
        NameRunningCommand("Exit");
        seen.push_back(RunningCommandName());
        seen.push_back(RunningCommandName(1));
        seen.push_back(RunningCommandName(3));
      });
    });
  });
  EXPECT_EQ(seen, (std::vector<QString>{"Delete Points", "Exit", "Delete Points", ""}));
  EXPECT_EQ(RunningCommandName(), "");

  QString said;
  WhenOpen([&](TCustomDlgForm *f) {
    said = f->findChild<QLabel *>("Message")->text();
    cvxtest::ClickThroughWindow(f->GetButton(0));
  });
  EXPECT_FALSE(RunCommand([] {
    NameRunningCommand("Scan Filtering");
    throw std::runtime_error("The filter failed.");
  }));
  EXPECT_EQ(said, "The filter failed.");
  EXPECT_EQ(RunningCommands(), 0);
  EXPECT_EQ(RunningCommandName(), "");
  NameRunningCommand("nothing runs"); // harmless
  EXPECT_EQ(RunningCommandName(), "");
}
