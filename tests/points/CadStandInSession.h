#pragma once
// A CAD stand-in session for the points tests: a fresh stand-in server whose
// CAD program is a script that does nothing, drawings kept in Folder/CAD.
// The destructor waits for the started programs and restores the defaults.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "drawing/CadStandIn.h"
#include "support/TestSupport.h"

namespace pointstest {

struct TCadStandInSession {
  cvxtest::TempDir Folder;
  TCadStandInSession() {
    cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
    const std::string script = (Folder / "mycad").string();
    cvxtest::WriteFileBytes(script, "#!/bin/sh\nexit 0\n");
    chmod(script.c_str(), 0755);
    cad::SetCadStandInSettings({(Folder / "CAD").string(), script, {}});
  }
  ~TCadStandInSession() {
    cad::WaitForCadPrograms();
    cad::SetCadServer(nullptr);
    cad::SetCadStandInSettings({});
  }
  // A new server without a CAD program: connecting fails as it does where
  // none is installed.
  void WithoutCadProgram() {
    cad::SetCadServer(std::make_shared<cad::TCadStandInServer>());
    cad::SetCadStandInSettings({(Folder / "CAD").string(), (Folder / "none").string(), {}});
  }
};

} // namespace pointstest
