// qvzgbtable OUTPUT.tex: writes the Unicode to GB 2312 table for the TeX
// macros.  qvzgbtable --unicode-source OUTPUT.cpp: writes the same table
// as the C++ source of qv::gb2312_unicode for the programs.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "gbtable.h"

int main(int argc, char** argv) {
    const bool source = argc == 3 && std::string(argv[1]) == "--unicode-source";
    if (argc != 2 && !source) {
        std::cerr << "usage: qvzgbtable OUTPUT.tex\n       qvzgbtable --unicode-source OUTPUT.cpp\n";
        return 2;
    }
    const char* path = argv[argc - 1];
    try {
        const auto table = qvgb::gb2312_table();
        std::ofstream out(path, std::ios::binary);
        if (!out) {
            std::cerr << "qvzgbtable: cannot write " << path << "\n";
            return 1;
        }
        if (source)
            qvgb::write_unicode_source(out, table);
        else
            qvgb::write_tex_table(out, table);
        out.close();
        if (!out) {
            std::cerr << "qvzgbtable: error writing " << path << "\n";
            std::remove(path);
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "qvzgbtable: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
