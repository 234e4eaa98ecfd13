#pragma once

// A row as one stream of bits, written and read a sample at a time: the
// common rule of the packed layouts, on which every reference is built.

#include <cstddef>
#include <cstdint>

#include "bit_order.hpp"

namespace rawformat::bit_stream {

// Where the stream's byte k is stored: at k, or at k ^ 1 when the stream is
// cut into 16-bit units stored low byte first.
enum class byte_placement { in_order, unit16_low_byte_first };

constexpr std::size_t stored_at(std::size_t k, byte_placement placement)
{
    return placement == byte_placement::in_order ? k : k ^ 1;
}

constexpr std::uint64_t low_bits(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

template <bit_order order, byte_placement placement = byte_placement::in_order>
class writer {
public:
    explicit writer(std::uint8_t* bytes) : bytes_(bytes) {}

    // Appends the low `bits` bits of value (at most 16).
    void put(std::uint32_t value, unsigned bits)
    {
        if constexpr (order == bit_order::msb_first) {
            pending_ = (pending_ << bits) | value;
            count_ += bits;
            while (count_ >= 8) {
                count_ -= 8;
                emit(static_cast<std::uint8_t>(pending_ >> count_));
            }
        } else {
            pending_ |= std::uint64_t{value} << count_;
            count_ += bits;
            while (count_ >= 8) {
                emit(static_cast<std::uint8_t>(pending_));
                pending_ >>= 8;
                count_ -= 8;
            }
        }
    }

    // Emits the bits still pending, as a last byte padded with zero bits
    // after them; nothing when the stream ends on a byte boundary.
    void finish()
    {
        if (count_ == 0) {
            return;
        }
        if constexpr (order == bit_order::msb_first) {
            emit(static_cast<std::uint8_t>((pending_ << (8 - count_)) & 0xFF));
        } else {
            emit(static_cast<std::uint8_t>(pending_ & low_bits(count_)));
        }
        pending_ = 0;
        count_ = 0;
    }

private:
    void emit(std::uint8_t byte) { bytes_[stored_at(next_++, placement)] = byte; }

    std::uint8_t* bytes_;
    std::size_t next_ = 0;
    std::uint64_t pending_ = 0;  // bits not yet emitted are its low count_ bits
    unsigned count_ = 0;
};

template <bit_order order, byte_placement placement = byte_placement::in_order>
class reader {
public:
    explicit reader(const std::uint8_t* bytes) : bytes_(bytes) {}

    // The next `bits` bits (at most 16), reading no byte it does not need.
    std::uint32_t take(unsigned bits)
    {
        while (count_ < bits) {
            const std::uint64_t byte = bytes_[stored_at(next_++, placement)];
            if constexpr (order == bit_order::msb_first) {
                pending_ = (pending_ << 8) | byte;
            } else {
                pending_ |= byte << count_;
            }
            count_ += 8;
        }
        count_ -= bits;
        if constexpr (order == bit_order::msb_first) {
            return static_cast<std::uint32_t>((pending_ >> count_) & low_bits(bits));
        } else {
            const auto value = static_cast<std::uint32_t>(pending_ & low_bits(bits));
            pending_ >>= bits;
            return value;
        }
    }

private:
    const std::uint8_t* bytes_;
    std::size_t next_ = 0;
    std::uint64_t pending_ = 0;  // bits not yet taken are its low count_ bits
    unsigned count_ = 0;
};

}  // namespace rawformat::bit_stream
