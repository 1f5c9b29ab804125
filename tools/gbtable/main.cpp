// qvzgbtable OUTPUT: writes the Unicode to GB 2312 table for the TeX macros.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "gbtable.h"

// Builds the whole table before opening the output, so a missing iconv conversion leaves an
// existing file untouched; exits with 2 on wrong usage, 1 on failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qvzgbtable OUTPUT.tex\n";
        return 2;
    }
    try {
        const auto table = qvgb::gb2312_table();
        std::ofstream out(argv[1], std::ios::binary);
        if (!out) {
            std::cerr << "qvzgbtable: cannot write " << argv[1] << "\n";
            return 1;
        }
        qvgb::write_tex_table(out, table);
        // Closing flushes what is still buffered, so the test below also catches errors that
        // surface only then.
        out.close();
        if (!out) {
            std::cerr << "qvzgbtable: error writing " << argv[1] << "\n";
            // A partly written table must not pass for a complete one.
            std::remove(argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "qvzgbtable: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
