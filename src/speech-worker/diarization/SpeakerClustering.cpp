/*
 * Groups embedding vectors by direction and returns one group number per vector. The vectors are
 * standardised together, all or an evenly spaced subset of them are merged bottom-up into a
 * dendrogram, and a cut through its height-sorted merges decides the groups. The cut comes from a
 * wanted count, a distance threshold or the largest jump in height, in that order of preference.
 * Vectors outside the subset then join the nearest group centre, and small groups are folded into
 * large ones. Distances assume unit-length vectors, so normalisation has to come first.
 */
#include "SpeakerClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tz::speech {

namespace {

// Beyond this many vectors an evenly spaced subset is clustered and the rest
// join the nearest group: the distance matrix stays within a few megabytes.
constexpr std::size_t kMaxClustered = 1200;
// Without a threshold the dendrogram is cut at its largest jump among the last
// merges, when the jump is clear and the groups it keeps apart are further
// apart than unrelated directions are (distance 1). The windows of one voice,
// standardised, scatter like unrelated directions: their merges climb slowly
// towards 1 with no jump, and they stay one group.
constexpr std::size_t kJumpCandidates = 8;
constexpr float kJumpRatio = 1.2f;
// Both conditions must hold. A step from 0.7 to 1.1 has ratio 1.57 and ends above 1, so it can
// split; a step from 0.5 to 0.9 has ratio 1.8 but ends too low.
constexpr float kMinSplitDistance = 1.0f;

using Matrix = std::vector<std::vector<float>>;

// Standardised per component, then scaled to unit length.
Matrix normalise(const Matrix& input) {
    // The input must not be empty, and the first row sets the length for all rows.
    const std::size_t n = input.size();
    const std::size_t d = input.front().size();
    std::vector<double> mean(d, 0.0), spread(d, 0.0);
    for (const auto& v : input) {
        for (std::size_t k = 0; k < d; ++k) mean[k] += v[k];
    }
    for (auto& m : mean) m /= double(n);
    for (const auto& v : input) {
        for (std::size_t k = 0; k < d; ++k) spread[k] += (v[k] - mean[k]) * (v[k] - mean[k]);
    }
    for (auto& s : spread) s = std::sqrt(s / double(n));
    Matrix out(n, std::vector<float>(d, 0.0f));
    for (std::size_t i = 0; i < n; ++i) {
        double length = 0.0;
        for (std::size_t k = 0; k < d; ++k) {
            // A component that is the same in all vectors tells nothing apart. It becomes 0 here
            // instead of dividing by zero.
            const double z = spread[k] > 1e-9 ? (input[i][k] - mean[k]) / spread[k] : 0.0;
            out[i][k] = float(z);
            length += z * z;
        }
        length = std::sqrt(length);
        // A vector equal to the mean has no direction and stays all zero, which puts it at
        // distance 1 from everything.
        if (length > 1e-12) {
            for (auto& x : out[i]) x = float(x / length);
        }
    }
    return out;
}

// The dot product is the cosine only because both vectors have unit length. The result runs from 0
// for the same direction, through 1 for unrelated ones, to 2 for opposite ones.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) dot += double(a[k]) * b[k];
    return float(1.0 - dot);
}

// a and b are point indices standing for the clusters merged, each being the lowest index in its
// cluster. They can be joined later without knowing the cluster's other members.
struct Merge {
    std::size_t a, b;
    float height;
};

