#pragma once
// The CAD-connection layer: the calls the CAD client makes on a CAD program's
// automation objects (application, drawings, entities, layers, document
// events), as abstract interfaces. A program-wide server hands out the
// application objects by program identifier; on this platform it is the
// stand-in of CadStandIn.h unless a test installs another.
//
// A call the CAD program refuses throws ECadError; nothing else is thrown.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace cad {

// Codes of ECadError.
constexpr int32_t cadNoServer = 1;      // no CAD program for the identifier
constexpr int32_t cadNoInterface = 2;   // the object lacks the interface asked for
constexpr int32_t cadBadFile = 3;       // a file to import or place is missing or unreadable
constexpr int32_t cadBadArgument = 4;   // an argument the program does not take
constexpr int32_t cadNotSupported = 5;  // the call has no meaning here
constexpr int32_t cadWriteFailed = 6;   // the drawing could not be saved

class ECadError : public std::runtime_error {
public:
  ECadError(int32_t aCode, const std::string &aText) : std::runtime_error(aText), FCode(aCode) {}
  int32_t Code() const { return FCode; }

private:
  int32_t FCode;
};

struct TCadPoint {
  double X = 0.0;
  double Y = 0.0;
  double Z = 0.0;
};

class ICadEntity {
public:
  virtual ~ICadEntity() = default;
  virtual void Delete() = 0;
  virtual bool Visible() const = 0;
  virtual void SetVisible(bool aValue) = 0;
  virtual void SetHighlight(bool aValue) = 0;
  // Colour index of the CAD palette (1 red).
  virtual void SetColor(int32_t aValue) = 0;
};

class ICadRaster : public virtual ICadEntity {
public:
  // Size of the image in pixels.
  virtual double Width() const = 0;
  virtual double Height() const = 0;
  // Size of the placed image in drawing units.
  virtual double ImageWidth() const = 0;
  virtual void SetImageWidth(double aValue) = 0;
  virtual double ImageHeight() const = 0;
  virtual void SetImageHeight(double aValue) = 0;
  virtual std::string Name() const = 0;
  virtual void SetName(const std::string &aValue) = 0;
  virtual std::string ImageFile() const = 0;
};

class ICadLayer {
public:
  virtual ~ICadLayer() = default;
  virtual std::string Name() const = 0;
  virtual bool Lock() const = 0;
  virtual void SetLock(bool aValue) = 0;
};

// Receives the events of a drawing by their dispatch identifiers.
class ICadDocumentEventSink {
public:
  virtual ~ICadDocumentEventSink() = default;
  virtual void DispatchEvent(int32_t aDispID) = 0;
};

class ICadDocument {
public:
  virtual ~ICadDocument() = default;
  virtual void Import(const std::string &aFileName, const TCadPoint &aInsertPoint, double aScale) = 0;
  // True while model space is the active space.
  virtual bool ActiveSpaceIsModel() const = 0;
  virtual std::shared_ptr<ICadRaster> AddRaster(bool aModelSpace, const std::string &aFileName,
                                                const TCadPoint &aInsertPoint, double aScale,
                                                double aRotation) = 0;
  // An image of aWidth x aHeight drawing units (both 0: one unit wide, its
  // height in proportion) named aName (empty: as the drawing names it), in
  // model space as one change. The CAD program takes it in its own steps;
  // a drawing of ours that cannot take it whole is left as it was.
  virtual std::shared_ptr<ICadRaster> AddSizedRaster(const std::string &aFileName, const TCadPoint &aInsertPoint,
                                                     double aWidth, double aHeight, const std::string &aName) {
    auto r = AddRaster(true, aFileName, aInsertPoint, 1.0, 0.0);
    if (aWidth == 0.0 && aHeight == 0.0) {
      aHeight = r->Height() / r->Width();
      aWidth = 1.0;
    }
    r->SetImageWidth(aWidth);
    r->SetImageHeight(aHeight);
    if (!aName.empty())
      r->SetName(aName);
    return r;
  }
  virtual std::shared_ptr<ICadEntity> AddPoint(const TCadPoint &aPoint) = 0;
  virtual TCadPoint GetPoint(const std::string &aPrompt) = 0;
  virtual int32_t LayerCount() const = 0;
  virtual std::shared_ptr<ICadLayer> Layer(int32_t aIndex) const = 0;
  virtual std::shared_ptr<ICadLayer> AddLayer(const std::string &aName) = 0;
  virtual std::shared_ptr<ICadLayer> ActiveLayer() const = 0;
  virtual void SetActiveLayer(const std::shared_ptr<ICadLayer> &aLayer) = 0;
  virtual void SendCommand(const std::string &aCommand) = 0;
  virtual void Activate() = 0;
  // Connects a sink to the drawing's event source for the events interface
  // aEventsIID; the result is the cookie for Unadvise.
  virtual uint32_t Advise(const std::string &aEventsIID, ICadDocumentEventSink *aSink) = 0;
  virtual void Unadvise(uint32_t aCookie) = 0;
  // The client lets the drawing go (it stays open in the CAD program).
  virtual void Release() = 0;
};

class ICadApplication {
public:
  virtual ~ICadApplication() = default;
  // Whether the application offers the interface aIID.
  virtual bool SupportsInterface(const std::string &aIID) const = 0;
  virtual int32_t DocumentCount() const = 0;
  // The folder whose parent holds "Template", without a trailing separator.
  virtual std::string TemplateFolder() const = 0;
  virtual std::shared_ptr<ICadDocument> AddDocument(const std::string &aTemplate) = 0;
  virtual std::shared_ptr<ICadDocument> ActiveDocument() = 0;
  virtual void SetVisible(bool aValue) = 0;
  virtual void Update() = 0;
};

class ICadServer {
public:
  virtual ~ICadServer() = default;
  // The running application registered for aProgID; null when none runs.
  virtual std::shared_ptr<ICadApplication> GetActiveObject(const std::string &aProgID) = 0;
  // Starts an application; throws ECadError when there is none to start.
  virtual std::shared_ptr<ICadApplication> CreateObject(const std::string &aProgID) = 0;
  // Whether a started program needs the client's waits before it answers.
  virtual bool NeedsStartupWait() const { return true; }
};

// The program-wide server (the stand-in until another is installed).
ICadServer &CadServer();
// Installs a server; null restores the stand-in.
void SetCadServer(std::shared_ptr<ICadServer> aServer);

} // namespace cad
