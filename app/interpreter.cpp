#include "app.h"
namespace qv { void run_pages() {} }
