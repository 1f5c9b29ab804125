// qvzexttable TEX_OUTPUT CPP_OUTPUT: writes the layout of the characters
// outside GB 2312 for the TeX macros (qvzexttab.tex) and for C++ (the data
// of the library qv_extlayout).
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>

#include "extlayout_gen.h"

namespace {

bool write(const char* path, const std::function<void(std::ostream&)>& body) {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        std::cerr << "qvzexttable: cannot write " << path << "\n";
        return false;
    }
    body(out);
    out.close();
    if (!out) {
        std::cerr << "qvzexttable: error writing " << path << "\n";
        std::remove(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qvzexttable OUTPUT.tex OUTPUT.inc\n";
        return 2;
    }
    try {
        const auto table = qvgb::gb2312_table();
        if (!write(argv[1], [&](std::ostream& o) { qvgb::write_ext_tex_table(o, table); })) return 1;
        if (!write(argv[2], [&](std::ostream& o) { qvgb::write_ext_cpp_data(o, table); })) return 1;
    } catch (const std::exception& e) {
        std::cerr << "qvzexttable: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
