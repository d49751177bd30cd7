#pragma once
// The target-centre fitter as the point-cloud module uses it: the tool hub
// owns one for the marks picked in the 3-D views. The fitter itself belongs to
// the registration module, which this module cannot include: the program
// installs a maker once at start-up (SetMarkCreatorMaker), before the tool
// hub is created.
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/QsSettings.h"
#include "foundation/vrx3DTypes.h"
#include "foundation/vrxSystem.h"

class TScanPointsCatalogKeeper;

class TQsMarkCreatorCustom {
public:
  virtual ~TQsMarkCreatorCustom() = default;
  // Fits the target of MarkType and MarkSize near aPoint in scan aScanNumber
  // (-1: all open scans); ErrorCode 0 means Mark3DPos holds its centre.
  virtual void CreateOrthoMark(int32_t aScanNumber, const RPoint3DDbl &aPoint) = 0;
  virtual int32_t ErrorCode() const = 0;
  // 1 when the fit did not converge (its last centre stays).
  virtual int32_t InfoCode() const = 0;
  virtual const RPoint3DDbl &Mark3DPos() const = 0;
  virtual TQsMarkType MarkType() const = 0;
  virtual void SetMarkType(TQsMarkType aValue) = 0;
  virtual double MarkSize() const = 0;
  virtual void SetMarkSize(double aValue) = 0;
  virtual int32_t MarkID() const = 0;
  virtual void SetMarkID(int32_t aValue) = 0;
  virtual void SetOnError(TErrorEvent aEvent) = 0;
};

// Makes a fitter reading the scans of aPointsCatalogs.
using TQsMarkCreatorMaker = std::function<std::unique_ptr<TQsMarkCreatorCustom>(TScanPointsCatalogKeeper *)>;

// Installs the maker (empty removes it).
void SetMarkCreatorMaker(TQsMarkCreatorMaker aMaker);
const TQsMarkCreatorMaker &MarkCreatorMaker();
