/*
 * Maps the ortho module's numeric error codes to the message shown to the user, from a fixed table
 * built on the first call. Codes 0 and 1 give an empty text, and any code without an entry gives a
 * generic text that carries the number.
 */
#include "ortho/QsOErrorTexts.h"

#include <map>

#include "ortho/QsAngularImages.h"
#include "ortho/QsOrthoExporter.h"
#include "ortho/QsOrthoSquare.h"
#include "scans/QsPointsCatalogConverter.h"

std::string OrthoErrorText(int32_t aCode) {
  // A function-local static, so it is built once on the first call and shared by every later call.
  // Named constants from the included headers sit beside literal codes. If a constant ever
  // equalled a literal key, the map's initializer-list constructor would silently keep only the
  // first of the two entries.
  static const std::map<int32_t, const char *> texts{
      {1702, "The photograph cannot be read: its file is missing, empty or damaged!"},
      {12101, "Base points text file error!"},
      {12102, "The base points file is damaged!"},
      {12103, "Writing base points error!"},
      {12105, "The measurements file is damaged!"},
      {12106, "Writing measurements error!"},
      {12111, "The orientation file (Calibr/OEI.txt) is missing or damaged!"},
      {2001, "Creating orthophotomap error!"},
      {2002, "Invalid image size!"},
      {2003, "This version of orthophotomap is not supported!"},
      {2004, "Different orthophotomaps parameters!"},
      {2005, "Writing orthophotomap error!"},
      {2006, "Creating file error!"},
      {2007, "Invalid file format!"},
      {2008, "Opening file error!"},
      {2009, "Reading orthophotomap error!"},
      {2010, "Writing orthophotomap error!"},
      // The point-catalog export's own failures.
      {kErrCreateCatalog, "File creating error!"},
      {kErrReadPoints, "Points could not be read or written!"},
      {kErrTargetOpen, "The file is open as a scan: close the scan or choose another name!"},
      {30106, "Reading settings error!"},
      {30107, "Writing settings error!"},
      {30303, "Error of correction!"},
      {30304, "Calculate of maximum inner distance error!"},
      {30305, "Calculate range error!"},
      {30306, "Colour correction error!"},
      {30307, "Error of creation overlapping zones!"},
      {30309, "Create data array error!"},
      {30310, "Image processing error!"},
      {30311, "Incorrect orientation of coordinate system!"},
      {30312, "Ortho is not covered by images!"},
      {30313, "Pain error!"},
      {30314, "Error of process of filling of data array!"},
      {30315, "Reading error!"},
      {30317, "Image project is not oriented!"},
      {31001, "Import points error!"},
      {31101, "Converting error!"},
      {31102, "File is not found!"},
      {31103, "Orthophotoplan export error!"},
      {31105, "Error of interpolation!"},
      {31106, "Invalid system of orientation!"},
      {31107, "Synchronization error!"},
      {31108, "Blur error!"},
      {31109, "Colourating error!"},
      {31110, "Crop error!"},
      {31111, "Cut error!"},
      {31112, "Inverting error!"},
      {31113, "Orthophotoplans are not equivalent!"},
      {31114, "Subtraction of data error!"},
      {31115, "Ortho resize error!"},
      {31116, "Channels change error!"},
      {31117, "Calculating volume error!"},
      {kErrOrthoExportTooLarge, "The image is too large for this file format!"},
      {kErrVolumeNotPlanView, "Volume can be calculated for a plan view only!"},
      {kErrAngularImage, "Angular image error!"},
  };
  // Checked before the lookup, so 0 and 1 stay silent even if the table held texts for them.
  if (aCode == 0 || aCode == 1)
    return std::string();
  // find on the const map; operator[] would need a non-const map and would insert a null text for
  // an unknown code.
  const auto it = texts.find(aCode);
  if (it != texts.end())
    return it->second;
  // Codes without a text, e.g. 4242 gives "Error 4242!" and -5 gives "Error -5!".
  return "Error " + std::to_string(aCode) + "!";
}
