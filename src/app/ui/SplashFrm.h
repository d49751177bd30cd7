#pragma once
// The splash: the product picture with the version, the legal notice, the
// start-up status and the makers, shown while the kernel starts. It looks
// translucent over the desktop by blending its picture with a copy of the
// screen behind it (taken before it shows) instead of being a layered window.
#include <QImage>
#include <QWidget>

#include "app/QsKernelTypes.h"

class QLabel;

// The maker's legal notice with the year range of aInfo.
QString LegalNotice(const TApplicationInfo &aInfo, bool aTwoLines);
// The maker's and the product's web sites, without a scheme.
QString MakerSite();
QString ProductSite();
// Opens a site text as a web address with the desktop's browser; an empty text does nothing.
void OpenSite(const QString &aSite);

// Each channel := (alpha x picture + (255 - alpha) x screen) div 255, over
// the picture's size (a screen part outside the screen copy counts as black).
// aPicture holds blue, green, red, alpha per pixel (ARGB32, not
// premultiplied); the result is 24-bit RGB.
QImage BlendSplash(const QImage &aPicture, const QImage &aScreen);

// The splash picture of an interface language, 32 bits with alpha.
QImage SplashPicture(TInterfaceLanguage aLanguage);

class TSplashForm : public QWidget {
  Q_OBJECT
public:
  explicit TSplashForm(const TApplicationInfo &aInfo, QWidget *aParent = nullptr);

  // Copies the screen behind the form, blends the picture over it and pumps
  // messages once.
  void UpdateSplash();
  // Sets the status text and pumps messages once.
  void SetProcess(const QString &aProcess);

  bool AllowClose() const { return FAllowClose; }
  void SetAllowClose(bool aValue) { FAllowClose = aValue; }
  void SetOnMouseClicked(TEvent aEvent) { FOnMouseClicked = std::move(aEvent); }

  QLabel *lblProcess() const { return FlblProcess; }
  QLabel *lblVersion() const { return FlblVersion; }
  QLabel *lblCopyRight() const { return FlblCopyRight; }
  QLabel *lblCreators() const { return FlblCreators; }
  QLabel *lblSite1() const { return FlblSite1; }
  QLabel *lblSite2() const { return FlblSite2; }
  // The picture shown now (the blended one after UpdateSplash).
  const QImage &Picture() const { return FShown; }

protected:
  void keyPressEvent(QKeyEvent *aEvent) override;
  void mousePressEvent(QMouseEvent *aEvent) override;
  void paintEvent(QPaintEvent *aEvent) override;

private:
  QImage FPictureRus;
  QImage FPictureEng;
  QImage FShown;
  bool FAllowClose = false;
  TEvent FOnMouseClicked;
  QLabel *FlblVersion = nullptr;
  QLabel *FlblCopyRight = nullptr;
  QLabel *FlblProcess = nullptr;
  QLabel *FlblCreators = nullptr;
  QLabel *FlblSite1 = nullptr;
  QLabel *FlblSite2 = nullptr;
};
