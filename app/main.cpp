#include <csignal>

#include "app.h"
#include "output_guard.h"

int main(int argc, char** argv) {
    // A file size limit makes a write fail with EFBIG, which the run
    // reports and cleans up after, rather than end the process unannounced.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted run removes the files it leaves incomplete.
    qv::remove_incomplete_files_on_signals();
    return qv::quorvane_main(argc, argv);
}
