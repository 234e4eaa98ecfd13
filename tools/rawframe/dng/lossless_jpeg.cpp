#include "dng/lossless_jpeg.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <utility>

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

// Its bit width, from a count of leading zeros that needs no test for 0.
inline unsigned category(int difference)
{
    const auto magnitude = static_cast<unsigned>(difference < 0 ? -difference : difference);
    return 31 - static_cast<unsigned>(__builtin_clz(2 * magnitude + 1));
}

// The difference of every sample of the tile in coding order: predictor 1
// within a row, the sample above for a row's first samples, and 2^(P-1) for
// the first row's.
void differences(const tile_view& tile, std::int16_t* out)
{
    const auto first_prediction = static_cast<std::uint16_t>(1u << (tile.bits - 1));
    for (std::uint32_t y = 0; y < tile.height; ++y) {
        const std::uint16_t* row = tile.first + y * tile.stride;
        for (std::size_t c = 0; c < components; ++c) {
            *out++ = static_cast<std::int16_t>(difference(row[c], y == 0 ? first_prediction : (row - tile.stride)[c]));
        }
        for (std::uint32_t x = components; x < tile.width; ++x) {
            *out++ = static_cast<std::int16_t>(difference(row[x], row[x - components]));
        }
    }
}

// Entropy-coded bytes, most significant bit first, each 0xFF followed by a
// stuffed 0x00. After each code, the whole bytes pending are stored at once,
// eight bytes written and the end moved on by those: no branch but the one
// for a 0xFF among them, which is seldom taken.
class bit_writer {
public:
    explicit bit_writer(std::uint8_t* out) : out_(out) {}

    // `length` from 1 to 56.
    void put(std::uint64_t bits, unsigned length)
    {
        count_ += length;
        pending_ |= bits << (64 - count_);
        const unsigned whole = count_ / 8;
        // Flags each 0xFF byte, and perhaps bytes above a 0xFF too.
        const std::uint64_t ones = (~pending_ - 0x0101010101010101u) & pending_ & 0x8080808080808080u;
        if ((ones & whole_bytes[whole]) != 0) {
            for (unsigned i = 0; i < whole; ++i) {
                byte(static_cast<std::uint8_t>(pending_ >> 56));
                pending_ <<= 8;
            }
        } else {
            const std::uint64_t big_endian = __builtin_bswap64(pending_);
            std::memcpy(out_, &big_endian, 8);
            out_ += whole;
            pending_ = whole == 8 ? 0 : pending_ << (8 * whole);
        }
        count_ -= 8 * whole;
    }

    // Pads the last byte with ones; returns the end of the bytes.
    std::uint8_t* finish()
    {
        if (count_ > 0) {
            put((1u << (8 - count_)) - 1, 8 - count_);
        }
        return out_;
    }

    // Room a writer may store past its last byte.
    static constexpr std::size_t overrun = 8;

private:
    // The top bytes that are whole, for each count of them.
    static constexpr std::array<std::uint64_t, 8> whole_bytes{
        0, 0xFF00000000000000u, 0xFFFF000000000000u, 0xFFFFFF0000000000u,
        0xFFFFFFFF00000000u, 0xFFFFFFFFFF000000u, 0xFFFFFFFFFFFF0000u, 0xFFFFFFFFFFFFFF00u};

    void byte(std::uint8_t value)
    {
        *out_++ = value;
        if (value == 0xFF) {
            *out_++ = 0;
        }
    }

    std::uint8_t* out_;
    std::uint64_t pending_ = 0;  // its top count_ bits are not yet written
    unsigned count_ = 0;         // below 8 between codes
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

// At most 16 bits of code and 16 of difference a sample, each byte of it
// perhaps stuffed.
tile_encoder::tile_encoder(std::size_t max_samples)
    : differences_(max_samples), out_(header_room + max_samples * 8 + bit_writer::overrun)
{
}

std::span<const std::uint8_t> tile_encoder::encode(const tile_view& tile)
{
    const std::size_t samples = std::size_t{tile.width} * tile.height;
    differences(tile, differences_.data());
    // Four counts in turn, so that runs of one category do not wait on the
    // count they last added to.
    std::array<std::array<std::uint32_t, categories>, 4> partial{};
    const std::int16_t* d = differences_.data();
    std::size_t i = 0;
    for (; i + 3 < samples; i += 4) {
        ++partial[0][category(d[i])];
        ++partial[1][category(d[i + 1])];
        ++partial[2][category(d[i + 2])];
        ++partial[3][category(d[i + 3])];
    }
    for (; i < samples; ++i) {
        ++partial[0][category(d[i])];
    }
    std::array<std::uint64_t, categories> counts{};
    for (std::size_t k = 0; k < categories; ++k) {
        counts[k] = std::uint64_t{partial[0][k]} + partial[1][k] + partial[2][k] + partial[3][k];
    }
    const std::array<std::uint8_t, categories> lengths = code_lengths(counts);
    std::array<std::uint8_t, categories> order{};
    std::size_t used = 0;
    const std::array<huffman_code, categories> codes = canonical_codes(lengths, order, used);

    marker_writer header(out_.data());    header.word(0xFFD8);  // SOI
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
    // Each category's code shifted over its further bits, the length of
    // both and the mask of those bits. Category 16 has none; a negative
    // difference is sent as its low bits less one.
    std::array<std::uint32_t, categories> prefix{};
    std::array<std::uint32_t, categories> length{};
    std::array<std::uint32_t, categories> mask{};
    for (unsigned ssss = 0; ssss < categories; ++ssss) {
        const unsigned extra = ssss == 16 ? 0 : ssss;
        prefix[ssss] = codes[ssss].code << extra;
        length[ssss] = codes[ssss].length + extra;
        mask[ssss] = (1u << extra) - 1;
    }
    const auto code = [&](int difference) {
        const unsigned ssss = category(difference);
        const auto value = static_cast<std::uint32_t>(difference - (difference < 0 ? 1 : 0)) & mask[ssss];
        return std::pair<std::uint64_t, unsigned>{prefix[ssss] | value, length[ssss]};
    };
    i = 0;
    // Up to 12 bits, a code takes at most 28 bits: two at a time fit.
    if (tile.bits <= 12) {
        for (; i + 1 < samples; i += 2) {
            const auto [first, first_length] = code(d[i]);
            const auto [second, second_length] = code(d[i + 1]);
            bits.put(first << second_length | second, first_length + second_length);
        }
    }
    for (; i < samples; ++i) {
        const auto [one, one_length] = code(d[i]);
        bits.put(one, one_length);
    }
    marker_writer end(bits.finish());
    end.word(0xFFD9);  // EOI
    return {out_.data(), static_cast<std::size_t>(end.end() - out_.data())};
}

}  // namespace rawframe::lossless_jpeg
