#include "app/CheckCommand.h"
#include "app/VarnelApplication.h"
#include "app/start_u.h"

int main(int argc, char** argv) {
    if (IsCheckCommand(argc, argv)) {
        // No window: runs where no display is.
        return RunCheckCommand(argc, argv);
    }
    TVarnelApplication app(argc, argv);
    Tstart_f start_f;
    start_f.show();
    return app.exec();
}
