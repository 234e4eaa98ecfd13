#include "rawframe/dng/lossless_jpeg.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace rawframe::lossless_jpeg {

namespace {

constexpr std::size_t components = 2;
constexpr std::size_t header_room = 128;  // SOI, DHT, SOF3, SOS and EOI

// Entropy-coded bytes, most significant bit first, each 0xFF followed by a
// stuffed 0x00. Codes gather in a 64-bit word, from which 32 bits are stored
// at once as soon as that many are pending, byte by byte only when one of
// them is 0xFF, which is seldom.
class bit_writer {
public:
    explicit bit_writer(std::uint8_t* out) : out_(out) {}

    // `length` up to 32.
    void put(std::uint32_t bits, unsigned length)
    {
        pending_ = pending_ << length | bits;
        count_ += length;
        if (count_ >= 32) {
            count_ -= 32;
            store(static_cast<std::uint32_t>(pending_ >> count_));
        }
    }

    // Pads the last byte with ones; returns the end of the bytes.
    std::uint8_t* finish()
    {
        const unsigned padding = (8 - count_ % 8) % 8;
        pending_ = pending_ << padding | ((1u << padding) - 1);
        for (count_ += padding; count_ > 0; count_ -= 8) {
            byte(static_cast<std::uint8_t>(pending_ >> (count_ - 8)));
        }
        return out_;
    }

private:
    void store(std::uint32_t word)
    {
        // Nonzero when a byte of the word is 0xFF: a zero byte of ~word.
        if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
            const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(word >> 24),
                                                    static_cast<std::uint8_t>(word >> 16),
                                                    static_cast<std::uint8_t>(word >> 8),
                                                    static_cast<std::uint8_t>(word)};
            std::memcpy(out_, bytes.data(), bytes.size());
            out_ += bytes.size();
        } else {
            for (int shift = 24; shift >= 0; shift -= 8) {
                byte(static_cast<std::uint8_t>(word >> shift));
            }
        }
    }

    void byte(std::uint8_t value)
    {
        *out_++ = value;
        if (value == 0xFF) {
            *out_++ = 0;
        }
    }

    std::uint8_t* out_;
    std::uint64_t pending_ = 0;  // its low count_ bits are not yet stored
    unsigned count_ = 0;         // below 32 between codes
};

class marker_writer {
public:
    explicit marker_writer(std::uint8_t* out) : out_(out) {}
    void byte(unsigned value) { *out_++ = static_cast<std::uint8_t>(value); }
    void word(unsigned value)
    {
        byte(value >> 8);
        byte(value & 0xFF);
    }
    std::uint8_t* end() const { return out_; }

private:
    std::uint8_t* out_;
};

struct huffman_code {
    std::uint32_t code = 0;
    unsigned length = 0;
};

// Canonical codes, shortest first and by category within a length, as a
// decoder rebuilds them from the DHT's counts and values in that order.
std::array<huffman_code, categories> canonical_codes(const std::array<std::uint8_t, categories>& lengths,
                                                     std::array<std::uint8_t, categories>& order, std::size_t& used)
{
    std::iota(order.begin(), order.end(), std::uint8_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
        return lengths[a] < lengths[b];
    });
    used = 0;
    std::array<huffman_code, categories> codes{};
    std::uint32_t code = 0;
    unsigned length = 0;
    for (const std::uint8_t symbol : order) {
        if (lengths[symbol] == 0) {
            continue;
        }
        order[used++] = symbol;
        code <<= lengths[symbol] - length;
        length = lengths[symbol];
        codes[symbol] = {code++, length};
    }
    return codes;
}

