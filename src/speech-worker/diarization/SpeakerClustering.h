#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace tz::speech {

// Groups vectors by voice: every component is standardised over all vectors,
// then average-linkage agglomerative clustering on cosine distance merges
// groups until `clusterCount` groups remain when that is given, else while
// their distance stays within `threshold` when that is given, else until the
// distance of the next merge jumps clearly. Groups smaller than
// `minClusterSize` join the nearest larger group. Returns one label per vector,
// numbered 0, 1, … in order of first appearance.
std::vector<int> clusterEmbeddings(const std::vector<std::vector<float>>& embeddings, std::optional<float> threshold,
                                   std::optional<int> clusterCount, std::size_t minClusterSize);

}  // namespace tz::speech
