#include "choice.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "parallel.h"

namespace qvzfont {

namespace {

// Multipliers of the neighbouring sizes' agreement and of the ink at the
// box's size, tried in the choice of the glyphs' programs.
constexpr double neighbour_weights[] = {0, 0.03, 0.06, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.7, 1, 1.4, 2, 3, 5};
constexpr double ink_weights[] = {0, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8, 1.2};
// How far the ink may stray from FreeType's, as a part of it, where a
// choice can keep it there.
constexpr double ink_tolerance = 0.05;

}  // namespace

std::vector<size_t> choose_programs(const CandidateScores& t, size_t plain) {
    const size_t candidates = t.agreement.size(), sizes = t.agreement[plain].size();
    const size_t n = t.reference_ink.empty() ? 0 : t.reference_ink[0].size();
    std::vector<size_t> scored;  // the glyphs FreeType has
    for (size_t g = 0; g < n; ++g)
        if (t.agreement[plain][0][g] >= 0) scored.push_back(g);

    // What a choice adds up to over the glyphs.
    struct Sums {
        std::vector<double> at;   // agreement, at each size
        std::vector<double> ink;  // ink, at each size
    };
    auto sums_of = [&](const std::vector<size_t>& chosen) {
        Sums sums{std::vector<double>(sizes, 0.0), std::vector<double>(sizes, 0.0)};
        for (size_t g : scored)
            for (size_t s = 0; s < sizes; ++s) {
                sums.at[s] += t.agreement[chosen[g]][s][g];
                sums.ink[s] += t.ink[chosen[g]][s][g];
            }
        return sums;
    };
    const Sums floor = sums_of(std::vector<size_t>(n, plain));
    // The ink each size keeps to where it can: within the tolerance of
    // FreeType's, at the neighbouring sizes no further off than the
    // unfitted build is.
    std::vector<double> reference(sizes, 0.0), tolerance(sizes, ink_tolerance);
    for (size_t s = 0; s < sizes; ++s) {
        for (size_t g : scored) reference[s] += t.reference_ink[s][g];
        if (s > 0 && reference[s] > 0)
            tolerance[s] = std::max(ink_tolerance, std::fabs(floor.ink[s] / reference[s] - 1));
    }
    auto ink_within = [&](size_t s, double ink) { return std::fabs(ink - reference[s]) <= tolerance[s] * reference[s]; };
    auto keeps_neighbours = [&](const Sums& sums) {
        for (size_t s = 1; s < sizes; ++s)
            if (sums.at[s] < floor.at[s]) return false;
        return true;
    };
    // How a choice that keeps the neighbours ranks: first whether the
    // neighbouring sizes keep their ink, then whether the box's size does,
    // then its agreement at the box's size.
    struct Rank {
        bool neighbour_ink = false, box_ink = false;
        double at_box = 0;
        bool operator>(const Rank& o) const {
            if (neighbour_ink != o.neighbour_ink) return neighbour_ink;
            if (box_ink != o.box_ink) return box_ink;
            return at_box > o.at_box;
        }
    };
    auto rank_of = [&](const Sums& sums) {
        Rank r{true, ink_within(0, sums.ink[0]), sums.at[0]};
        for (size_t s = 1; s < sizes; ++s) r.neighbour_ink = r.neighbour_ink && ink_within(s, sums.ink[s]);
        return r;
    };

    const double mean_ink = scored.empty() ? 1.0 : std::max(1.0, reference[0] / static_cast<double>(scored.size()));
    // Each glyph's best program for the multipliers (the first on a tie,
    // the unfitted one only when it beats every other).
    auto choose = [&](double small, double large, double ink_weight) {
        // (The neighbouring sizes are the smaller one and the larger one.)
        std::vector<double> weights(sizes, 0.0);
        weights[0] = 1;
        if (sizes > 1) weights[1] = small;
        if (sizes > 2) weights[2] = large;
        std::vector<size_t> chosen(n, plain);
        for (size_t g : scored) {
            auto value = [&](size_t c) {
                double v = -ink_weight * t.ink[c][0][g] / mean_ink;
                for (size_t s = 0; s < sizes; ++s) v += weights[s] * t.agreement[c][s][g];
                return v;
            };
            double best = value(plain);
            for (size_t c = 0; c < candidates; ++c) {
                if (c == plain) continue;
                const double v = value(c);
                if (chosen[g] == plain ? v >= best : v > best) {
                    chosen[g] = c;
                    best = v;
                }
            }
        }
        return chosen;
    };
    // Every set of multipliers is tried, on every core; the first best
    // one wins, as in a plain loop over them.
    struct Multipliers {
        double small, large, ink;
    };
    std::vector<Multipliers> tries;
    for (double ink_weight : ink_weights)
        for (double small : neighbour_weights)
            for (double large : neighbour_weights) tries.push_back({small, large, ink_weight});
    std::vector<Sums> tried(tries.size());
    parallel_for(tries.size(), [&](size_t k) { tried[k] = sums_of(choose(tries[k].small, tries[k].large, tries[k].ink)); });
    // Where no set of multipliers keeps the neighbours, the unfitted
    // build stays.
    std::optional<size_t> pick;
    Rank best_rank;
    for (size_t k = 0; k < tries.size(); ++k) {
        if (!keeps_neighbours(tried[k])) continue;
        const Rank r = rank_of(tried[k]);
        if (!pick || r > best_rank) {
            pick = k;
            best_rank = r;
        }
    }
    std::vector<size_t> chosen =
        pick ? choose(tries[*pick].small, tries[*pick].large, tries[*pick].ink) : std::vector<size_t>(n, plain);

    Sums sums = sums_of(chosen);
    auto take = [&](size_t g, size_t c) {
        for (size_t s = 0; s < sizes; ++s) {
            sums.at[s] += t.agreement[c][s][g] - t.agreement[chosen[g]][s][g];
            sums.ink[s] += t.ink[c][s][g] - t.ink[chosen[g]][s][g];
        }
        chosen[g] = c;
    };
    std::vector<bool> keeps_ink(sizes);
    for (size_t s = 0; s < sizes; ++s) keeps_ink[s] = ink_within(s, sums.ink[s]);
    // Whether glyph g may take candidate c: the neighbours keep their
    // agreement and every size that keeps its ink still does.
    auto may_take = [&](size_t g, size_t c) {
        for (size_t s = 0; s < sizes; ++s) {
            if (s > 0 && sums.at[s] - t.agreement[chosen[g]][s][g] + t.agreement[c][s][g] < floor.at[s]) return false;
            if (keeps_ink[s] && !ink_within(s, sums.ink[s] - t.ink[chosen[g]][s][g] + t.ink[c][s][g])) return false;
        }
        return true;
    };
    // A size whose ink is still off (the neighbouring ones first) takes
    // the candidates that bring it nearer at the least cost at the box's
    // size per pixel, glyph by glyph, until it keeps its ink; where that
    // cannot be done, the choice stays as it was.
    for (size_t k = 1; k <= sizes; ++k) {
        const size_t s = k % sizes;
        if (keeps_ink[s]) continue;
        const double towards = sums.ink[s] < reference[s] ? 1.0 : -1.0;
        struct Move {
            double cost;
            size_t g, c;
        };
        std::vector<Move> moves;
        for (size_t g : scored) {
            std::optional<Move> best;
            for (size_t c = 0; c < candidates; ++c) {
                const double gain = (t.ink[c][s][g] - t.ink[chosen[g]][s][g]) * towards;
                if (!(gain > 0)) continue;
                const double cost = (t.agreement[chosen[g]][0][g] - t.agreement[c][0][g]) / gain;
                if (!best || cost < best->cost) best = Move{cost, g, c};
            }
            if (best) moves.push_back(*best);
        }
        std::stable_sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.cost < b.cost; });
        const std::vector<size_t> before = chosen;
        const Sums before_sums = sums;
        for (const Move& m : moves) {
            if (ink_within(s, sums.ink[s])) break;
            if (may_take(m.g, m.c)) take(m.g, m.c);
        }
        if (ink_within(s, sums.ink[s])) {
            keeps_ink[s] = true;
        } else {
            chosen = before;
            sums = before_sums;
        }
    }

    // Then what the sums leave to spend, glyph by glyph: a glyph takes a
    // program better at the box's size wherever may_take allows.
    for (size_t g : scored) {
        size_t best = chosen[g];
        for (size_t c = 0; c < candidates; ++c)
            if (t.agreement[c][0][g] > t.agreement[best][0][g] && may_take(g, c)) best = c;
        if (best != chosen[g]) take(g, best);
    }
    return chosen;
}

}  // namespace qvzfont
