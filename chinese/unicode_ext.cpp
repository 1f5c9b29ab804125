// The characters beyond GB 2312, from the generated extension layout.
#include "extlayout.h"
#include "unicode_map.h"

namespace qv {

char32_t extension_unicode(int extension, int index) { return qvext::extension_to_unicode(extension, index).value_or(0); }

char32_t mark_unicode(int index) { return qvext::mark_to_unicode(index).value_or(0); }

}  // namespace qv
