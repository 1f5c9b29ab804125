// The choice of one program per glyph among the candidates a fitted
// build makes for it.
#pragma once

#include <cstddef>
#include <vector>

namespace qvzfont {

// What the candidates did: agreement[c][s][g] is candidate c's agreement
// with FreeType for glyph g at size s (0 the box's size, 1 the smaller
// neighbouring size, 2 the larger), below 0 where FreeType lacks the
// glyph; ink[c][s][g] the pixels it inks there, reference_ink[s][g]
// FreeType's.
struct CandidateScores {
    std::vector<std::vector<std::vector<double>>> agreement;
    std::vector<std::vector<std::vector<double>>> ink;
    std::vector<std::vector<double>> reference_ink;
};

// Of the choices whose agreement at every neighbouring size, summed over
// the glyphs, is at least the unfitted build's (so the fit costs the
// sizes around it nothing), the one with the best agreement at the box's
// size, nearly; but first a choice whose ink at every neighbouring size
// is no further from FreeType's than 5% or the unfitted build's, then one
// whose ink at the box's size lies within 5% of FreeType's, where some
// choice keeps that.  Found as the best of the choices that take each
// glyph's best candidate by its agreement at the box's size, plus
// multipliers times its agreements at the neighbouring sizes, minus a
// multiplier times its ink at the box's size (in glyphs' worth of
// FreeType's mean), over a grid of multipliers; then each glyph in turn
// takes a candidate better at the box's size wherever the sums leave
// room.  `plain` is the unfitted build's candidate, which a glyph keeps
// only where it beats every other.  Returns the candidate of every glyph.
std::vector<size_t> choose_programs(const CandidateScores& scores, size_t plain);

}  // namespace qvzfont
