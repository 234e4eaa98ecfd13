#include "dng/lossless_jpeg.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace rawframe::lossless_jpeg {

namespace {

constexpr std::size_t components = 2;
constexpr std::size_t header_room = 128;  // SOI, DHT, SOF3, SOS and EOI

// The difference coded for a sample and its prediction: modulo 2^16, as
// T.81 has decoders add it back, so that 16-bit samples wrap alike.
inline int difference(std::uint16_t value, std::uint16_t prediction)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value - prediction));
}

inline unsigned category(int difference)
{
    return static_cast<unsigned>(std::bit_width(static_cast<unsigned>(difference < 0 ? -difference : difference)));
}

// Calls `each` with the difference of every sample of the tile in coding
// order: predictor 1 within a row, the sample above for a row's first
// samples, and 2^(P-1) for the first row's.
template <typename Each>
inline void for_each_difference(const tile_view& tile, Each&& each)
{
    const auto first_prediction = static_cast<std::uint16_t>(1u << (tile.bits - 1));
    for (std::uint32_t y = 0; y < tile.height; ++y) {
        const std::uint16_t* row = tile.first + y * tile.stride;
        for (std::size_t c = 0; c < components; ++c) {
            each(difference(row[c], y == 0 ? first_prediction : (row - tile.stride)[c]));
        }
        for (std::uint32_t x = components; x < tile.width; ++x) {
            each(difference(row[x], row[x - components]));
        }
    }
}

// Entropy-coded bytes, most significant bit first, each 0xFF followed by a
// stuffed 0x00.
class bit_writer {
public:
    explicit bit_writer(std::uint8_t* out) : out_(out) {}

    // `length` at most 32.
    void put(std::uint32_t bits, unsigned length)
    {
        pending_ = pending_ << length | bits;
        count_ += length;
        if (count_ >= 32) {
            count_ -= 32;
            const auto word = static_cast<std::uint32_t>(pending_ >> count_);
            // No byte of it is 0xFF: the usual case, stored at once.
            if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
                const std::uint32_t big_endian = __builtin_bswap32(word);
                std::memcpy(out_, &big_endian, 4);
                out_ += 4;
            } else {
                for (int shift = 24; shift >= 0; shift -= 8) {
                    byte(static_cast<std::uint8_t>(word >> shift));
                }
            }
        }
    }

    // Pads the last byte with ones; returns the end of the bytes.
    std::uint8_t* finish()
    {
        const unsigned pad = (8 - count_ % 8) % 8;
        pending_ = pending_ << pad | ((1u << pad) - 1);
        count_ += pad;
        while (count_ > 0) {
            count_ -= 8;
            byte(static_cast<std::uint8_t>(pending_ >> count_));
        }
        return out_;
    }

private:
    void byte(std::uint8_t value)
    {
        *out_++ = value;
        if (value == 0xFF) {
            *out_++ = 0;
        }
    }

    std::uint8_t* out_;
    std::uint64_t pending_ = 0;  // the low count_ bits are not yet written
    unsigned count_ = 0;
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

std::size_t max_encoded_bytes(const tile_view& tile)
{
    // At most 16 bits of code and 16 of difference a sample, each byte of it
    // perhaps stuffed.
    return header_room + std::size_t{tile.width} * tile.height * 8;
}

std::size_t encode_tile(const tile_view& tile, std::span<std::uint8_t> out)
{
    std::array<std::uint64_t, categories> counts{};
    for_each_difference(tile, [&](int d) { ++counts[category(d)]; });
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
    for_each_difference(tile, [&](int d) {
        const unsigned ssss = category(d);
        // Category 16 has no further bits; a negative difference is sent as
        // its low bits less one.
        const unsigned extra = ssss == 16 ? 0 : ssss;
        const auto value = static_cast<std::uint32_t>(d < 0 ? d - 1 : d) & ((1u << extra) - 1);
        bits.put(codes[ssss].code << extra | value, codes[ssss].length + extra);
    });
    marker_writer end(bits.finish());
    end.word(0xFFD9);  // EOI
    return static_cast<std::size_t>(end.end() - out.data());
}

}  // namespace rawframe::lossless_jpeg