// Average linkage by the nearest-neighbour chain: every merge of the dendrogram with its height.
std::vector<Merge> averageLinkage(const Matrix& points) {
    const std::size_t n = points.size();
    std::vector<std::vector<float>> distance(n, std::vector<float>(n, 0.0f));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) distance[i][j] = distance[j][i] = cosineDistance(points[i], points[j]);
    }
    std::vector<std::size_t> size(n, 1);
    std::vector<bool> active(n, true);
    std::vector<Merge> merges;
    std::vector<std::size_t> chain;
    std::size_t remaining = n;
    while (remaining > 1) {
        if (chain.empty()) {
            for (std::size_t i = 0; i < n; ++i) {
                if (active[i]) {
                    chain.push_back(i);
                    break;
                }
            }
        }
        const std::size_t a = chain.back();
        // n stands for no previous element.
        const std::size_t previous = chain.size() >= 2 ? chain[chain.size() - 2] : n;
        std::size_t best = previous;
        // Starting from the previous element and replacing it only on a strictly smaller distance
        // lets it win ties. Otherwise equal distances could send the chain round in a circle.
        float bestDistance = previous < n ? distance[a][previous] : std::numeric_limits<float>::infinity();
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == a) continue;
            if (distance[a][k] < bestDistance) {
                bestDistance = distance[a][k];
                best = k;
            }
        }
        if (best != previous) {
            chain.push_back(best);
            continue;
        }
        // The last two chain elements are each other's nearest, so they merge. The rest of the
        // chain stays valid, because with average linkage the merged cluster is no closer to
        // others than the nearer of its parts was.
        chain.pop_back();
        chain.pop_back();
        const std::size_t keep = std::min(a, best), gone = std::max(a, best);
        merges.push_back({keep, gone, bestDistance});
        for (std::size_t k = 0; k < n; ++k) {
            if (!active[k] || k == keep || k == gone) continue;
            // Weighting by size gives the mean over all point pairs. With sizes 3 and 1 and
            // distances 0.4 and 0.8, the new distance is 0.5.
            const float merged = (float(size[keep]) * distance[keep][k] + float(size[gone]) * distance[gone][k]) /
                                 float(size[keep] + size[gone]);
            distance[keep][k] = distance[k][keep] = merged;
        }
        size[keep] += size[gone];
        active[gone] = false;
        --remaining;
    }
    // The chain finds merges out of height order. Once sorted, the first m merges are exactly a
    // cut of the dendrogram, which the caller relies on.
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& x, const Merge& y) { return x.height < y.height; });
    return merges;
}

// Shortens the path as it walks, so parent changes even on a lookup.
std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Labels must not be negative but may have gaps: 5, 2, 5, 0 becomes 0, 1, 0, 2.
std::vector<int> renumberByFirstAppearance(const std::vector<int>& labels) {
    std::vector<int> mapping;
    std::vector<int> out(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const int label = labels[i];
        if (label >= int(mapping.size())) mapping.resize(std::size_t(label) + 1, -1);
        if (mapping[std::size_t(label)] < 0) {
            // The label's own entry is still -1 while counting, so the count is the next free
            // number.
            mapping[std::size_t(label)] = int(std::count_if(mapping.begin(), mapping.end(), [](int m) { return m >= 0; }));
        }
        out[i] = mapping[std::size_t(label)];
    }
    return out;
}

// The sums are not divided by the group size, since scaling to unit length keeps only the
// direction.
Matrix centroids(const Matrix& points, const std::vector<int>& labels, int count) {
    Matrix sums(std::size_t(count), std::vector<float>(points.front().size(), 0.0f));
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t k = 0; k < points[i].size(); ++k) sums[std::size_t(labels[i])][k] += points[i][k];
    }
    for (auto& c : sums) {
        double length = 0.0;
        for (float x : c) length += double(x) * x;
        length = std::sqrt(length);
        if (length > 1e-12) {
            for (auto& x : c) x = float(x / length);
        }
    }
    return sums;
}

// Returns -1 when no centre is allowed; both calls below allow at least one. Ties go to the lower
// index.
int nearest(const std::vector<float>& point, const Matrix& centres, const std::vector<bool>& allowed) {
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < centres.size(); ++c) {
        if (!allowed[c]) continue;
        const float d = cosineDistance(point, centres[c]);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(c);
        }
    }
    return best;
}

}  // namespace

