// The two Debian fonts compiled once per test run, shared by the tests
// that read them back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "build.h"
#include "run.h"

namespace qvzfont::testing {

inline bool source_fonts_present() {
    return std::filesystem::exists(QV_UMING_FONT) && std::filesystem::exists(QV_ZENHEI_FONT);
}

#define QVZ_REQUIRE_SOURCE_FONTS()                                                                     \
    ASSERT_TRUE(::qvzfont::testing::source_fonts_present())                                            \
        << "the round trips need " QV_UMING_FONT " and " QV_ZENHEI_FONT                                 \
           " (Debian packages fonts-arphic-uming and fonts-wqy-zenhei)"

// The directory holding qvfonts.def, umings.qvz, uming1.qvz, uming2.qvz,
// wqyzenh1.qvz and wqyzenh2.qvz, built with the default options but no
// extension faces on first use and removed when the test program ends;
// with `extensions`, another directory built with the default options,
// the extension faces too.
inline const std::string& compiled_font_dir(bool extensions = false) {
    static std::unique_ptr<qvtest::TempDir> dirs[2];
    static std::string paths[2];
    const size_t k = extensions ? 1 : 0;
    if (!dirs[k]) {
        dirs[k] = std::make_unique<qvtest::TempDir>();
        paths[k] = dirs[k]->str();
        BuildOptions options;
        options.output_dir = paths[k];
        options.quiet = true;
        options.extensions = extensions;
        build_fonts({FaceSource{QV_UMING_FONT, 0, ""}, FaceSource{QV_ZENHEI_FONT, 0, ""}}, options);
    }
    return paths[k];
}

inline std::string compiled_font(const std::string& name, bool extensions = false) {
    return (std::filesystem::path(compiled_font_dir(extensions)) / name).string();
}

// AR PL UMing opened, and placed as a build places it (from all its
// hanzi), on first use.
struct PlacedSource {
    SourceFont font;
    Placement placement;
};
inline const PlacedSource& placed_uming() {
    static std::unique_ptr<PlacedSource> placed;
    if (!placed) {
        placed = std::make_unique<PlacedSource>();
        placed->font.open(QV_UMING_FONT, 0);
        placed->placement = placement_for(placed->font, std::nullopt);
    }
    return *placed;
}

}  // namespace qvzfont::testing
