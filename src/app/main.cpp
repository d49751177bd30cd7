// The program: one main window that starts the kernel and the modules and
// runs until the user exits.
#include "app/ui/QsMainFrm.h"
#include "foundation/ui/QtMessagePump.h"
#include "foundation/ui/vrxDialogs.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[]) {
  // The 3-D views share one set of GL objects.
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  InstallQtMessagePump();
  KeepDialogsOnScreen();
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  TQsMainForm form;
  form.FormCreate(arguments);
  form.ShowOnScreen();
  const int rc = QApplication::exec();
  UninstallQtMessagePump();
  return rc;
}