std::vector<int> clusterEmbeddings(const Matrix& embeddings, std::optional<float> threshold, std::optional<int> clusterCount,
                                   std::size_t minClusterSize) {
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    if (n == 1) return {0};
    const Matrix points = normalise(embeddings);

    // The vectors clustered directly: all of them, or an evenly spaced subset.
    std::vector<std::size_t> chosen(std::min(n, kMaxClustered));
    // With 1500 vectors the picks are 0, 1, 2, 3, 5 and so on. Up to the limit, the formula picks
    // each vector once.
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i * n / chosen.size();
    Matrix subset;
    subset.reserve(chosen.size());
    for (std::size_t i : chosen) subset.push_back(points[i]);

    const std::vector<Merge> merges = averageLinkage(subset);
    std::vector<std::size_t> parent(subset.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::size_t toApply = 0;
    if (clusterCount) {
        const std::size_t wanted = std::clamp<std::size_t>(std::size_t(std::max(*clusterCount, 1)), 1, subset.size());
        // One merge removes one group, so going from 10 vectors to 3 groups takes 7 merges. A
        // count above the subset size applies none.
        toApply = subset.size() - wanted;
    } else if (threshold) {
        while (toApply < merges.size() && merges[toApply].height <= *threshold) ++toApply;
    } else {
        // If no jump qualifies, all merges apply and one group remains.
        toApply = merges.size();
        float bestRatio = kJumpRatio;
        // The loop looks back at m - 1, so it can't start at 0. With 20 merges it tries 12 to 19;
        // two vectors give a single merge and stay together.
        const std::size_t first = merges.size() > kJumpCandidates ? merges.size() - kJumpCandidates : 1;
        for (std::size_t m = first; m < merges.size(); ++m) {
            // Identical vectors merge at height 0, and the lower bound avoids dividing by it.
            const float ratio = merges[m].height / std::max(merges[m - 1].height, 1e-6f);
            if (ratio >= bestRatio && merges[m].height > kMinSplitDistance) {
                bestRatio = ratio;
                // Merge m is the first one left out, so the two groups it would join stay apart.
                toApply = m;
            }
        }
    }
    for (std::size_t m = 0; m < toApply; ++m) {
        parent[findRoot(parent, merges[m].a)] = findRoot(parent, merges[m].b);
    }
    std::vector<int> subsetLabels(subset.size());
    for (std::size_t i = 0; i < subset.size(); ++i) subsetLabels[i] = int(findRoot(parent, i));
    // Roots are scattered indices. The arrays below are sized by the number of groups and need
    // labels without gaps.
    subsetLabels = renumberByFirstAppearance(subsetLabels);
    const int groups = *std::max_element(subsetLabels.begin(), subsetLabels.end()) + 1;

    // Every vector joins the nearest group of the subset.
    std::vector<int> labels(n);
    if (chosen.size() == n) {
        labels = subsetLabels;
    } else {
        const Matrix centres = centroids(subset, subsetLabels, groups);
        const std::vector<bool> all(std::size_t(groups), true);
        // Vectors of the subset are assigned again too, so one may leave the group the dendrogram
        // gave it.
        for (std::size_t i = 0; i < n; ++i) labels[i] = nearest(points[i], centres, all);
    }

    // Groups too small to be a speaker join the nearest group that is large enough.
    std::vector<std::size_t> sizes(std::size_t(groups), 0);
    for (int label : labels) ++sizes[std::size_t(label)];
    std::vector<bool> large(static_cast<std::size_t>(groups));
    for (int g = 0; g < groups; ++g) large[std::size_t(g)] = sizes[std::size_t(g)] >= minClusterSize;
    // With no large group there is nothing to join, and small groups stay as they are. Folding can
    // leave fewer groups than clusterCount asked for.
    if (std::find(large.begin(), large.end(), true) != large.end() &&
        std::find(large.begin(), large.end(), false) != large.end()) {
        const Matrix centres = centroids(points, labels, groups);
        for (std::size_t i = 0; i < n; ++i) {
            // Vectors move one by one, so a small group may be split among several large ones. The
            // centres were computed before the first move and do not shift.
            if (!large[std::size_t(labels[i])]) labels[i] = nearest(points[i], centres, large);
        }
    }
    // Folded groups leave gaps in the numbering, which this closes.
    return renumberByFirstAppearance(labels);
}

}  // namespace tz::speech
