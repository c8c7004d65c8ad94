#include "app/VarnelApplication.h"
#include "app/start_u.h"

int main(int argc, char** argv) {
    TVarnelApplication app(argc, argv);
    Tstart_f start_f;
    start_f.show();
    return app.exec();
}
