// Temporary stand-in until the real implementation lands.
#include "bmf.h"
namespace qv { void convert_bmf_special(const char*) {} }
