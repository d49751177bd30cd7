/*
 * Builds the splash window: a picture per interface language is painted at construction, labels
 * for version, notice, status, makers and two sites are laid over it, and the form is centred on
 * the primary screen. UpdateSplash grabs the screen area under the form and alpha-blends the
 * picture onto it with BlendSplash, so the form looks translucent while it is really opaque. A
 * click on a site label opens that site, and any other click fires the mouse-click event. Escape
 * closes the form only once closing is allowed.
 */
#include "app/ui/SplashFrm.h"

#include "platform/MessagePump.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QUrl>

#include <cmath>

namespace {

constexpr int kPictureWidth = 593;
constexpr int kPictureHeight = 310;

// Every label is centred vertically in addition to the given horizontal alignment.
QLabel *MakeLabel(QWidget *aParent, const QRect &aRect, Qt::Alignment aAlign, const QString &aStyle) {
  auto *l = new QLabel(aParent);
  l->setGeometry(aRect);
  l->setAlignment(aAlign | Qt::AlignVCenter);
  l->setStyleSheet(aStyle);
  return l;
}

// Text interaction is off. Clicks are handled by the form's mousePressEvent, which tests this
// label's rectangle and opens its text as a site.
QLabel *MakeSiteLabel(QWidget *aParent, const QRect &aRect, const QString &aSite) {
  QLabel *l = MakeLabel(aParent, aRect, Qt::AlignRight, QStringLiteral("color: #1a4f9c; text-decoration: underline;"));
  l->setText(aSite);
  l->setCursor(Qt::PointingHandCursor);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

} // namespace

QString LegalNotice(const TApplicationInfo &aInfo, bool aTwoLines) {
  return QStringLiteral("Copyright \u00A9 ") + QString::fromStdString(aInfo.YearsText()) +
         QStringLiteral(" Vendrolux.") + (aTwoLines ? QStringLiteral("\n") : QStringLiteral(" ")) +
         QStringLiteral("All rights reserved.");
}

QString MakerSite() { return QStringLiteral("www.vendrolux.example"); }
QString ProductSite() { return QStringLiteral("corvanexis.vendrolux.example"); }

// The sites are kept without a scheme, so https is put in front here.
void OpenSite(const QString &aSite) {
  if (aSite.isEmpty())
    return;
  QDesktopServices::openUrl(QUrl(QStringLiteral("https://") + aSite));
}

// The screen copy is painted into a black image of the picture's size, so a null or smaller copy
// leaves black where it is missing. Each pixel's alpha weighs the picture against the screen. For
// example, alpha 128 and red 200 over a screen red of 0 gives (128·200 + 127·0) / 255 = 100 after
// truncation. Alpha 255 keeps the picture, and alpha 0 keeps the screen.
QImage BlendSplash(const QImage &aPicture, const QImage &aScreen) {
  const QImage pic = aPicture.convertToFormat(QImage::Format_ARGB32);
  QImage screen(pic.size(), QImage::Format_BGR888);
  screen.fill(Qt::black);
  if (!aScreen.isNull()) {
    QPainter p(&screen);
    p.drawImage(0, 0, aScreen.convertToFormat(QImage::Format_BGR888));
  }
  QImage out(pic.size(), QImage::Format_RGB888);
  for (int y = 0; y < pic.height(); ++y) {
    // ARGB32 keeps blue, green, red, alpha in memory order on little-endian machines.
    const auto *src = reinterpret_cast<const uint32_t *>(pic.constScanLine(y));
    const uint8_t *back = screen.constScanLine(y);
    uint8_t *dst = out.scanLine(y);
    for (int x = 0; x < pic.width(); ++x) {
      const uint32_t px = src[x];
      const uint32_t a = px >> 24;
      const uint32_t b = px & 0xFF, g = (px >> 8) & 0xFF, r = (px >> 16) & 0xFF;
      const uint8_t *s = back + 3 * x; // blue, green, red
      // RGB888 stores red, green, blue in memory order, while the screen row holds blue, green,
      // red, so the screen channels are read in reverse.
      dst[3 * x + 0] = static_cast<uint8_t>((a * r + (255 - a) * s[2]) / 255);
      dst[3 * x + 1] = static_cast<uint8_t>((a * g + (255 - a) * s[1]) / 255);
      dst[3 * x + 2] = static_cast<uint8_t>((a * b + (255 - a) * s[0]) / 255);
    }
  }
  return out;
}

// Everything is clipped to a rounded rectangle, so the corners stay fully transparent and, after
// blending, show the screen behind.
QImage SplashPicture(TInterfaceLanguage aLanguage) {
  QImage img(kPictureWidth, kPictureHeight, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, kPictureWidth, kPictureHeight), 18, 18);
  p.setClipPath(shape);
  // Dark upper band for the white version and notice, light lower band for the status.
  QLinearGradient top(0, 0, kPictureWidth, 190);
  top.setColorAt(0, QColor(18, 52, 96, 245));
  top.setColorAt(1, QColor(32, 96, 150, 235));
  p.fillRect(QRect(0, 0, kPictureWidth, 190), top);
  p.fillRect(QRect(0, 190, kPictureWidth, kPictureHeight - 190), QColor(236, 240, 245, 240));
  // A scan-like fan of points over the band.
  p.setPen(Qt::NoPen);
  // Draws 900 small dots along a wavy path across the width, their hue moving from 200 to 260 as t
  // goes from 0 to 1.
  for (int i = 0; i < 900; ++i) {
    const double t = i / 900.0;
    const double x = 40 + t * 513 + 18 * std::sin(i * 0.37);
    const double y = 120 + 40 * std::sin(t * 6.2) + 14 * std::cos(i * 1.31);
    p.setBrush(QColor::fromHsv(int(200 + 60 * t) % 360, 120, 255, 150));
    p.drawEllipse(QPointF(x, y), 1.3, 1.3);
  }
  QFont f(QStringLiteral("Times New Roman"));
  f.setPixelSize(54);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(255, 255, 255, 250));
  p.drawText(QRect(0, 58, kPictureWidth, 70), Qt::AlignCenter, QStringLiteral("Corvanexis"));
  f.setPixelSize(13);
  f.setBold(false);
  p.setFont(f);
  p.setPen(QColor(200, 220, 240));
  p.drawText(QRect(0, 118, kPictureWidth, 20), Qt::AlignCenter,
             aLanguage == TInterfaceLanguage::ilRussian
                 ? QStringLiteral("Обработка данных лазерного сканирования")
                 : QStringLiteral("Terrestrial laser scan processing"));
  return img;
}

