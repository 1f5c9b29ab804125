#include <csignal>

#include "app.h"

int main(int argc, char** argv) {
    // A file size limit makes a write fail with EFBIG, which the run
    // reports and cleans up after, rather than end the process unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
    return qv::quorvane_main(argc, argv);
}
