// Temporary stand-ins until the real implementation lands.
#include "pk.h"
namespace qv {
void open_pk_file(int32_t) {}
void close_pk_file() {}
void write_char_preamble(int32_t, int32_t, int32_t, int32_t, double, double, int32_t, int32_t, int32_t, int32_t) {}
// Leaves the caller's string unchanged and creates no folder.
void make_directories(std::string&) {}
// The pointer is never read, so it may be null.
int32_t pkbitimage(const unsigned char*, int32_t, int32_t) { return 0; }
int32_t pk_dyn_f() { return 0; }
int32_t pk_black_first() { return 0; }
void generate_pk_fonts() {}
// These bodies keep no state, so nothing needs clearing.
void reset_pk() {}
}