// How often each of the `samples` categories at `category` comes. Counted
// a pair of neighbours at a time, which halves the counts to add to, in two
// tables in turn, so that runs of one pair do not wait on the count they
// last added to.
std::array<std::uint64_t, categories> category_counts(const std::uint8_t* category, std::size_t samples)
{
    std::array<std::array<std::uint32_t, categories * categories>, 2> pairs{};
    std::array<std::uint64_t, categories> counts{};
    std::size_t i = 0;
    for (; i + 3 < samples; i += 4) {
        ++pairs[0][category[i] * categories + category[i + 1]];
        ++pairs[1][category[i + 2] * categories + category[i + 3]];
    }
    for (; i < samples; ++i) {
        ++counts[category[i]];
    }
    for (std::size_t first = 0; first < categories; ++first) {
        for (std::size_t second = 0; second < categories; ++second) {
            const std::uint64_t seen = std::uint64_t{pairs[0][first * categories + second]} +
                                       pairs[1][first * categories + second];
            counts[first] += seen;
            counts[second] += seen;
        }
    }
    return counts;
}

}  // namespace

std::array<std::uint8_t, categories> code_lengths(const std::array<std::uint64_t, categories>& counts)
{
    // Huffman's merging over the categories seen and one more symbol seen
    // once, which takes a longest code and is then dropped, so that no code
    // is all ones.
    constexpr std::size_t symbols = categories + 1;
    struct node {
        std::uint64_t weight;
        std::size_t parent;
    };
    std::array<node, 2 * symbols> nodes{};
    std::array<std::size_t, symbols> leaf{};
    std::array<std::size_t, 2 * symbols> open{};
    std::size_t leaves = 0;
    std::size_t open_count = 0;
    for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
        const std::uint64_t weight = symbol < categories ? counts[symbol] : 1;
        if (weight > 0) {
            leaf[leaves++] = symbol;
            nodes[open_count] = {weight, 0};
            open[open_count] = open_count;
            ++open_count;
        }
    }
    std::size_t made = open_count;
    const std::size_t root_candidates = open_count;
    while (open_count > 1) {
        // The two lightest open nodes become the children of a new one.
        std::partial_sort(open.begin(), open.begin() + 2, open.begin() + static_cast<std::ptrdiff_t>(open_count),
                          [&](std::size_t a, std::size_t b) { return nodes[a].weight < nodes[b].weight; });
        nodes[made] = {nodes[open[0]].weight + nodes[open[1]].weight, 0};
        nodes[open[0]].parent = made;
        nodes[open[1]].parent = made;
        open[0] = made++;
        open[1] = open[--open_count];
    }
    const std::size_t root = made - 1;

    // How many codes of each length; Huffman's longest here is symbols - 1.
    std::array<unsigned, symbols + 1> per_length{};
    std::array<unsigned, symbols> depth{};
    for (std::size_t i = 0; i < root_candidates; ++i) {
        for (std::size_t n = i; n != root; n = nodes[n].parent) {
            ++depth[i];
        }
        ++per_length[depth[i]];
    }
    // Lengths beyond 16 are cut: two codes of the longest length give way to
    // one a bit shorter, and a shorter code splits into two one bit longer,
    // which keeps the code complete.
    for (std::size_t longest = symbols; longest > max_code_length; --longest) {
        while (per_length[longest] > 0) {
            std::size_t shorter = longest - 2;
            while (per_length[shorter] == 0) {
                --shorter;
            }
            per_length[longest] -= 2;
            per_length[longest - 1] += 1;
            per_length[shorter + 1] += 2;
            per_length[shorter] -= 1;
        }
    }
    std::size_t longest = max_code_length;
    while (per_length[longest] == 0) {
        --longest;
    }
    --per_length[longest];  // the extra symbol's code

    // The most frequent categories get the shortest codes.
    std::array<std::size_t, categories> by_count{};
    std::size_t seen = 0;
    for (std::size_t i = 0; i < leaves; ++i) {
        if (leaf[i] < categories) {
            by_count[seen++] = leaf[i];
        }
    }
    std::stable_sort(by_count.begin(), by_count.begin() + static_cast<std::ptrdiff_t>(seen),
                     [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    std::array<std::uint8_t, categories> lengths{};
    std::size_t length = 1;
    for (std::size_t i = 0; i < seen; ++i) {
        while (per_length[length] == 0) {
            ++length;
        }
        --per_length[length];
        lengths[by_count[i]] = static_cast<std::uint8_t>(length);
    }
    return lengths;
}

std::size_t tile_room(std::size_t samples) { return header_room + samples * 8; }

tile_encoder::tile_encoder(std::size_t max_samples, sample_codes_kernel kernel)
    : kernel_(kernel),
      low_bits_(std::make_unique_for_overwrite<std::uint16_t[]>(max_samples)),
      categories_(std::make_unique_for_overwrite<std::uint8_t[]>(max_samples))
{
}

void tile_encoder::code_samples(const tile_view& tile)
{
    const auto first_prediction = static_cast<std::uint16_t>(1u << (tile.bits - 1));
    const std::array<std::uint16_t, components> first_predictions{first_prediction, first_prediction};
    std::uint16_t* low_bits = low_bits_.get();
    std::uint8_t* categories = categories_.get();
    // Predictor 1 within a row, the sample above for a row's first samples,
    // and 2^(P-1) for the first row's.
    for (std::uint32_t y = 0; y < tile.height; ++y) {
        const std::uint16_t* row = tile.first + y * tile.stride;
        kernel_(row, y == 0 ? first_predictions.data() : row - tile.stride, components, low_bits, categories);
        kernel_(row + components, row, tile.width - components, low_bits + components, categories + components);
        low_bits += tile.width;
        categories += tile.width;
    }
}

std::span<const std::uint8_t> tile_encoder::encode(const tile_view& tile, std::span<std::uint8_t> out)
{
    const std::size_t samples = std::size_t{tile.width} * tile.height;
    code_samples(tile);
    const std::uint8_t* category = categories_.get();
    const std::array<std::uint64_t, categories> counts = category_counts(category, samples);
    const std::array<std::uint8_t, categories> lengths = code_lengths(counts);
    std::array<std::uint8_t, categories> order{};
    std::size_t used = 0;
    const std::array<huffman_code, categories> codes = canonical_codes(lengths, order, used);

    marker_writer header(out.data());
    header.word(0xFFD8);  // SOI
    header.word(0xFFC4);  // DHT: one DC table, number 0
    header.word(static_cast<unsigned>(2 + 1 + 16 + used));
    header.byte(0x00);
    for (unsigned length = 1; length <= max_code_length; ++length) {
        header.byte(static_cast<unsigned>(std::count(lengths.begin(), lengths.end(), length)));
    }
    for (std::size_t i = 0; i < used; ++i) {
        header.byte(order[i]);
    }
    header.word(0xFFC3);  // SOF3: lossless, Huffman
    header.word(8 + 3 * components);
    header.byte(tile.bits);
    header.word(tile.height);
    header.word(tile.width / components);
    header.byte(components);
    for (unsigned c = 1; c <= components; ++c) {
        header.byte(c);
        header.byte(0x11);  // no subsampling
        header.byte(0);
    }
    header.word(0xFFDA);  // SOS
    header.word(6 + 2 * components);
    header.byte(components);
    for (unsigned c = 1; c <= components; ++c) {
        header.byte(c);
        header.byte(0x00);  // Huffman table 0
    }
    header.byte(1);  // predictor 1
    header.byte(0);
    header.byte(0);  // no point transform

    bit_writer bits(header.end());
    // Each category's code shifted over its further bits, and the length of
    // both. Category 16 has none.
    std::array<std::uint32_t, categories> prefix{};
    std::array<std::uint8_t, categories> length{};
    for (unsigned ssss = 0; ssss < categories; ++ssss) {
        const unsigned extra = ssss == 16 ? 0 : ssss;
        prefix[ssss] = codes[ssss].code << extra;
        length[ssss] = static_cast<std::uint8_t>(codes[ssss].length + extra);
    }
    const std::uint16_t* low_bits = low_bits_.get();
#pragma GCC unroll 8
    for (std::size_t i = 0; i < samples; ++i) {
        bits.put(prefix[category[i]] | low_bits[i], length[category[i]]);
    }
    marker_writer end(bits.finish());
    end.word(0xFFD9);  // EOI
    return out.first(static_cast<std::size_t>(end.end() - out.data()));
}

}  // namespace rawframe::lossless_jpeg
