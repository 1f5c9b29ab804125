#include "app.h"
#include "fatal.h"
#include "state.h"
namespace qv {
void reset_all() {}
int quorvane_main(int, const char* const*) { return 1; }
}
