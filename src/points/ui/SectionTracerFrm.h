#pragma once
// "Plan vectorization": rasterise the slice in the limit box, then trace,
// vectorise and send the drawing to the CAD program, each step under the
// progress window.
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class TQsPSettings;
class TQsSectionTracer;

class TSectionTracerForm : public QDialog {
  Q_OBJECT
public:
  // Starts in millimetres without touching the page's viewer units, and sets
  // the tracer settings to their defaults. The progress window opens over aOwner (the main window).
  TSectionTracerForm(TQsPSettings *aSettings, TQsSectionTracer *aTracer, QWidget *aOwner,
                     QWidget *aParent = nullptr);

  QComboBox *UnitsCombo() const { return FcmbxUnits; }
  QLineEdit *ResolutionEdit() const { return FedtResolution; }
  QLineEdit *NoiseResEdit() const { return FedtNoiseRes; }
  QLineEdit *ResultEdit() const { return FedtResult; }
  QLineEdit *RegionSizeEdit() const { return FedtRegionSize; }
  QLineEdit *DeltaLineEdit() const { return FedtDeltaLine; }
  QLineEdit *DeltaArcEdit() const { return FedtDeltaArc; }
  QLineEdit *MinDiameterEdit() const { return FedtMinDiameter; }
  QLineEdit *PointsInArcEdit() const { return FedtPointsInArc; }
  QLineEdit *MinLengthEdit() const { return FedtMinLength; }
  QPushButton *RasterizeButton() const { return FbtnRasterize; }
  QPushButton *ExportButton() const { return FbtnExport; }
  QPushButton *OkButton() const { return FbtnOk; }

  void reject() override;

private:
  void Rasterize();
  void ExportToAutoCAD();
  // Opens the progress window stoppable by the tracer, at the step aStep.
  void OpenProgress(const QString &aStep);
  int32_t UnitFactor() const;

  TQsPSettings *FSettings;
  TQsSectionTracer *FTracer;
  QWidget *FOwner;
  bool FPaused = false;
  QComboBox *FcmbxUnits = nullptr;
  QLineEdit *FedtResolution = nullptr, *FedtNoiseRes = nullptr, *FedtResult = nullptr;
  QLineEdit *FedtRegionSize = nullptr, *FedtDeltaLine = nullptr, *FedtDeltaArc = nullptr;
  QLineEdit *FedtMinDiameter = nullptr, *FedtPointsInArc = nullptr, *FedtMinLength = nullptr;
  QPushButton *FbtnRasterize = nullptr, *FbtnExport = nullptr, *FbtnOk = nullptr;
};
