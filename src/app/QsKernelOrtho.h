#pragma once
// The kernel's handling of the ortho facade, kept apart from the kernel: the
// ortho headers (through the photo module) and the registration headers each
// name their own base-point type.
#include <functional>
#include <memory>
#include <string>

class TQsInterface;
class TQsOrthoInterface;
class TQsOSettings;

struct TQsOrthoFacadeDeleter {
  void operator()(TQsOrthoInterface *aFacade) const;
};
using TQsOrthoFacadePtr = std::unique_ptr<TQsOrthoInterface, TQsOrthoFacadeDeleter>;

TQsOrthoFacadePtr CreateOrthoFacade(TQsOSettings *aSettings);
// The points facade asks the ortho facade for a new empty ortho and to free
// the last one.
void WireOrthoMethods(TQsInterface &aPoints, TQsOrthoInterface &aOrtho);
// The CAD interface variant of the ortho exporter.
void SetOrthoAcadVersion(TQsOrthoInterface &aOrtho, int aAcadVersion);
// The ortho page's exports ask aQuery whether a file is an open scan's.
void SetOrthoCatalogOpenQuery(TQsOrthoInterface &aOrtho, std::function<bool(const std::string &)> aQuery);
// Keeps the catalog's newest ortho (made by the points module) as an open
// one, unsaved until the user saves it.
void ApplyLastOrtho(TQsOrthoInterface &aOrtho);