// ---------------------------------------------------------------------------

TSplashForm::TSplashForm(const TApplicationInfo &aInfo, QWidget *aParent)
    : QWidget(aParent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("SplashForm"));
  // close() then only hides the form; it does not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  // Gray shows through the picture's transparent corners until UpdateSplash replaces the picture
  // with an opaque blend.
  pal.setColor(QPalette::Window, Qt::gray);
  setPalette(pal);
  FAllowClose = false;
  // Both pictures are built up front; only the one for aInfo's interface language is shown.
  FPictureRus = SplashPicture(TInterfaceLanguage::ilRussian);
  FPictureEng = SplashPicture(TInterfaceLanguage::ilEnglish);

  const QString white = QStringLiteral("color: white; font-family: 'Times New Roman';");
  FlblVersion = MakeLabel(this, QRect(16, 37, 561, 20), Qt::AlignHCenter, white);
  FlblCopyRight = MakeLabel(this, QRect(16, 147, 561, 20), Qt::AlignHCenter, white);
  FlblProcess = MakeLabel(this, QRect(256, 207, 313, 20), Qt::AlignRight, QStringLiteral("color: black; font-weight: bold;"));
  FlblCreators = MakeLabel(this, QRect(16, 243, 553, 18), Qt::AlignRight, QStringLiteral("color: #404040;"));
  FlblSite1 = MakeSiteLabel(this, QRect(369, 262, 200, 18), MakerSite());
  FlblSite2 = MakeSiteLabel(this, QRect(369, 280, 200, 18), ProductSite());

  FlblProcess->clear();
  FlblCopyRight->setText(LegalNotice(aInfo, false));
  FlblCreators->setText(QStringLiteral("Software development: ") + QString::fromStdString(aInfo.Creators()));
  FlblVersion->setText(QStringLiteral("Product Version: ") + QString::fromStdString(aInfo.VersionText()));
  FShown = aInfo.InterfaceLanguage() == TInterfaceLanguage::ilRussian ? FPictureRus : FPictureEng;
  setFixedSize(FShown.size());
  // Centred on the primary screen: a 1920×1080 screen at the origin with the 593×310 form gives
  // position 664, 385.
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    move(g.x() + g.width() / 2 - width() / 2, g.y() + g.height() / 2 - height() / 2);
  }
}

// Grabs the screen area under the form's current position, so it must follow the centring move. On
// a later call FShown is already opaque, and the blend returns it unchanged.
void TSplashForm::UpdateSplash() {
  QImage behind;
  if (QScreen *screen = QGuiApplication::primaryScreen())
    behind = screen->grabWindow(0, x(), y(), width(), height()).toImage();
  FShown = BlendSplash(FShown, behind);
  update();
  platform::ProcessMessages();
}

void TSplashForm::SetProcess(const QString &aProcess) {
  FlblProcess->setText(aProcess);
  platform::ProcessMessages();
}

// Escape closes the form only after SetAllowClose(true); every other key is ignored.
void TSplashForm::keyPressEvent(QKeyEvent *aEvent) {
  if (aEvent->key() == Qt::Key_Escape && FAllowClose)
    close();
}

// The press position is in form coordinates, as are the site labels' geometries, so the two
// compare directly. A click outside both labels fires OnMouseClicked.
void TSplashForm::mousePressEvent(QMouseEvent *aEvent) {
  const QPoint pos = aEvent->position().toPoint();
  if (FlblSite1->geometry().contains(pos))
    OpenSite(FlblSite1->text());
  else if (FlblSite2->geometry().contains(pos))
    OpenSite(FlblSite2->text());
  else
    Fire(FOnMouseClicked);
}

void TSplashForm::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawImage(0, 0, FShown);
}
