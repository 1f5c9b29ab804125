// Temporary stand-ins until the real implementation lands.
#include "fontdrv.h"
namespace qv {
// Gives the driver's entry points fixed results or empty bodies, so calling them leaves both
// tables here unchanged.
std::array<FaceEntry, face_table_size> face_table;
std::unique_ptr<uint32_t[]> offset_index;
void load_face_table() {}
void open_face_font(int) {}
int32_t fontdrv_open(const std::string&, int32_t, uint32_t*) { return 1; }
int32_t fontdrv_close() { return 0; }
// Bitmap and crossings stay untouched, not even cleared.
int32_t fontdrv_render(unsigned char*, int32_t, int32_t, int32_t, int32_t, unsigned char*) { return 8; }
void reset_fontdrv() {}
}
